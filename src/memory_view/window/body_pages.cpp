// The main pane's pages: About you, What loads here and the file reader, in their fade, and the small
// builders the tree and the pages share.
#include "gui/element/elements.hpp"
#include "gui/kit/markdown.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/clipboard.hpp"
#include "memory_view/effective.hpp"
#include "memory_view/parse.hpp"
#include "memory_view/window/body.hpp"
#include "memory_view/window/body_detail.hpp"
#include "ui/glass.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string>

namespace palette = gui::kit::palette;

namespace memory_view::window {

using gui::px;
using gui::rgb;
using gui::rgba;
using Cx = gui::Context<MemoryBody>;
using namespace detail;

namespace {

/// A memory card's hover, and the reader's deeper fill.
constexpr uint32_t CARD_HOVER = 0x1a1d24ff;
// Six hex digits, because card_fill hands this to rgb; CARD_HOVER above has an alpha byte as well,
// because it goes to rgba.
constexpr uint32_t READER_FILL = 0x0e1015;

// Caps the memory index entries and the memories listed in one agent's card. The section titles
// still print the full number, so 55 memories show "MEMORIES · 55" above 40 rows.
constexpr size_t PAGE_ROW_LIMIT = 40;
// Projects after the fourteenth get no chip. If the chosen project is one of those, no chip is
// lit, but render_loads_here still prints its path and its cards.
constexpr size_t PROJECT_CHIP_LIMIT = 14;
constexpr std::string_view CLAUDE_SETTINGS_URL = "https://claude.ai/settings/profile";
constexpr std::string_view CLAUDE_DOMAIN = "claude.ai";

// Shared by the file reader and the profile cards, so a change here shows on both pages.
gui::kit::MarkdownStyle reader_style()
{
    gui::kit::MarkdownStyle style;
    style.paragraph_gap = 10;
    style.heading_size = [](int level) {
        constexpr float SIZES[] = { 20, 17, 15, 14, 14, 14 };
        // The clamp keeps the index inside the six sizes whatever level comes in: level 1 gives
        // 20, level 3 gives 15, and a level of 0 or 9 falls back to the nearest end, 20 or 14.
        return SIZES[std::clamp(level, 1, 6) - 1];
    };
    return style;
}

// Adds the frame that memory, profile and agent cards have in common; the caller brings the id and
// the layout. `solid` is a six-digit colour and shows only while glass is off, as card_fill
// decides.
gui::Div card(gui::Div element, uint32_t solid)
{
    return std::move(element.p(px(12))
                         .rounded(px(8))
                         .border_1()
                         .border_color(rgba(palette::HAIRLINE))
                         .bg(card_fill(solid)));
}

/// A click that opens `file` in the reader.
gui::Handler<gui::MouseUpEvent> opens(const MemoryFile& file, Cx& cx)
{
    // Path and agent are copied into the handler because `file` belongs to an index that may be
    // replaced before the click comes. Both are needed: render_main looks the file up by the pair,
    // so the same path listed for two agents opens the right one.
    return cx.listener([path = file.path, agent = file.agent](
                           MemoryBody& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
        self.set_view(View { View::File { path, agent } }, vcx.now());
        vcx.notify();
    });
}

// Gives a path as text that can be put in an element id or on the clipboard, where the raw bytes
// of a path might not be valid UTF-8.
std::string lossy(const std::filesystem::path& path)
{
    // Invalid UTF-8 becomes U+FFFD, byte by byte.
    const std::string& raw = path.native();
    std::string text;
    text.reserve(raw.size());
    size_t at = 0;
    // Each round moves on by a whole sequence or by one bad byte, so the loop ends. For the bytes
    // 41 C3 28, the A is copied, C3 asks for a second byte that 28 cannot be and becomes U+FFFD,
    // and 28 is then read afresh as "(".
    while (at < raw.size()) {
        unsigned char lead = static_cast<unsigned char>(raw[at]);
        // The top bits of the lead byte give the length of the sequence: C3 shifted right by 5 is
        // 6, so two bytes. A stray continuation byte such as 80 fits none of the patterns and gets
        // 0, which marks it invalid.
        size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6    ? 2
            : (lead >> 4) == 0xe    ? 3
            : (lead >> 3) == 0x1e   ? 4
                                    : 0;
        // The length test comes first because the loop below reads ahead; a sequence cut off by
        // the end of the string is refused here, before raw[at + next] could run past it.
        bool valid = length > 0 && at + length <= raw.size();
        for (size_t next = 1; valid && next < length; ++next)
            valid = (static_cast<unsigned char>(raw[at + next]) & 0xc0) == 0x80;
        if (valid) {
            text.append(raw, at, length);
            at += length;
        } else {
            text += "\xef\xbf\xbd";
            ++at;
        }
    }
    return text;
}

// `colour` must be six digits without alpha: it is shifted up one byte and 0x24 becomes the alpha,
// so 0xffd36b fills with 0xffd36b24, about 14 % opaque, behind text in the full colour.
gui::Div badge(gui::SharedString text, uint32_t colour)
{
    return std::move(gui::div()
                         .flex_none()
                         .p_x(px(6))
                         .rounded(px(4))
                         .bg(rgba((colour << 8) | 0x24))
                         .text_size(px(SMALL))
                         .text_color(rgb(colour))
                         .child(std::move(text)));
}

// `live` changes the look alone. The chip has no click of its own: render_file adds the handler,
// and has to do so for the same chips it passes as live, or the pointer would promise a click that
// does nothing.
gui::Div link_chip(gui::ElementId id, gui::SharedString text, bool live)
{
    gui::Div chip = gui::div()
                        .id(std::move(id))
                        .flex_none()
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(px(4))
                        .p_x(px(8))
                        .p_y(px(2))
                        .rounded(px(10))
                        .border_1()
                        .border_color(rgba(palette::WASH_STRONG))
                        .text_size(px(SMALL))
                        .text_color(rgb(live ? palette::TEXT_SECONDARY : palette::TEXT_FAINT))
                        .child(mark("activity/memory-link.svg", palette::TEXT_MUTED, 11))
                        .child(std::move(text));
    if (live)
        chip.cursor_pointer().hover([](gui::Style& s) { s.bg(rgba(palette::WASH)); });
    return chip;
}

// Works byte by byte and is meant for short labels. The cast to unsigned char is required, since
// std::toupper is undefined for the negative values a plain char can hold.
std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

namespace detail {

gui::Svg mark(std::string_view path, uint32_t tint, float size)
{
    return plan_view::widgets::icon(gui::SharedString::from_static(path), tint, size);
}

gui::Div line(gui::SharedString text, float size, uint32_t colour)
{
    return std::move(gui::div().text_size(px(size)).text_color(rgb(colour)).child(std::move(text)));
}

std::optional<gui::Div> fresh_dot(std::optional<Age> fresh, bool reduced_motion, float size, float seconds)
{
    if (!fresh)
        return std::nullopt;
    // The limit is strict: 59 s pulses, 60 s is still. The one-hour limit is not tested here; it
    // rests on the caller passing no age for an older change.
    if (*fresh < std::chrono::seconds(60))
        return plan_view::widgets::live_dot(palette::FRESH, reduced_motion, size, seconds);
    return std::move(gui::div().flex_none().size(px(size)).rounded_full().bg(rgb(palette::FRESH)));
}

// Glass is asked about at each call, so a card follows the setting the next time it is built.
// While glass is on `solid` is ignored, and cards and the reader's text box share one fill.
gui::Color card_fill(uint32_t solid)
{
    return ui::glass::is_active() ? rgba(palette::GLASS_FILL) : rgb(solid);
}

gui::Div tree_row(size_t index, const Row& row, bool reduced_motion, float seconds)
{
    // Clamped so that a value outside 0 to 1 cannot give an opacity out of range. The opacity
    // below is 1 - (1 - reveal)^3, which rises fast and then settles: half revealed is already
    // 0.875.
    const float reveal = std::clamp(row.reveal, 0.0f, 1.0f);
    const float hidden = 1.0f - reveal;
    // The height stays at ROW_HEIGHT however far the row is revealed; a row that is opening
    // changes in opacity, not in size. Each level of depth indents by 14 px after a base of 8, so
    // depth 2 starts at 36 px.
    gui::Div element = gui::div()
                           .id(gui::ElementId("memory-tree-row", index))
                           .w_full()
                           .overflow_hidden()
                           .h(px(ROW_HEIGHT))
                           .flex_none()
                           .flex()
                           .flex_row()
                           .items_center()
                           .gap(px(6))
                           .pl(px(float(row.depth) * 14 + 8))
                           .pr(px(8))
                           .rounded(px(5))
                           .cursor_pointer()
                           .opacity(1.0f - hidden * hidden * hidden)
                           .hover([](gui::Style& s) { s.bg(rgba(palette::WASH)); });
    if (row.selected)
        element.bg(rgba(palette::ACCENT_SELECTED_FILL));
    if (const Row::Group* group = std::get_if<Row::Group>(&row.kind)) {
        // Turns the right-pointing chevron with the group's opening: 0 leaves it pointing right,
        // 0.5 turns it 45 degrees, and 1 makes the quarter turn that points it down.
        const float p = std::clamp(group->progress, 0.0f, 1.0f);
        element.child(
            mark("activity/chat-chevron-right.svg", palette::TEXT_MUTED, 11)
                .with_transformation(gui::Transformation::rotate(p * std::numbers::pi_v<float> / 2)));
    } else {
        // An empty box as wide as the chevron, so that the marks of file rows line up with those
        // of group rows at the same depth.
        element.child(gui::div().w(px(11)).flex_none());
    }
    element.child(mark(row.mark, row.tint, 13))
        .child(gui::div()
                   .flex_1()
                   .min_w_0()
                   .truncate()
                   .text_size(px(LABEL))
                   .text_color(rgb(row.selected ? palette::TEXT : palette::TEXT_SECONDARY))
                   .child(row.label));
    // The dot and the detail follow the label, which takes the free width and truncates. They
    // therefore stand at the right edge and a long label gives way to them.
    if (std::optional<gui::Div> dot = fresh_dot(row.fresh, reduced_motion, 6, seconds))
        element.child(std::move(*dot));
    if (row.detail)
        element.child(line(*row.detail, SMALL, palette::TEXT_MUTED).flex_none().font_family("Menlo"));
    return element;
}

gui::Div heading(std::string_view mark_path, gui::SharedString title, gui::SharedString subtitle)
{
    return std::move(gui::div()
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(10))
                         .child(mark(mark_path, palette::ACCENT, 22))
                         .child(gui::div()
                                    .flex()
                                    .flex_col()
                                    .min_w_0()
                                    .child(gui::div().text_size(px(20)).child(std::move(title)))
                                    .child(line(std::move(subtitle), SMALL, palette::TEXT_MUTED))));
}

gui::Div section(std::string_view mark_path, uint32_t tint, gui::SharedString title, size_t count)
{
    return std::move(gui::div()
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(8))
                         .mt(px(4))
                         .child(mark(mark_path, tint, 14))
                         .child(line(std::move(title), LABEL, palette::TEXT))
                         .child(line(gui::SharedString(std::to_string(count)), SMALL, palette::TEXT_MUTED)
                                    .font_family("Menlo")));
}

} // namespace detail

