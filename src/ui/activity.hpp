// The embedded asset source (icons, marks, notices, the emoji catalogue) and the small icon builders
// that draw from it.
#pragma once

#include "gui/core/element_id.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "gui/element/elements.hpp"
#include "gui/platform/assets.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui::activity {

/// The items compiled into the program, served by exact path (byte for byte: no leading slash, no case
/// folding, no separator translation) as borrowed static bytes; nothing is read from disk. Stateless, so
/// any number of copies on any threads serve the same bytes.
class ActivityAssets final : public gui::AssetSource {
public:
    std::optional<std::span<const std::byte>> load(std::string_view path) override;
    /// Always empty: the source cannot be enumerated.
    std::vector<std::string> list(std::string_view path) override;
};

/// The mark of a model or provider: an optional tint (0xRRGGBB) and an asset path.
struct ModelMarkSpec {
    std::optional<uint32_t> tint;
    std::string_view path;

    bool operator==(const ModelMarkSpec&) const = default;
};

inline constexpr std::string_view CLAUDE_MARK = "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez";
inline constexpr std::string_view GENERIC_MARK = "providers/generic.svg";

/// Picks a model's mark from four descriptive texts (fields of a chat model entry).
ModelMarkSpec model_mark_spec(std::string_view a, std::string_view b, std::string_view c, std::string_view d);

/// A 23 px icon of `path` in `rgb`.
gui::Svg icon(gui::SharedString path, uint32_t rgb);
gui::Svg compact_icon_sized(gui::SharedString path, uint32_t rgb, float size);
/// A 16 px mark; without a tint the caller colours it.
gui::Svg model_mark(const ModelMarkSpec& spec);

/// One square button of the activity rail.
gui::Div item(gui::ElementId id, gui::SharedString icon, gui::SharedString label, bool selected,
    int tab_index, bool disabled, bool as_tab);

struct PopupBadge {
    gui::SharedString label; ///< the badge's accessible name
    std::string_view id; ///< the badge's element id
    uint64_t count = 0;
};
/// "7", "99", then "99+".
std::string badge_text(uint64_t count);

/// A square title-bar button that opens a popover, with an optional count badge.
gui::Div popup_action(gui::ElementId id, gui::SharedString icon, gui::SharedString label, bool selected,
    bool accent, const PopupBadge& badge);

} // namespace ui::activity
