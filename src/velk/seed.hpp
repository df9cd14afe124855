// The window checks' way to show a live Velk session in a build without the runtime: ORVILAN_VELK_SEED
// names a file of recorded activity, one JSON object a line, that a worker ("orvilan-velk-seed") follows
// as it grows. The panel then reads as a Ready runtime with that one session. Nothing else starts it.
#pragma once

#include "platform/channel.hpp"
#include "platform/result.hpp"
#include "velk/product.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velk::seed {

inline constexpr const char* VARIABLE = "ORVILAN_VELK_SEED";
/// The session the seeded records belong to.
inline constexpr std::string_view SESSION = "seeded-session";

using Batch = std::vector<state::VelkTrajectoryRecord>;

/// {"cursor":7,"class":"USER","source_kind":"user/message","text":"…","turn":2}: cursor and class
/// are needed, the rest may be left out; none for anything else.
std::optional<state::VelkTrajectoryRecord> parse_line(std::string_view line);

/// Follows `path` from its start on a detached worker, which ends once the receiver is gone; a line is
/// read once it ends in a newline. An error means the worker could not start.
Result<platform::Receiver<Batch>> follow(std::filesystem::path path);

/// The panel as the runtime would leave it for the session: Ready, the session active, `batch` added.
void apply(product::VelkProductState& state, Batch batch);

} // namespace velk::seed