float MemoryBody::fade(gui::Instant now) const
{
    // With reduced motion the view is fully shown from its first frame, which also removes the 6
    // px slide that render_main derives from this value.
    if (reduced_motion)
        return 1;
    // Elapsed time over 0.16 s, held at 1 afterwards. The curve below starts fast and slows down:
    // 40 ms gives t = 0.25 and a result of about 0.58, 80 ms gives 0.875. There is no lower clamp,
    // so `now` must not lie before m_view_shown_at.
    const float t = std::min(1.0f, std::chrono::duration<float>(now - m_view_shown_at).count() / 0.16f);
    return 1.0f - (1.0f - t) * (1.0f - t) * (1.0f - t);
}

gui::AnyElement MemoryBody::render_main(const scan::SharedIndex& held, Cx& cx)
{
    // `held` must not be null. The pages below take references into this index, and the ones that
    // build click handlers copy what they need out of it.
    const MemoryIndex& index = *held;
    const float shown = fade(cx.now());
    gui::Div main = gui::div().id("memory-main").flex_1().flex_basis(px(0)).min_w_0().h_full();
    if (m_about && m_about->index != held)
        m_about.reset(); // an index no longer shown is not kept alive by the page built from it
    // This page returns before the scrolling wrapper at the end, because its list does the
    // scrolling and builds rows by what is in view. It needs the flex column to be given a bounded
    // height. The page starts 6 px low and rises to its place as `shown` goes to 1.
    if (std::holds_alternative<View::AboutYou>(m_view.value))
        return main.flex().flex_col().child(
            render_about_you(held, cx).opacity(shown).mt(px((1.0f - shown) * 6)));
    gui::Div content = gui::div().w_full().flex().flex_col().p(px(20)).gap(px(16));
    if (std::holds_alternative<View::LoadsHere>(m_view.value)) {
        content.child(render_loads_here(index, cx));
    } else {
        // Whatever is neither of the two views tested above is taken to be an open file, and the
        // result of file() is dereferenced unchecked. A new kind of view needs its own branch
        // before this one.
        const View::File& open = *m_view.file();
        // The view keeps a path and an agent, not a pointer, and the file is looked up again on
        // each render. A new index therefore shows the file's new contents without the view having
        // to change.
        auto found = std::ranges::find_if(index.files, [&](const MemoryFile& file) {
            return file.agent == open.agent && file.path.compare(open.path) == 0;
        });
        // The view is left as it is when the file is missing, so the page comes back by itself if
        // a later index lists the same path and agent again.
        if (found == index.files.end())
            content.child(gui::div()
                              .id("memory-gone")
                              .p(px(20))
                              .text_size(px(LABEL))
                              .text_color(rgb(palette::TEXT_MUTED))
                              .child(gui::SharedString("This file is gone.")));
        else
            content.child(render_file(index, *found, cx));
    }
    // The same fade and 6 px rise as the About-you page, applied to the content inside the
    // scrolling pane rather than to the pane.
    content.opacity(shown).mt(px((1.0f - shown) * 6));
    return main.overflow_y_scroll().child(std::move(content));
}

