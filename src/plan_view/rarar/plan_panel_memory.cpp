/*
 * Builds the memory section of the plan panel and the way out of it into the memory window.
 * memory_rows flattens a memory index into grouped rows for one agent, and render_memory draws
 * them in that order, with a heading wherever the group changes, so rows of one group have to be
 * pushed next to each other. The rows hold plain pointers into the index, which therefore has to
 * outlive them. Clicks on a row or on the header button end in open_memory_window, which calls the
 * host and reports a failure through its notice.
 */
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "memory_view/effective.hpp"
#include "memory_view/look.hpp"
#include "memory_view/parse.hpp"
#include "plan_view/rarar/plan_panel.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>

namespace palette = gui::kit::palette;

namespace rarar::plan_panel {

namespace {

using gui::px;
using gui::rgb;
using gui::rgba;
using memory_view::scan::MemoryAgent;
using memory_view::scan::MemoryFile;
using memory_view::scan::MemoryKind;
namespace widgets = plan_view::widgets;

// One cap for user and feedback rows together: with 6 user and 5 feedback files, all 6 user rows
// are listed and then 2 feedback rows.
constexpr size_t ABOUT_YOU_ROWS = 8;
// Counts the index entries looked at, not the rows added: an entry whose file is not found still
// uses up one of the 30.
constexpr size_t INDEX_ENTRIES = 30;
constexpr auto MEMORY_FRESH = std::chrono::seconds(60);

// Falls back to Claude when no agent is shown, as render_memory does with its index 0. The Claude
// case breaks out to share the last return, which also catches a value outside the enum.
MemoryAgent memory_agent_of(const std::optional<ShownAgent>& shown)
{
    if (!shown)
        return MemoryAgent::Claude;
    switch (shown->first) {
    case AgentKind::Codex:
        return MemoryAgent::Codex;
    case AgentKind::Myrd:
        return MemoryAgent::Myrd;
    case AgentKind::Claude:
        break;
    }
    return MemoryAgent::Claude;
}

} // namespace

// Takes the last component of a path written with either separator. "/home/app/" loses its
// trailing slash, the cut lands on the slash before "app", and "app" is returned. A folder of
// separators alone gives an empty string, and a name without a separator comes back whole.
std::string project_label(std::string_view folder)
{
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.remove_suffix(1);
    size_t cut = folder.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? folder : folder.substr(cut + 1));
}

