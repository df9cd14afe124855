// The texts of an inspect target: the COPY FOR AI Markdown with its JSON metadata, and the lines the
// inspector window shows. Pure functions of the target.
#pragma once

#include "brain/inspector/target.hpp"
#include "platform/json/value.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace inspector {

inline constexpr std::string_view SCHEMA = "orvilan-desktop-inspect.v1";

/// "-1.250" with three decimals; "NaN" for a NaN.
std::string fixed(float value, int decimals);
/// "x 1.0, y 2.0, w 3.0, h 4.0".
std::string bounds_text(const BoundsData& bounds);

/// The Markdown of a copy: heading, type, mode, the variant's lines and, for brain objects, the details.
std::string copy_markdown(std::string_view mode, const InspectTarget& target);
/// The target as JSON: "kind" first, then the variant's fields in order.
platform::json::Value target_json(const InspectTarget& target);
/// {"schema","mode","target"}, written compactly.
std::string copy_metadata(std::string_view mode, const InspectTarget& target);

/// Appends "LABEL / value" for each detail, in order.
void with_details(std::vector<std::string>& lines, const std::vector<Detail>& details);
/// The inspector window's card: its title ("UI ELEMENT", "BRAIN / NEURON", ...) and its lines.
std::string card_title(const InspectTarget& target);
std::vector<std::string> card_lines(const InspectTarget& target);

} // namespace inspector