namespace {

using WeakBody = gui::WeakEntity<MemoryBody>;

/// A click that opens `file` in the reader, for builders that run outside the body's context.
gui::Handler<gui::MouseUpEvent> opens_later(WeakBody weak, const MemoryFile& file)
{
    // The list's row builder is given an App and no body context, so cx.listener, as used in
    // `opens`, is not available there. The weak handle does not keep the body alive, and the
    // result of update is dropped: if the update fails, the click has no effect.
    return
        [weak, path = file.path, agent = file.agent](const gui::MouseUpEvent&, gui::Window&, gui::App& app) {
            (void)weak.update(app, [&](MemoryBody& self, Cx& vcx) {
                self.set_view(View { View::File { path, agent } }, vcx.now());
                vcx.notify();
            });
        };
}

/// The About-you page as the rows of a list, so that only the cards in view are built: hundreds of
/// memories would otherwise be laid out and painted on every frame.
struct AboutPage {
    using Kind = AboutContent::Kind;
    using Item = AboutContent::Item;
    // Must stay declared before `about` and `items`: members are initialised in declaration order,
    // and those two are references into what this points to. Holding it here also keeps them valid
    // if the body resets m_about while a row builder still has the page.
    std::shared_ptr<const AboutContent> content;
    const effective::AboutYou& about;
    const std::vector<Item>& items;
    std::vector<std::optional<Age>> fresh; ///< per card item, by `at`
    WeakBody body;
    bool reduced_motion = false;
    // The clock for the pulsing dots, fixed when the page is made so that the dots of one render
    // are in step.
    float seconds = 0;
    // Wall time, because it is compared with the files' modification times; the animations use
    // gui::Instant instead.
    scan::WallTime now;