// Lists the agent's rows in display order. The ABOUT YOU rows need no folder; everything after
// them comes from what the agent loads in the shown folder, so without a folder, or without loads
// for this agent, the list ends there.
std::vector<MemoryRow> memory_rows(
    const memory_view::scan::MemoryIndex& index, const std::optional<ShownAgent>& shown)
{
    const MemoryAgent agent = memory_agent_of(shown);
    std::vector<MemoryRow> rows;
    memory_view::effective::AboutYou about = memory_view::effective::about_you(index);
    size_t about_rows = 0;
    // User files go first, so they have first claim on the shared cap.
    for (const auto* list : { &about.user, &about.feedback }) {
        for (const MemoryFile* file : *list) {
            if (file->agent != agent || about_rows >= ABOUT_YOU_ROWS)
                continue;
            std::optional<std::string> subtitle;
            if (file->description)
                subtitle = file->description->str();
            rows.push_back({ "ABOUT YOU", file, std::move(subtitle) });
            ++about_rows;
        }
    }
    if (!shown || !shown->second)
        return rows;
    std::vector<memory_view::effective::AgentLoads> loads
        = memory_view::effective::loads_here(index, *shown->second);
    auto found
        = std::find_if(loads.begin(), loads.end(), [&](const auto& entry) { return entry.agent == agent; });
    if (found == loads.end())
        return rows;
    for (const MemoryFile* file : found->instructions)
        rows.push_back({ "INSTRUCTIONS", file, std::nullopt });
    // The index file itself comes before the memories it links to, which then follow in the order
    // of its entries.
    if (const MemoryFile* index_file = found->memory_index) {
        rows.push_back({ "MEMORY", index_file, std::nullopt });
        std::vector<memory_view::parse::IndexEntry> entries
            = memory_view::parse::index_entries(index_file->body);
        std::filesystem::path folder = index_file->path.parent_path();
        for (size_t i = 0; i < entries.size() && i < INDEX_ENTRIES; ++i) {
            if (folder.empty())
                break;
            // Entry targets are taken relative to the folder of the index file; an absolute target
            // replaces that folder, as std::filesystem joins paths. The match below compares paths
            // as written, so "./a.md" does not find "a.md".
            std::filesystem::path target = folder / entries[i].target;
            auto linked = std::find_if(found->memories.begin(), found->memories.end(),
                [&](const MemoryFile* file) { return file->path == target; });
            if (linked == found->memories.end())
                continue;
            // A file may be linked twice or already stand under an earlier group. It keeps its
            // first row, so no path is added again from the index.
            bool listed = std::any_of(
                rows.begin(), rows.end(), [&](const MemoryRow& row) { return row.file->path == target; });
            // The subtitle here is the description in the index entry, whereas the ABOUT YOU rows
            // use the file's own.
            if (!listed)
                rows.push_back({ "MEMORY", *linked, entries[i].description });
        }
    }
    // Pushed under MEMORY before the rules, so it joins the rows above instead of starting a
    // second MEMORY heading.
    if (found->summary)
        rows.push_back({ "MEMORY", found->summary, std::nullopt });
    for (const MemoryFile* file : found->rules)
        rows.push_back({ "RULES", file, std::nullopt });
    return rows;
}

// A missing callback is turned into an Error so that it takes the same path to the notice as a
// failed call. With no path, the window is asked for without a file to reveal.
void PlanBody::open_memory_window(std::optional<std::filesystem::path> path, gui::Window& window, Cx& cx)
{
    Result<void> shown = host.show_memory ? host.show_memory(std::move(path), standalone, window, cx)
                                          : Result<void>(Error("the memory window cannot open from here"));
    if (!shown && host.notice)
        host.notice("MEMORY COULD NOT OPEN: " + shown.error().text(), cx);
}

