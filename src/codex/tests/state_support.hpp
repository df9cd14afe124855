// Driving a Codex view state from App Server frames and runtime events, and reading it back as text.
#pragma once

#include "codex/runtime/event.hpp"
#include "codex/state.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace codex::test {

/// One notification or server request frame, normalised as the runtime does.
protocol::NormalizedEvent event(std::string_view frame);
/// Applies each frame in order; the highest change level.
state::CodexViewChange apply_frames(
    state::CodexViewState& view, std::initializer_list<std::string_view> frames);

/// What the application's task control does with one runtime event.
state::CodexViewChange apply_runtime_event(state::CodexViewState& view, runtime::CodexRuntimeEvent event);

/// A task as lines of text: header, items, timings, requests, submission.
std::string dump(const state::CodexThreadState& thread);
/// Every task of the state, then the runtime fields and counters.
std::string dump(const state::CodexViewState& view);

std::string_view name(state::CodexItemKind kind);

} // namespace codex::test