    // `shown` must not be null. This binds the content alone: render_about_you has to fill in the
    // remaining fields before the list asks for a row, above all `fresh`, which about_card indexes
    // without a check.
    explicit AboutPage(std::shared_ptr<const AboutContent> shown)
        : content(std::move(shown))
        , about(content->about)
        , items(content->items)
    {
    }
    // `at` is a position among the cards, as stored in Item::at, and not the row's position in the
    // list.
    const MemoryFile& card(size_t at) const { return *content->cards[at]; }
};

// Builds one memory's card from the page's snapshot, without reaching into the body; the body
// comes in again when the card is clicked, through opens_later.
gui::Div about_card(const AboutPage& page, size_t at)
{
    const MemoryFile& file = page.card(at);
    Look agent = agent_look(file.agent);
    Look type = file_look(file);
    gui::Div title_line = gui::div()
                              .flex()
                              .flex_row()
                              .items_center()
                              .gap(px(8))
                              .child(mark(agent.mark, agent.tint, 14))
                              .child(mark(type.mark, type.tint, 13))
                              .child(gui::div()
                                         .flex_1()
                                         .min_w_0()
                                         .truncate()
                                         .text_size(px(LABEL))
                                         .text_color(rgb(palette::TEXT))
                                         .child(file.title));
    if (std::optional<gui::Div> dot = fresh_dot(page.fresh[at], page.reduced_motion, 7, page.seconds))
        title_line.child(std::move(*dot));
    // The id joins the path with the agent's number, so one file listed for two agents gives two
    // different ids.
    gui::Div element = card(
        gui::div()
            .id(gui::SharedString("memory-card-" + lossy(file.path) + "-" + std::to_string(int(file.agent))))
            .flex()
            .flex_col()
            .w_full()
            .gap(px(4))
            .cursor_pointer(),
        palette::CARD);
    element.hover([](gui::Style& s) { s.bg(rgba(CARD_HOVER)); }).child(std::move(title_line));
    if (file.description)
        element.child(line(*file.description, SMALL, palette::TEXT_SECONDARY));
    // The age is counted from page.now, one moment for the whole page, so cards built in the same
    // render agree with each other.
    element.child(line(gui::SharedString(std::string(scan::label(file.agent)) + " · "
                           + scope_label(file.scope).str() + " · " + ago(file.modified, page.now)),
        SMALL, palette::TEXT_MUTED));
    element.on_mouse_up(gui::MouseButton::Left, opens_later(page.body, file));
    return element;
}

// Builds the row at `index`, which must be below the number of items; the list's builder checks
// that. The gaps are padding inside the rows, so they are part of the height the list measures.
gui::AnyElement about_item(const AboutPage& page, size_t index)
{
    // This table and the two after it are indexed by a Section item's `at`: 0 for the user's
    // memories, 1 for feedback, 2 for profiles. They must keep the order in which about_content
    // numbers the sections.
    static constexpr std::string_view SECTION_MARKS[]
        = { "activity/memory-user.svg", "activity/memory-thumb.svg", "activity/memory-scroll.svg" };
    static constexpr uint32_t SECTION_TINTS[] = { palette::CONTEXT, 0xffd36b, 0xffd36b };
    static constexpr std::string_view SECTION_TITLES[]
        = { "About you", "How you like it done", "Profiles agents wrote" };
    const AboutPage::Item& item = page.items[index];
    // Rows stand 10 px apart; the page keeps 20 px at its edges.
    gui::Div row = gui::div().w_full().p_x(px(20)).pb(px(10));
    if (index == 0)
        row.pt(px(20));
    if (index + 1 == page.items.size())
        row.pb(px(20));
    switch (item.kind) {
    case AboutPage::Kind::Heading:
        row.child(
            heading("activity/memory-brain.svg", "What your agents know about you", page.content->subtitle));
        break;
    case AboutPage::Kind::Section: {
        // Anything other than 0 or 1 counts the profiles, so a fourth section would need a case
        // here as well as an entry in the three tables.
        const size_t count = item.at == 0 ? page.about.user.size()
            : item.at == 1                ? page.about.feedback.size()
                                          : page.about.profiles.size();
        row.child(section(SECTION_MARKS[item.at], SECTION_TINTS[item.at],
            gui::SharedString::from_static(SECTION_TITLES[item.at]), count));
        break;
    }
    case AboutPage::Kind::NoneYet:
        row.child(line("None yet.", SMALL, palette::TEXT_MUTED));
        break;
    case AboutPage::Kind::Card:
        row.child(about_card(page, item.at));
        break;
    case AboutPage::Kind::Profile: {
        // For a Profile item `at` is a position in about.profiles, not in the cards. The profile's
        // file pointer is followed unchecked, so it must be set.
        const effective::Profile& profile = page.about.profiles[item.at];
        Look agent = agent_look(profile.file->agent);
        // The click sits on the title line, not on the whole card as in about_card, so clicking in
        // the profile's text does not leave the page.
        row.child(card(
            gui::div().id(gui::ElementId("memory-profile", item.at)).w_full().flex().flex_col().gap(px(6)),
            palette::CARD)
                      .child(gui::div()
                                 .id(gui::ElementId("memory-profile-title", item.at))
                                 .flex()
                                 .flex_row()
                                 .items_center()
                                 .gap(px(8))
                                 .cursor_pointer()
                                 .child(mark(agent.mark, agent.tint, 14))
                                 .child(line(gui::SharedString(profile.title), LABEL, palette::TEXT))
                                 .on_mouse_up(gui::MouseButton::Left, opens_later(page.body, *profile.file)))
                      .child(gui::kit::markdown(
                          gui::SharedString("memory-profile-text-" + std::to_string(item.at)),
                          gui::SharedString(profile.text))
                                 .style(reader_style())));
        break;
    }
    case AboutPage::Kind::Note:
        // This row depends on nothing in the index; about_content adds it last for any index. Its
        // button needs the App alone, so it goes without the weak handle that the cards use.
        row.child(
            gui::div()
                .id("memory-claude-note")
                .w_full()
                .flex()
                .flex_row()
                .items_center()
                .gap(px(10))
                .p(px(12))
                .rounded(px(8))
                .border_1()
                .border_color(rgba(palette::HAIRLINE))
                .child(mark(agent_look(MemoryAgent::Claude).mark, palette::CLAUDE, 16))
                .child(
                    gui::div()
                        .flex_1()
                        .min_w_0()
                        .flex()
                        .flex_col()
                        .gap(px(2))
                        .child(gui::div().text_size(px(LABEL)).child(gui::SharedString(
                            "Claude's chat memory lives in your " + std::string(CLAUDE_DOMAIN) + " account")))
                        .child(line("The Claude app's Chat tab keeps it on Anthropic's servers, not on this "
                                    "PC, so it is not listed here. Claude Code's memory (above) is local.",
                            SMALL, palette::TEXT_MUTED)))
                .child(plan_view::widgets::icon_button("memory-claude-settings",
                    "activity/plan-external-link.svg",
                    gui::SharedString("Open " + std::string(CLAUDE_DOMAIN) + " settings"), false)
                           .on_mouse_up(gui::MouseButton::Left,
                               [](const gui::MouseUpEvent&, gui::Window&, gui::App& app) {
                                   (void)app.open_url(CLAUDE_SETTINGS_URL);
                               })));
        break;
    }
    return row;
}

// Flattens one index into list rows. Two user memories, no feedback and one profile give nine
// items: Heading, Section 0, Card 0, Card 1, Section 1, NoneYet, Section 2, Profile 0, Note. An
// index with none of these still gives seven.
std::shared_ptr<const AboutContent> about_content(const scan::SharedIndex& held)
{
    auto content = std::make_shared<AboutContent>();
    // Kept for two reasons: the cards are plain pointers to files of this index and would dangle
    // without it, and the body compares it with the current index to see whether the content is
    // out of date.
    content->index = held;
    content->about = effective::about_you(*held);
    // Collects the different agents behind the user and feedback memories, for the subtitle's last
    // count: five memories from two agents count as 2. Agents that wrote nothing but a profile are
    // not counted.
    std::vector<MemoryAgent> agents;
    for (const auto* list : { &content->about.user, &content->about.feedback })
        for (const MemoryFile* file : *list)
            if (std::ranges::find(agents, file->agent) == agents.end())
                agents.push_back(file->agent);
    content->subtitle = counted(content->about.user.size(), "memory", "memories") + " about you and "
        + std::to_string(content->about.feedback.size()) + " on how you like things done, from "
        + counted(agents.size(), "agent", "agents") + " · read-only";

    using Kind = AboutContent::Kind;
    content->items.push_back({ Kind::Heading });
    size_t section = 0;
    for (const auto* files : { &content->about.user, &content->about.feedback }) {
        // The number goes up once per list, so user memories get section 0 and feedback gets 1,
        // which is what about_item's tables expect.
        content->items.push_back({ Kind::Section, section++ });
        if (files->empty())
            content->items.push_back({ Kind::NoneYet });
        for (const MemoryFile* file : *files) {
            // The size is read before the push below, so it is the position this file is about to
            // take. Positions run on across both lists: after two user memories the first feedback
            // card is 2. Swapping the two lines would point each card at the next file.
            content->items.push_back({ Kind::Card, content->cards.size() });
            content->cards.push_back(file);
        }
    }
    // The profiles get no NoneYet row; without any, the section is just its title with the count
    // 0.
    content->items.push_back({ Kind::Section, 2 });
    for (size_t at = 0; at < content->about.profiles.size(); ++at)
        content->items.push_back({ Kind::Profile, at });
    content->items.push_back({ Kind::Note });
    return content;
}

} // namespace

