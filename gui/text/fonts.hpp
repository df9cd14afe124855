// The fonts the application names and the faces that stand in for them on Linux.
#pragma once

#include "gui/text/text_style.hpp"

#include <string>

namespace gui {

inline constexpr std::string_view UI_FAMILY = "Inter";
inline constexpr std::string_view MONO_FAMILY = "DejaVu Sans Mono";
inline constexpr std::string_view FALLBACK_FAMILY = "DejaVu Sans";

/// Registers the Qt font substitutions: "Menlo", "SF Mono", "Monaco", "Courier New" → DejaVu Sans Mono;
/// "Helvetica Neue", "Helvetica", "SF Pro", "SF Pro Text", ".SystemUIFont" → Inter, then DejaVu Sans.
/// Needs a QGuiApplication; safe to call again. The text system calls it when it is created.
void register_font_substitutions();

/// The family Qt actually draws `font` with (after substitutions and fallbacks).
std::string resolved_family(const Font& font);

} // namespace gui
