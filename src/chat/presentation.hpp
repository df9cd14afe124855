// The chat presentation, which both chat sources draw with and the Codex settings keep.
#pragma once

#include <cstdint>

namespace codex::settings {

/// The classic ORVILAN look, or the compact ZOZ one.
enum class ChatPresentationMode : uint8_t { Orvilan, Zoz };

} // namespace codex::settings