gui::Div MemoryBody::render_about_you(const scan::SharedIndex& held, Cx& cx)
{
    // Sorting and sectioning the memories is redone only for a new index, not on every frame.
    if (!m_about || m_about->index != held) {
        // The content and the list's item count must change together. A new content without the
        // reset would leave the list with the old number of rows and the heights measured for
        // them.
        m_about = about_content(held);
        m_about_list.reset(m_about->items.size()); // measured again for the index they show
    }
    // A fresh snapshot for each render, on top of content that is reused. It is shared because the
    // row builder holds on to it and may run after this function has returned.
    auto page = std::make_shared<AboutPage>(m_about);
    page->body = cx.weak_entity();
    page->reduced_motion = reduced_motion;
    page->seconds = seconds(cx.now());
    page->now = std::chrono::system_clock::now();
    // Worked out here for the cards in and out of view alike, because fresh() is a member of the
    // body and the row builder has no body to ask. One entry per card in the same order keeps `at`
    // valid for both vectors.
    page->fresh.reserve(m_about->cards.size());
    for (const MemoryFile* file : m_about->cards)
        page->fresh.push_back(fresh(file->path, cx.now()));

    return std::move(gui::div()
                         .id("memory-about")
                         .flex_1()
                         .min_h_0()
                         .w_full()
                         .flex()
                         .flex_col()
                         .child(gui::list(m_about_list,
                             [page](size_t index, gui::Window&, gui::App&) -> gui::AnyElement {
                                 // An index past the end gives an empty element, which guards the
                                 // unchecked access in about_item.
                                 if (index >= page->items.size())
                                     return gui::AnyElement();
                                 return about_item(*page, index);
                             })
                                    .id("memory-about-list")
                                    .flex_1()
                                    .min_h_0()
                                    .w_full()));
}