gui::Div PlanBody::render_memory(Cx& cx)
{
    // Held for the draw: the hub may take a newer index meanwhile.
    memory_view::scan::SharedIndex index = state.memory_hub().index();
    const std::optional<ShownAgent>& shown = state.memory_agent;
    // The three tables are read with the numeric value of AgentKind, so their order has to follow
    // the enum and a new agent needs an entry in each.
    static constexpr std::string_view ICONS[] = { "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez",
        "third_party/thesvg/codex.svg", "activity/agent-myrd.svg" };
    static constexpr uint32_t COLOURS[] = { palette::CLAUDE, palette::CODEX, palette::MYRD };
    static constexpr std::string_view NAMES[] = { "Claude Code", "Codex", "MYRDcode" };
    // The modulo keeps the index inside the tables: a value of 3 would wrap to 0 and show the
    // first entry.
    size_t agent = shown ? size_t(shown->first) % 3 : 0;
    std::string project
        = shown && shown->second ? project_label(shown->second->view()) : std::string("no project");

    gui::Div open = widgets::icon_button("brain-memory-open-window", "activity/plan-external-link.svg",
        "Open the Memory window (Ctrl+Shift+M)", false);
    open.on_mouse_up(gui::MouseButton::Left,
        cx.listener([](PlanBody& self, const gui::MouseUpEvent&, gui::Window& window, Cx& vcx) {
            self.open_memory_window(std::nullopt, window, vcx);
        }));
    gui::Div body
        = gui::div()
              .id("brain-plan-memory-body")
              .flex_1()
              .min_h_0()
              .overflow_y_scroll()
              .p(px(8))
              .flex()
              .flex_col()
              .gap(px(4))
              .child(
                  gui::div()
                      .flex()
                      .flex_row()
                      .flex_none()
                      .items_center()
                      .gap(px(6))
                      .p_x(px(4))
                      .child(widgets::icon(gui::SharedString::from_static(ICONS[agent]), COLOURS[agent], 14))
                      .child(gui::div()
                                 .id("brain-memory-title")
                                 .flex_1()
                                 .min_w_0()
                                 .truncate()
                                 .text_sm()
                                 .child(std::string(NAMES[agent]) + " · " + project))
                      .child(std::move(open)));

    // These rows point into the index held at the top of this method, so they must not be kept
    // beyond the draw.
    std::vector<MemoryRow> rows = memory_rows(*index, shown);
    std::string_view group;
    for (size_t i = 0; i < rows.size(); ++i) {
        const MemoryRow& row = rows[i];
        // Compares with the row just before, so a group split in two would get its heading twice.
        if (i == 0 || row.group != group) {
            group = row.group;
            body.child(gui::div()
                           .flex_none()
                           .mt(px(8))
                           .p_x(px(4))
                           .text_xs()
                           .text_color(rgb(palette::TEXT_MUTED))
                           .child(gui::SharedString::from_static(group)));
        }
        memory_view::look::FileLook look = memory_view::look::file_look(*row.file);
        std::string name = row.file->title.str();
        // Both texts are truncated in the row, so the tooltip carries them in full.
        std::string tip = row.subtitle ? name + " — " + *row.subtitle + "\nOpen in the Memory window"
                                       : name + "\nOpen in the Memory window";
        gui::Div texts = gui::div().flex().flex_col().flex_1().min_w_0().child(
            gui::div().truncate().text_xs().text_color(rgb(palette::TEXT)).child(name));
        if (row.subtitle)
            texts.child(
                gui::div().truncate().text_xs().text_color(rgb(palette::TEXT_MUTED)).child(*row.subtitle));
        gui::Div element = gui::div()
                               .id(gui::ElementId("brain-memory-row", uint64_t(i)))
                               .w_full()
                               .flex()
                               .flex_row()
                               .flex_none()
                               .items_center()
                               .gap(px(6))
                               .p_x(px(6))
                               .p_y(px(4))
                               .rounded(px(5))
                               .cursor_pointer()
                               .hover([](gui::Style& s) { s.bg(rgba(palette::WASH)); })
                               .tooltip(gui::kit::tooltip(std::move(tip)))
                               .child(widgets::icon(gui::SharedString::from_static(look.mark), look.tint, 12))
                               .child(std::move(texts));
        // Freshness is asked for each file here, while the dot on the memory tab follows the hub's
        // last change as a whole.
        std::optional<std::chrono::steady_clock::duration> fresh = state.memory_hub().fresh(row.file->path);
        if (fresh && *fresh < MEMORY_FRESH)
            element.child(widgets::live_dot(palette::FRESH, state.reduce_motion, 6, state.clock()));
        // The handler keeps its own copy of the path, since the rows and the held index are gone
        // by the time a click arrives.
        element.on_mouse_up(gui::MouseButton::Left,
            cx.listener([path = row.file->path](PlanBody& self, const gui::MouseUpEvent&, gui::Window& window,
                            Cx& vcx) { self.open_memory_window(path, window, vcx); }));
        body.child(std::move(element));
    }
    if (rows.empty()) {
        // An index without files is taken as still being read; one with files but no row for this
        // agent gets the other sentence.
        body.child(gui::div()
                       .p_x(px(4))
                       .p_y(px(8))
                       .text_xs()
                       .text_color(rgb(palette::TEXT_MUTED))
                       .child(index->files.empty()
                               ? gui::SharedString("Reading memory…")
                               : gui::SharedString("Nothing this agent remembers or loads here yet.")));
    }
    return body;
}

} // namespace rarar::plan_panel
