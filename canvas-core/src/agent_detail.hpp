// Shared by the agent edits only: text fitting and the three edits' entry points.
#pragma once

#include "orvilan_canvas_core/agent.hpp"

namespace orvilan_canvas_core::agent::detail {

/// Text measured through the host with the look's metrics.
struct Fit {
    const Look& look;
    const Host& host;

    double line_height(double size) const;
    double width(std::string_view text, double size) const;
    double text_height(std::string_view text, double size, double width) const;
    double note_height(std::string_view text, double width) const;
};

/// The width of text written on a shape of that kind and width.
double width_on(ShapeKind shape, double width);
/// The box of text of that size centred on the shape's box.
Rect centred_on(const Rect& shape, double width, double height);
V2 centre(const Rect& rect);

Result<Done> create(Scene& scene, const std::vector<Create>& items, const Fit& fit);
Result<Done> update(Scene& scene, const std::vector<Update>& items, const Fit& fit);
Result<Done> shift(Scene& scene, const std::vector<Shift>& items, const Fit& fit);
/// A refusal: the template filled with the arguments.
Error said(std::string_view pattern, std::initializer_list<std::string_view> args);
/// The words joined with ", ".
std::string joined(std::span<const std::string_view> words);
/// "{verb} {n} node(s) in one undo step:\n" and the lines.
std::string reply(std::string_view verb, size_t count, std::string_view lines);
std::string no_node(NodeId id);

} // namespace orvilan_canvas_core::agent::detail