namespace {

/// A chip per project that has memory or instruction files; the chosen one is lit.
gui::Div project_chips(
    const std::vector<ProjectEntry>& projects, const std::optional<SharedString>& chosen, Cx& cx)
{
    gui::Div chips = gui::div().id("memory-projects").flex().flex_row().flex_wrap().gap(px(6));
    // Labels are made for the whole list, before the limit is applied, and are read by position,
    // so there must be one for each project in the same order.
    const std::vector<std::string> labels = project_labels(projects);
    for (size_t position = 0; position < projects.size() && position < PROJECT_CHIP_LIMIT; ++position) {
        // Uses same_project rather than comparing strings, so that which paths mean the same
        // project is decided in one place. With nothing chosen, no chip is lit.
        const bool selected = chosen && effective::same_project(*chosen, projects[position].path);
        gui::Div chip = gui::div()
                            .id(gui::ElementId("memory-project", position))
                            .role(gui::Role::Button)
                            .flex_none()
                            .flex()
                            .flex_row()
                            .items_center()
                            .gap(px(6))
                            .p_x(px(10))
                            .p_y(px(4))
                            .rounded(px(14))
                            .border_1()
                            .cursor_pointer()
                            .hover([](gui::Style& s) { s.bg(rgba(palette::WASH)); })
                            .child(mark("activity/plan-folder.svg", palette::TEXT_SECONDARY, 12))
                            .child(line(gui::SharedString(labels[position]), SMALL, palette::TEXT));
        // Both branches set a border colour and the border's width is set above, so choosing a
        // project does not change the size of its chip.
        if (selected)
            chip.border_color(rgba(palette::ACCENT_SELECTED_EDGE)).bg(rgba(palette::ACCENT_SELECTED_FILL));
        else
            chip.border_color(rgba(palette::HAIRLINE));
        // The path is copied into the handler, since `projects` is a local of render_loads_here
        // and is gone by the time of a click.
        chip.on_mouse_up(gui::MouseButton::Left,
            cx.listener([path = projects[position].path](
                            MemoryBody& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                self.set_view(View { View::LoadsHere { path } }, vcx.now());
                vcx.notify();
            }));
        chips.child(std::move(chip));
    }
    return chips;
}

/// What one agent loads in the chosen project: its instructions, memory index and the memories it
/// points to, memories, summary, rules and skills, each file opening in the reader.
gui::Div agent_loads_card(const effective::AgentLoads& agent, size_t position, Cx& cx)
{
    // Numbers the file rows of this card for their ids. The third row of the second card gets 1 *
    // 1000 + 3 = 1003. Ids stay distinct between cards while a card has no more than 1000 file
    // rows.
    size_t rows = 0;
    // Counts up through the captured reference, so each call makes a new id; a file listed under
    // both the index and the memories needs that. The row is returned by value, which lets the
    // index section add a description to it.
    auto file_row = [&](const MemoryFile& file) {
        ++rows;
        Look look = file_look(file);
        std::string title = file.title.str();
        // A file of user scope is not tied to the chosen project, so its row says that it applies
        // to every session.
        if (file.scope.is_user())
            title += " · every session";
        return std::move(gui::div()
                             .id(gui::ElementId("memory-loads-file", position * 1000 + rows))
                             .flex()
                             .flex_row()
                             .items_center()
                             .gap(px(6))
                             .p_y(px(2))
                             .cursor_pointer()
                             .hover([](gui::Style& s) { s.bg(rgba(palette::WASH_HOVER)); })
                             .child(mark(look.mark, look.tint, 12))
                             .child(gui::div()
                                        .min_w_0()
                                        .flex_shrink()
                                        .truncate()
                                        .text_size(px(SMALL))
                                        .text_color(rgb(palette::TEXT_SECONDARY))
                                        .child(gui::SharedString(std::move(title))))
                             .on_mouse_up(gui::MouseButton::Left, opens(file, cx)));
    };
    // A section's heading with its count, for example "RULES · 3". The count is passed in by the
    // caller and may be larger than the number of rows that follow.
    auto title = [](std::string_view label, size_t count) {
        return line(
            gui::SharedString(upper(label) + " · " + std::to_string(count)), SMALL, palette::TEXT_MUTED)
            .mt(px(6));
    };
    gui::Div body = gui::div().flex().flex_col().gap(px(4));
    // Cleared by each part that adds something, the note included, so "Nothing for this project."
    // appears when the card would otherwise have an agent's name and no content.
    bool empty = true;
    if (agent.note) {
        body.child(line(gui::SharedString(*agent.note), SMALL, palette::TEXT_MUTED));
        empty = false;
    }
    if (!agent.instructions.empty()) {
        body.child(title("Instructions", agent.instructions.size()));
        for (const MemoryFile* file : agent.instructions)
            body.child(file_row(*file));
        empty = false;
    }
    if (agent.memory_index) {
        // Parsed from the index file's text at each render. The heading counts the entries found
        // in it, including those past PAGE_ROW_LIMIT and those that match no memory.
        const std::vector<parse::IndexEntry> entries = parse::index_entries(agent.memory_index->body);
        body.child(title("Memory index", entries.size()));
        body.child(file_row(*agent.memory_index));
        const std::filesystem::path folder = agent.memory_index->path.parent_path();
        for (size_t entry = 0; entry < entries.size() && entry < PAGE_ROW_LIMIT; ++entry) {
            const MemoryFile* target = nullptr;
            // An entry's target is taken relative to the folder of the index file. If that path
            // has no folder, nothing is looked up and the entries stay plain text.
            if (!folder.empty()) {
                // With an index at notes/INDEX.md, the target a.md becomes notes/a.md and is
                // looked for among this agent's memories. The comparison goes by the path's parts
                // and does not touch the disk; an absolute target replaces the folder, as
                // operator/ defines.
                const std::filesystem::path joined = folder / entries[entry].target;
                auto hit = std::ranges::find_if(
                    agent.memories, [&](const MemoryFile* file) { return file->path.compare(joined) == 0; });
                if (hit != agent.memories.end())
                    target = *hit;
            }
            // A match becomes a clickable file row with the index's description beside it. An
            // entry without one is still shown, as title and description, but cannot be opened.
            if (target)
                body.child(
                    file_row(*target).child(gui::div()
                                                .flex_1()
                                                .min_w_0()
                                                .truncate()
                                                .text_size(px(SMALL))
                                                .text_color(rgb(palette::TEXT_MUTED))
                                                .child(gui::SharedString(entries[entry].description))));
            else
                body.child(line(gui::SharedString(entries[entry].title + " — " + entries[entry].description),
                    SMALL, palette::TEXT_MUTED));
        }
        empty = false;
    }
    if (!agent.memories.empty()) {
        // Lists the memories whether or not the index above already named them, so the same file
        // can have two rows in one card.
        body.child(title("Memories", agent.memories.size()));
        for (size_t at = 0; at < agent.memories.size() && at < PAGE_ROW_LIMIT; ++at)
            body.child(file_row(*agent.memories[at]));
        empty = false;
    }
    if (agent.summary) {
        body.child(title("Memory summary", 1));
        body.child(file_row(*agent.summary));
        empty = false;
    }
    if (!agent.rules.empty()) {
        body.child(title("Rules", agent.rules.size()));
        for (const MemoryFile* file : agent.rules)
            body.child(file_row(*file));
        empty = false;
    }
    // Skills come as a number, not as files, so there is a heading with the count and no rows to
    // open.
    if (agent.skills > 0) {
        body.child(title("Skills", agent.skills));
        empty = false;
    }
    if (empty)
        body.child(line("Nothing for this project.", SMALL, palette::TEXT_MUTED));
    Look look = agent_look(agent.agent);
    // The fixed width without growing or shrinking lets the cards wrap in the page's row instead
    // of being squeezed into one line.
    return std::move(card(gui::div()
                              .id(gui::ElementId("memory-loads", position))
                              .w(px(300))
                              .flex_none()
                              .flex()
                              .flex_col()
                              .gap(px(6)),
        palette::CARD)
                         .child(gui::div()
                                    .flex()
                                    .flex_row()
                                    .items_center()
                                    .gap(px(8))
                                    .child(mark(look.mark, look.tint, 16))
                                    .child(line(gui::SharedString::from_static(scan::label(agent.agent)),
                                        LABEL, palette::TEXT)))
                         .child(std::move(body)));
}

} // namespace

