/*
 * Serves embedded assets by path and builds the icons, marks and buttons that name them. The first
 * load call walks the resource tree into a sorted table that then stays unchanged, and later calls
 * binary-search it. model_mark_spec chooses a path and tint from descriptive texts, and model_mark
 * turns that choice into an element. item and popup_action share compact_icon_sized for their
 * glyphs and work out colours from the flags they are given.
 */
#include "ui/activity.hpp"

#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"

#include <QDirIterator>
#include <QResource>

#include <algorithm>
#include <array>
#include <cctype>

namespace palette = gui::kit::palette;

namespace ui::activity {
namespace {

// Where the build puts the items in the program's resources; never a file system path.
constexpr std::string_view RESOURCE_ROOT = ":/orvilan/";

// The bytes are borrowed: from the program's resources for an uncompressed item, else from a
// buffer in Table::unpacked.
struct Item {
    std::string path;
    std::span<const std::byte> bytes;
};

// Items may point into unpacked, so the two must live equally long. Growing or moving that vector
// moves the QByteArray handles but not their heap data, which keeps earlier spans valid.
struct Table {
    std::vector<Item> items; // sorted by path
    std::vector<QByteArray> unpacked; // only when the resource compiler compressed an item
};

Table make_table()
{
    Table table;
    QDirIterator it(QString::fromUtf8(RESOURCE_ROOT.data(), qsizetype(RESOURCE_ROOT.size())), QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString name = it.next();
        QResource resource(name);
        std::span<const std::byte> bytes;
        if (resource.compressionAlgorithm() == QResource::NoCompression) {
            bytes = { reinterpret_cast<const std::byte*>(resource.data()), size_t(resource.size()) };
        } else {
            const QByteArray& data = table.unpacked.emplace_back(resource.uncompressedData());
            bytes = { reinterpret_cast<const std::byte*>(data.constData()), size_t(data.size()) };
        }
        // Strips the root so that keys match what callers ask for:
        // ":/orvilan/providers/generic.svg" is stored as "providers/generic.svg".
        table.items.push_back({ name.toStdString().substr(RESOURCE_ROOT.size()), bytes });
    }
    // The binary search in load depends on this order and compares paths the same way.
    std::sort(
        table.items.begin(), table.items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
    return table;
}

// Built on first use. C++ makes the initialisation of a local static thread-safe, and nothing
// writes to the table afterwards, so loads can run concurrently.
const Table& table()
{
    static const Table TABLE = make_table();
    return TABLE;
}

// Puts a space before, between and after the texts, so a needle with spaces can match even at
// either end: { "xAI", "Grok 4" } becomes " xai grok 4 ".
std::string joined_lower(std::initializer_list<std::string_view> texts)
{
    std::string joined = " ";
    for (std::string_view text : texts) {
        joined += text;
        joined += ' ';
    }
    for (char& c : joined)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return joined;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles)
{
    return std::any_of(needles.begin(), needles.end(),
        [&](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

// Compares whole runs of ASCII letters and digits, so "pi" is found in "pi-2" but not in "api" or
// "pi2". The comparison is exact, so the text must already be lower case.
bool has_word(std::string_view text, std::string_view word)
{
    // Bytes of multi-byte UTF-8 characters act as separators, whatever the locale's isalnum says
    // about them.
    auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 && (c & 0x80) == 0; };
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !is_word(text[at]))
            ++at;
        size_t end = at;
        while (end < text.size() && is_word(text[end]))
            ++end;
        if (end > at && text.substr(at, end - at) == word)
            return true;
        at = end;
    }
    return false;
}

} // namespace

std::optional<std::span<const std::byte>> ActivityAssets::load(std::string_view path)
{
    const auto& items = table().items;
    auto found = std::lower_bound(items.begin(), items.end(), path,
        [](const Item& item, std::string_view key) { return item.path < key; });
    // lower_bound yields the first path not less than the key, which may be a different path or
    // the end, so both cases are ruled out before use.
    if (found == items.end() || found->path != path)
        return std::nullopt;
    return found->bytes;
}

std::vector<std::string> ActivityAssets::list(std::string_view)
{
    return {};
}

// The first match wins, so the order of the tests decides mixed texts: "Cursor" with "claude-4"
// gets the Claude mark. Needles match as substrings except "pi", which is too short for that:
// "api" would match.
ModelMarkSpec model_mark_spec(std::string_view a, std::string_view b, std::string_view c, std::string_view d)
{
    std::string text = joined_lower({ a, b, c, d });
    if (contains_any(text, { "anthropic", "claude" }))
        return { palette::CLAUDE, CLAUDE_MARK };
    if (contains_any(text, { "openai", "gpt", "codex" }))
        return { std::nullopt, "third_party/zeron/icons/openai-mark.svg" };
    // The spaces keep "xai" from matching inside a longer word.
    if (contains_any(text, { " xai ", "x.ai", "grok" }))
        return { std::nullopt, "third_party/zeron/icons/grok-mark.svg" };
    if (contains_any(text, { "nous", "hermes" }))
        return { std::nullopt, "third_party/zeron/icons/hermes-mark.svg" };
    if (contains_any(text, { "cursor" }))
        return { std::nullopt, "third_party/zeron/icons/cursor-mark.svg" };
    if (contains_any(text, { "opencode", "open code" }))
        return { std::nullopt, "third_party/zeron/icons/opencode-mark.svg" };
    if (has_word(text, "pi"))
        return { std::nullopt, "third_party/zeron/icons/pi-mark.svg" };
    return { std::nullopt, GENERIC_MARK };
}

gui::Svg compact_icon_sized(gui::SharedString path, uint32_t rgb, float size)
{
    return gui::svg().path(std::move(path)).size(gui::px(size)).flex_none().text_color(gui::rgb(rgb));
}

gui::Svg icon(gui::SharedString path, uint32_t rgb)
{
    return compact_icon_sized(std::move(path), rgb, 23);
}

gui::Svg model_mark(const ModelMarkSpec& spec)
{
    gui::Svg mark = gui::svg().path(gui::SharedString::from_static(spec.path)).size(gui::px(16)).flex_none();
    if (spec.tint)
        mark.text_color(gui::rgb(*spec.tint));
    return mark;
}

gui::Div item(gui::ElementId id, gui::SharedString icon_path, gui::SharedString label, bool selected,
    int tab_index, bool disabled, bool as_tab)
{
    // Disabled outranks selected, so a disabled selected button still gets the faint colour.
    uint32_t color = disabled ? palette::TEXT_FAINT : selected ? palette::TEXT : palette::TEXT_MUTED;
    gui::Div element = gui::div()
                           .id(std::move(id))
                           .role(as_tab ? gui::Role::Tab : gui::Role::Button)
                           .aria_label(std::move(label))
                           .size(gui::px(28))
                           .relative()
                           .flex()
                           .items_center()
                           .justify_center()
                           .text_color(gui::rgb(color));
    // The second argument is false for a disabled element and for a tab whose index is not 0; an
    // enabled plain button passes true at any index.
    element.focusable(tab_index, !disabled && !(as_tab && tab_index != 0));
    if (as_tab)
        element.aria_selected(selected);
    else
        element.aria_checked(selected);
    if (selected)
        element.bg(gui::rgb(palette::SURFACE));
    if (disabled) {
        element.opacity(0.48f).aria_disabled(true);
    } else {
        element.cursor_pointer().hover(
            [](gui::Style& s) { s.bg(gui::rgb(palette::SURFACE)).text_color(gui::rgb(palette::TEXT)); });
    }
    element.child(compact_icon_sized(std::move(icon_path), color, 16));
    // The marker is centred vertically: a 20 px bar with 4 px above and below fills the 28 px
    // button.
    if (selected)
        element.child(gui::div()
                          .absolute()
                          .top(gui::px(4))
                          .left(gui::px(0))
                          .w(gui::px(2))
                          .h(gui::px(20))
                          .bg(gui::rgb(palette::ACCENT)));
    return element;
}

std::string badge_text(uint64_t count)
{
    return count > 99 ? std::string("99+") : std::to_string(count);
}

gui::Div popup_action(gui::ElementId id, gui::SharedString icon_path, gui::SharedString label, bool selected,
    bool accent, const PopupBadge& badge)
{
    // Accent outranks selected, which then shows only in the fill and border.
    uint32_t color = accent ? palette::ACCENT : selected ? palette::TEXT : palette::TEXT_SECONDARY;
    // The border is present but transparent at rest, so focus and selection recolour it without
    // changing the layout.
    gui::Div element
        = gui::div()
              .id(std::move(id))
              .role(gui::Role::Button)
              .aria_label(label)
              .aria_expanded(selected)
              .relative()
              .size(gui::px(28))
              .flex_none()
              .flex()
              .items_center()
              .justify_center()
              .border_1()
              .border_color(gui::rgba(palette::TRANSPARENT))
              .cursor_pointer()
              .tooltip(gui::kit::tooltip(label))
              .focus_visible([](gui::Style& s) { s.border_color(gui::rgb(palette::ACCENT_BRIGHT)); })
              .hover([](gui::Style& s) { s.bg(gui::rgb(palette::SURFACE)); })
              .active([](gui::Style& s) { s.bg(gui::rgb(palette::RAISED)); });
    element.focusable();
    if (selected)
        element.bg(gui::rgb(palette::SURFACE)).border_color(gui::rgb(palette::BORDER));
    element.child(compact_icon_sized(std::move(icon_path), color, 16));
    // A zero count draws no badge. The 7 px radius is half the height, so a single digit sits in a
    // circle and "99+" in a wider pill.
    if (badge.count != 0) {
        element.child(gui::div()
                          .id(gui::SharedString::from_static(badge.id))
                          .role(gui::Role::Status)
                          .aria_label(badge.label)
                          .absolute()
                          .top(gui::px(0))
                          .right(gui::px(0))
                          .min_w(gui::px(14))
                          .h(gui::px(14))
                          .p_x(gui::px(3))
                          .rounded(gui::px(7))
                          .flex()
                          .items_center()
                          .justify_center()
                          .bg(gui::rgb(palette::DANGER))
                          .text_color(gui::rgb(palette::TEXT))
                          .text_size(gui::px(9))
                          .child(badge_text(badge.count)));
    }
    return element;
}

} // namespace ui::activity
