/*
 * Turns Codex state values and message text into styled elements, holding nothing between calls.
 * The three status builders use their enum value as an index into a constant table of words and
 * colours, then show the result and put it into an accessibility label. Timeline Markdown goes
 * from a scope and key to an element id, takes its style from the app's theme and sits in a box
 * that may shrink. The remaining timeline functions return empty layout boxes for the caller to
 * fill.
 */
#include "ui/codex.hpp"

#include "gui/kit/markdown.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/theme.hpp"
#include "gui/kit/tooltip.hpp"

#include <array>

namespace palette = gui::kit::palette;

namespace ui::codex {

namespace {

gui::SharedString codex_text(std::string text)
{
    return gui::SharedString(std::move(text));
}

// Takes the colour as 0xRRGGBB. The Div comes back by value, so callers can chain their own
// overflow rule onto it, such as truncate or line_clamp.
gui::Div small(std::string text, uint32_t color)
{
    return gui::div().text_xs().text_color(gui::rgb(color)).child(std::move(text));
}

} // namespace

gui::Div experimental_badge()
{
    return gui::div()
        .id("codex-experimental-badge")
        .role(gui::Role::Status)
        .aria_label(gui::SharedString(std::string("Codex Chat is experimental")))
        .tooltip(gui::kit::tooltip(gui::SharedString(std::string("Codex Chat is experimental"))))
        .flex_none()
        .h(gui::px(22))
        .p_x(gui::px(7))
        .flex()
        .flex_row()
        .items_center()
        .border_1()
        .border_color(gui::rgb(palette::WARNING))
        .bg(gui::rgb(palette::SURFACE))
        .text_xs()
        .text_color(gui::rgb(palette::WARNING))
        .child("EXPERIMENTAL");
}

// The message is used twice: copied into the accessibility label while the chip is built, then
// moved into the last child. Keep that order, or the label would be built from a moved-from
// string. A stale mirror with reduced fidelity and message "m" is labelled "Codex read-only mirror
// STALE, reduced fidelity: m".
gui::Div mirror_status(MirrorStatus status, bool reduced, std::string message)
{
    // Indexed by the enum's value with no bounds check, so the words must stay in the order of
    // MirrorStatus and a new status needs a word here.
    static constexpr std::array<const char*, 4> WORDS = { "SYNCING", "MIRRORING", "STALE", "UNAVAILABLE" };
    std::string word = WORDS[size_t(status)];
    // Decides three things together: the role (Alert for stale and unavailable), the border colour
    // and the colour of the status word.
    bool healthy = status == MirrorStatus::Syncing || status == MirrorStatus::Mirroring;
    gui::Div chip = gui::div()
                        .id("codex-mirror-status")
                        .role(healthy ? gui::Role::Status : gui::Role::Alert)
                        .aria_label(codex_text("Codex read-only mirror " + word + ", "
                            + (reduced ? "reduced" : "full") + " fidelity: " + message))
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(gui::px(7))
                        .p_x(gui::px(9))
                        .p_y(gui::px(7))
                        .border_1()
                        .border_color(gui::rgb(healthy ? palette::ACCENT_DIM : palette::WARNING))
                        .rounded(gui::px(2))
                        .bg(gui::rgb(palette::SURFACE))
                        .child(small(word, healthy ? palette::ACCENT : palette::WARNING))
                        .child(small("READ ONLY", palette::TEXT_SECONDARY));
    // Added before the message so that the message stays last in the row.
    if (reduced)
        chip.child(small("REDUCED FIDELITY", palette::WARNING));
    // flex_1 gives the message the width left over, and min_w_0 lets it shrink below its text's
    // width; without that, truncate would have nothing to cut and a long message could push the
    // row wider.
    return chip.child(small(std::move(message), palette::TEXT_SECONDARY).flex_1().min_w_0().truncate());
}

// The label reads the text before the last child moves it away: a chain of member calls evaluates
// from left to right, so the label must stay ahead of that child.
gui::Div runtime_status(RuntimeState state, std::string text)
{
    struct Look {
        const char* label;
        uint32_t color;
        bool alert;
    };
    // One row for each RuntimeState, in declaration order, since the state is the index.
    // Recovering has value 6 and so picks the seventh row: "Recovering" in the warning colour,
    // announced as a status. The alert flag is set for Incompatible and Failed.
    static constexpr std::array<Look, 9> LOOKS = { { { "Not started", palette::TEXT_SECONDARY, false },
        { "Locating Codex", palette::TEXT_SECONDARY, false }, { "Incompatible Codex", palette::DANGER, true },
        { "Starting App Server", palette::TEXT_SECONDARY, false },
        { "Initializing", palette::TEXT_SECONDARY, false }, { "Ready", palette::ACCENT, false },
        { "Recovering", palette::WARNING, false }, { "Failed", palette::DANGER, true },
        { "Stopping", palette::WARNING, false } } };
    const Look& look = LOOKS[size_t(state)];
    return gui::div()
        .id("codex-runtime-status")
        .role(look.alert ? gui::Role::Alert : gui::Role::Status)
        .aria_label(codex_text("Codex runtime " + std::string(look.label) + ": " + text))
        .flex()
        .flex_col()
        .gap(gui::px(3))
        .p(gui::px(8))
        .border_1()
        .border_color(gui::rgb(state == RuntimeState::Ready ? palette::ACCENT_DIM : palette::RULE))
        .rounded(gui::px(2))
        .bg(gui::rgb(palette::SURFACE))
        .child(small(look.label, look.color))
        .child(small(std::move(text), palette::TEXT_SECONDARY).line_clamp(3));
}

// The row shows the status as a coloured dot and speaks it as a word in the accessibility label.
// Both title and detail are moved into the text column, so the label, which copies the title, has
// to be built earlier in the chain.
gui::Div task_row(gui::ElementId id, std::string title, std::string detail, bool selected, uint64_t unread,
    TaskStatus status)
{
    struct Look {
        const char* word;
        uint32_t dot;
    };
    // Rows follow the order of TaskStatus, which indexes them. Active and both waiting statuses
    // share one dot colour, so the word in the label is what tells them apart.
    static constexpr std::array<Look, 6> LOOKS
        = { { { "not loaded", palette::TEXT_MUTED }, { "idle", palette::ACCENT },
            { "active", palette::WARNING }, { "waiting for approval", palette::WARNING },
            { "waiting for input", palette::WARNING }, { "system error", palette::DANGER } } };
    const Look& look = LOOKS[size_t(status)];
    // The label includes the unread count even when it is zero, while the visible badge is left
    // out in that case.
    gui::Div row
        = gui::div()
              .id(std::move(id))
              .focusable()
              .role(gui::Role::Button)
              .aria_label(codex_text(
                  "Codex task " + title + ", " + look.word + ", " + std::to_string(unread) + " unread"))
              .h(gui::px(48))
              .p_x(gui::px(8))
              .flex()
              .flex_row()
              .items_center()
              .gap(gui::px(7))
              .border_1()
              .border_color(gui::rgb(selected ? palette::ACCENT_DIM : palette::RULE))
              .rounded(gui::px(2))
              .bg(gui::rgb(selected ? palette::RAISED : palette::STAGE))
              .cursor_pointer()
              .hover([](gui::Style& s) { s.bg(gui::rgb(palette::RAISED)); })
              .focus_visible([](gui::Style& s) { s.border_color(gui::rgb(palette::ACCENT)); })
              .child(gui::div().size(gui::px(7)).flex_none().rounded(gui::px(4)).bg(gui::rgb(look.dot)))
              .child(gui::div()
                         .flex_grow()
                         .min_w_0()
                         .flex()
                         .flex_col()
                         .gap(gui::px(2))
                         .child(small(std::move(title), palette::TEXT).truncate())
                         .child(small(std::move(detail), palette::TEXT_SECONDARY).truncate()));
    // The badge is at least 20 px wide with a 10 px radius, so a single digit sits in a circle and
    // a longer number stretches it into a pill. The child is added to the row in place, which is
    // why the returned value can be ignored.
    if (unread > 0)
        row.child(gui::div()
                      .min_w(gui::px(20))
                      .h(gui::px(20))
                      .p_x(gui::px(5))
                      .flex()
                      .items_center()
                      .justify_center()
                      .rounded(gui::px(10))
                      .bg(gui::rgb(palette::ACCENT))
                      .child(small(std::to_string(unread), palette::BACKGROUND)));
    return row;
}

// The byte counts keep different pairs apart even when they contain colons. Scope "a:1" with key
// "b" gives "codex-markdown-3:a:1:1:b", and scope "a" with key "1:b" gives
// "codex-markdown-1:a:3:1:b"; without the counts both would end in "a:1:b".
std::string timeline_markdown_id(std::string_view scope, std::string_view key)
{
    return "codex-markdown-" + std::to_string(scope.size()) + ":" + std::string(scope) + ":"
        + std::to_string(key.size()) + ":" + std::string(key);
}

gui::kit::MarkdownStyle timeline_markdown_style(gui::App& app)
{
    gui::kit::MarkdownStyle style;
    // The theme is read only after checking that one is installed. Without it a rem counts as 16
    // px, which makes the paragraph gap 8 px, and the style below falls back to dark.
    float rem = app.has_global<gui::kit::Theme>() ? gui::kit::theme(app).rem_px : 16.0f;
    style.paragraph_gap = 0.5f * rem;
    style.heading_size = [](int level) {
        return level == 1 ? 20.0f : level == 2 ? 18.0f : level == 3 ? 16.0f : 14.0f;
    };
    style.dark = app.has_global<gui::kit::Theme>() ? gui::kit::theme(app).dark : true;
    return style;
}

// The element id comes from scope and key alone, not from the text, so a message whose text grows
// keeps its id. Two messages shown together need different pairs.
gui::AnyElement timeline_markdown(
    std::string_view scope, std::string_view key, gui::SharedString text, gui::App& app)
{
    return gui::div().w_full().min_w_0().child(
        gui::kit::markdown(gui::ElementId(timeline_markdown_id(scope, key)), std::move(text))
            .style(timeline_markdown_style(app)));
}

gui::AnyElement timeline_markdown(
    std::string_view scope, std::string_view key, std::string text, gui::App& app)
{
    return timeline_markdown(scope, key, gui::SharedString(std::move(text)), app);
}

// A wide body fills its parent up to 760 px; otherwise its content sets the width, up to the
// parent's full width.
gui::Div timeline_body(bool wide)
{
    gui::Div body = gui::div().flex().flex_col().gap(gui::px(6));
    if (wide)
        return body.w_full().max_w(gui::px(760));
    return body.max_w(gui::percent(100));
}

// Without fill the box is left unstyled and sizes itself by default rules.
gui::Div timeline_content(bool fill)
{
    gui::Div content = gui::div();
    if (fill)
        content.w_full().min_w_0();
    return content;
}

gui::Div timeline_user_row(bool centred)
{
    gui::Div row = gui::div().w_full().flex().flex_row();
    if (centred)
        return row.justify_center();
    return row.justify_end();
}

gui::Div timeline_user_bubble(bool compact)
{
    return gui::div()
        .flex()
        .flex_col()
        .gap(gui::px(6))
        .max_w(gui::percent(100))
        .p(gui::px(12))
        .rounded(gui::px(compact ? 8 : 16));
}

// Has the same 760 px cap as a wide timeline_body; change both together to keep their widths
// equal. Its content is pushed to the right edge.
gui::Div timeline_user_column()
{
    return gui::div().w_full().max_w(gui::px(760)).flex().flex_row().justify_end();
}

} // namespace ui::codex