// To be called only while the view is LoadsHere, as render_main does: std::get throws for any
// other alternative.
gui::Div MemoryBody::render_loads_here(const MemoryIndex& index, Cx& cx)
{
    const std::vector<ProjectEntry> projects = projects_of(index);
    const View::LoadsHere& view = std::get<View::LoadsHere>(m_view.value);
    // A view without a project falls back to the first one in the index. The choice is made for
    // this render and not written to the view, so it follows the index until a chip is clicked.
    std::optional<SharedString> chosen = view.project;
    if (!chosen && !projects.empty())
        chosen = projects.front().path;

    gui::Div page = gui::div().id("memory-loads-page").flex().flex_col().gap(px(12));
    page.child(heading("activity/plan-folder-open.svg", "What loads here",
        "What each agent reads at the start of a session in this project"));
    page.child(project_chips(projects, chosen, cx));
    // Reached when the view names no project and the index has none either. From here on `chosen`
    // has a value and can be dereferenced.
    if (!chosen) {
        page.child(line("No project has memory or instruction files yet.", LABEL, palette::TEXT_MUTED));
        return page;
    }
    page.child(line(*chosen, SMALL, palette::TEXT_MUTED).font_family("Menlo"));

    gui::Div cards = gui::div().flex().flex_row().flex_wrap().gap(px(12));
    const std::vector<effective::AgentLoads> loads = effective::loads_here(index, *chosen);
    for (size_t position = 0; position < loads.size(); ++position)
        cards.child(agent_loads_card(loads[position], position, cx));
    page.child(std::move(cards));
    return page;
}

// Builds the reader for a file found in `index`. The same index is needed to resolve the file's
// links and to find the files that link to it, so `file` should belong to it.
gui::Div MemoryBody::render_file(const MemoryIndex& index, const MemoryFile& file, Cx& cx)
{
    Look agent = agent_look(file.agent);
    Look type = file_look(file);
    // "changed now ago" would not read: a change under a minute old is "just now".
    const std::string age = ago(file.modified, std::chrono::system_clock::now());
    const std::string meta = scope_label(file.scope).str()
        + (age == "now" ? " · changed just now" : " · changed " + age + " ago") + " · "
        + std::to_string(size_kb(file.size)) + " KB";
    // This column may shrink while the buttons beside it may not, so a long title or description
    // gives up width before the buttons do.
    gui::Div left
        = gui::div()
              .flex()
              .flex_col()
              .gap(px(4))
              .min_w_0()
              .flex_shrink()
              .child(gui::div()
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(8))
                         .child(mark(agent.mark, agent.tint, 16))
                         .child(mark(type.mark, type.tint, 15))
                         .child(gui::div().id("memory-reader-title").text_size(px(20)).child(file.title)))
              .child(gui::div()
                         .flex()
                         .flex_row()
                         .flex_wrap()
                         .items_center()
                         .gap(px(6))
                         .child(badge(gui::SharedString(upper(scan::label(file.agent))), agent.tint))
                         .child(badge(gui::SharedString(badge_text(file)), type.tint))
                         .child(line(gui::SharedString(meta), SMALL, palette::TEXT_MUTED)
                                    .id("memory-reader-meta")));
    if (file.description)
        left.child(line(*file.description, LABEL, palette::TEXT_SECONDARY));
    // Shown only for files that record the session they came from. The id is copied as a string
    // for open_session, which either shows the session or leaves a notice; the notify after it
    // redraws the body in both cases.
    if (file.origin_session_id) {
        left.child(gui::div()
                       .id("memory-origin-session")
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .cursor_pointer()
                       .text_size(px(SMALL))
                       .text_color(rgb(palette::TEXT_SECONDARY))
                       .hover([](gui::Style& s) { s.text_color(rgb(palette::ACCENT_BRIGHT)); })
                       .tooltip(gui::kit::tooltip("Peek at the session in the Plan window"))
                       .child(mark("activity/plan-history.svg", palette::TEXT_SECONDARY, 12))
                       .child(gui::SharedString("Written in a session · peek"))
                       .on_mouse_up(gui::MouseButton::Left,
                           cx.listener([session = file.origin_session_id->str()](MemoryBody& self,
                                           const gui::MouseUpEvent&, gui::Window& window, Cx& vcx) {
                               self.open_session(session, window, vcx);
                               vcx.notify();
                           })));
    }
    // A copy for the button handlers, which can run after the index that owns `file` has been
    // replaced.
    const std::filesystem::path path = file.path;
    gui::Div buttons = gui::div()
                           .flex()
                           .flex_row()
                           .items_center()
                           .gap(px(4))
                           .flex_none()
                           .child(plan_view::widgets::icon_button("memory-open-file",
                               "activity/plan-external-link.svg", "Open in your editor", false)
                                      .on_mouse_up(gui::MouseButton::Left,
                                          [path](const gui::MouseUpEvent&, gui::Window&, gui::App& app) {
                                              (void)app.open_with_system(path);
                                          }))
                           .child(plan_view::widgets::icon_button("memory-reveal-file",
                               "activity/plan-folder-open.svg", "Show in Explorer", false)
                                      .on_mouse_up(gui::MouseButton::Left,
                                          [path](const gui::MouseUpEvent&, gui::Window&, gui::App& app) {
                                              (void)app.reveal_path(path);
                                          }))
                           .child(plan_view::widgets::icon_button(
                               "memory-copy-path", "activity/chat-copy.svg", "Copy the path", false)
                                      .on_mouse_up(gui::MouseButton::Left,
                                          cx.listener([text = lossy(path)](MemoryBody& self,
                                                          const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                                              // The clipboard takes text, so this is the path
                                              // after `lossy`, while the two buttons before it
                                              // pass the path itself. The notice is stamped with
                                              // the current time, from which its age can be told.
                                              vcx.write_to_clipboard(gui::ClipboardItem::text(text));
                                              self.set_notice("Path copied", vcx.now());
                                              vcx.notify();
                                          })));

    gui::Div reader = gui::div().id("memory-file").flex().flex_col().gap(px(10));
    reader.child(gui::div()
                     .flex()
                     .flex_row()
                     .items_start()
                     .justify_between()
                     .gap(px(12))
                     .child(std::move(left))
                     .child(std::move(buttons)));
    auto chip_row = [](std::string_view label) {
        return std::move(gui::div().flex().flex_row().flex_wrap().items_center().gap(px(6)).child(
            line(gui::SharedString::from_static(label), SMALL, palette::TEXT_MUTED)));
    };
    if (!file.links.empty()) {
        gui::Div links = chip_row("LINKS");
        for (size_t position = 0; position < file.links.size(); ++position) {
            // Resolved against the index and the file that holds the link. No result means that no
            // listed file matches; the chip is still shown, faint and without a click, so the
            // link's text stays visible.
            const MemoryFile* target = effective::resolve(index, file, file.links[position]);
            gui::Div chip
                = link_chip(gui::ElementId("memory-link", position), file.links[position], target != nullptr);
            // The same condition that made the chip live, so chips that look clickable are the
            // ones that have a handler.
            if (target)
                chip.on_mouse_up(gui::MouseButton::Left, opens(*target, cx));
            links.child(std::move(chip));
        }
        reader.child(std::move(links));
    }
    // Found by asking the index which files link here, as the file does not store this itself.
    // Each result is an existing file, so these chips are live without a test.
    const std::vector<const MemoryFile*> backlinks = effective::backlinks(index, file);
    if (!backlinks.empty()) {
        gui::Div from = chip_row("LINKED FROM");
        for (size_t position = 0; position < backlinks.size(); ++position)
            from.child(
                link_chip(gui::ElementId("memory-backlink", position), backlinks[position]->title, true)
                    .on_mouse_up(gui::MouseButton::Left, opens(*backlinks[position], cx)));
        reader.child(std::move(from));
    }
    // Framed like a card but with the deeper READER_FILL and 14 px of padding. The text comes from
    // reader_text rather than straight from the file's body, so what is shown is decided there.
    reader.child(gui::div()
                     .w_full()
                     .p(px(14))
                     .rounded(px(8))
                     .border_1()
                     .border_color(rgba(palette::HAIRLINE))
                     .bg(card_fill(READER_FILL))
                     .child(gui::kit::markdown("memory-reader", gui::SharedString(reader_text(file)))
                                .style(reader_style())));
    return reader;
}

} // namespace memory_view::window
