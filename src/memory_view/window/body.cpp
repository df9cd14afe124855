/*
 * Keeps the state of the memory window's body and draws it: filter chips on top, a sidebar with
 * search and file tree beside the reader, and a status line below. tick pumps the services,
 * handles focus requests, advances group animations and rebuilds the row list when its inputs have
 * changed; render draws from that list and from the shared index. Clicks change only state such as
 * the view, the filter or the expansions, and the next tick turns that into new rows. The memory
 * and sessions services may each be absent, and are held by leases while the body is live.
 */
#include "memory_view/window/body.hpp"

#include "agents/plan_view/sessions.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/input.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "memory_view/window/body_detail.hpp"
#include "registry/registry.hpp"
#include "shell/frame_trace.hpp"
#include "ui/motion.hpp"
#include "window_host/onboarding_view/tour_anchor.hpp"

#include <algorithm>
#include <cmath>

namespace palette = gui::kit::palette;

namespace memory_view::window {

using gui::px;
using gui::rgb;
using gui::rgba;
using Cx = gui::Context<MemoryBody>;
using namespace detail;

namespace {

// Least time between two redraws that serve only the pulse of fresh rows, which gives about 30 a
// second.
constexpr std::chrono::milliseconds PULSE_REDRAW { 33 };
// A fresh row keeps asking for redraws while its age is below this.
constexpr std::chrono::seconds PULSE_FOR { 60 };

// gui::Instant is a duration, while the hub is given points on the steady clock. tick and fresh
// both convert through here, so the times they hand to the hub share one origin.
std::chrono::steady_clock::time_point steady_at(gui::Instant now)
{
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(now));
}

struct Chip {
    AgentFilter filter;
    std::string label;
    size_t count = 0;
};

// Builds the chips in display order: ALL, then the agents with a chip of their own as
// index.agents() lists them, then OTHERS if any remain. If two such agents have 3 and 2 files and
// two further agents have 1 each, the counts read 7, 3, 2 and 2.
std::vector<Chip> filter_chips(const MemoryIndex& index)
{
    std::vector<Chip> chips { { AgentFilter::all(), "ALL", index.files.size() } };
    size_t others = 0;
    for (MemoryAgent agent : index.agents()) {
        size_t count = size_t(std::ranges::count(index.files, agent, &MemoryFile::agent));
        if (is_other(agent))
            others += count;
        else
            chips.push_back({ AgentFilter::of(agent), std::string(scan::label(agent)), count });
    }
    if (others > 0)
        chips.push_back({ AgentFilter::others(), "OTHERS", others });
    return chips;
}

// Counts distinct project paths with case ignored, so /x/App and /X/app are one. Each file is
// looked up in a plain list, so the cost grows with files times projects.
size_t project_count(const MemoryIndex& index)
{
    std::vector<std::string> seen;
    for (const MemoryFile& file : index.files) {
        // User files must be skipped before the project is dereferenced below.
        if (file.scope.is_user())
            continue;
        std::string key = parse::ascii_lower(*file.scope.project);
        if (std::ranges::find(seen, key) == seen.end())
            seen.push_back(std::move(key));
    }
    return seen.size();
}

} // namespace

// A new body starts live and takes its leases at once. All its times start at now, so the first
// tick measures from creation and the first view fades in from there.
MemoryBody::MemoryBody(BodyServices services, bool standalone_in, bool takes_focus_requests, gui::Instant now)
    : standalone(standalone_in)
    , m_services(std::move(services))
    , m_view_shown_at(now)
    , m_started_at(now)
    , m_last_tick(now)
    , m_last_notify(now)
    , m_takes_focus_requests(takes_focus_requests)
{
    // Leases come from the member, because the parameter was moved from above.
    if (m_services.memory)
        m_memory_lease.emplace(m_services.memory->lease());
    if (m_services.sessions)
        m_plan_lease.emplace(m_services.sessions->lease());
}

// Holds leases only while live. Turning it on takes just the missing ones, so repeating a call
// with the same value changes nothing and never replaces a lease already held.
void MemoryBody::set_live(bool live)
{
    if (!live) {
        m_memory_lease.reset();
        m_plan_lease.reset();
        return;
    }
    if (m_services.memory && !m_memory_lease)
        m_memory_lease.emplace(m_services.memory->lease());
    if (m_services.sessions && !m_plan_lease)
        m_plan_lease.emplace(m_services.sessions->lease());
}

const scan::SharedIndex& MemoryBody::index() const
{
    // Static because a reference is returned, which a local variable would not outlive. It points
    // to a real empty index, so callers can dereference the result even without a hub.
    static const scan::SharedIndex EMPTY = std::make_shared<const MemoryIndex>();
    return m_services.memory ? m_services.memory->index() : EMPTY;
}

float MemoryBody::seconds(gui::Instant now) const
{
    // Counting from creation keeps the number small, so a float can still tell one frame from the
    // next. The tree rows take their animation time from it.
    return std::chrono::duration<float>(now - m_started_at).count();
}

// Gives the age the hub reports for a file at this time, or nothing without a hub. Rows store the
// age once when they are built; tick and the sidebar add the time passed since.
std::optional<Age> MemoryBody::fresh(const std::filesystem::path& path, gui::Instant now) const
{
    if (!m_services.memory)
        return std::nullopt;
    return m_services.memory->fresh_at(path, steady_at(now));
}

// Returns whether the view changed. Setting the view already shown leaves its start time alone, so
// a second click does not restart the fade.
bool MemoryBody::set_view(View view, gui::Instant now)
{
    if (view == m_view)
        return false;
    m_view = std::move(view);
    m_view_shown_at = now;
    return true;
}

// One update step, to be repeated while it returns true, which means that something still moves. A
// rebuild alone asks for a redraw but not for further ticks.
bool MemoryBody::tick(Cx& cx)
{
    const gui::Instant now = cx.now();
    // A clock that stands still or steps back gives zero, never a negative step that would run
    // animations backward.
    const gui::Instant dt = now > m_last_tick ? now - m_last_tick : gui::Instant::zero();
    m_last_tick = now;
    reduced_motion = cx.reduced_motion();
    if (m_services.sessions)
        m_services.sessions->pump();
    bool rebuilt = false;
    bool expanding = false;
    if (m_services.memory) {
        hub::MemoryHub& hub = *m_services.memory;
        // Pumping comes first so that the focus request, the generation and the rows below all
        // work from the same, newest index.
        hub.pump_at(steady_at(now), std::chrono::system_clock::now());
        // A body without this flag never touches the request and so leaves it for one that has it.
        if (m_takes_focus_requests) {
            if (std::optional<std::filesystem::path> asked = hub.take_pending_focus()) {
                // A path the index does not hold changes neither the tree nor the view.
                if (const MemoryFile* file = hub.index()->file(*asked)) {
                    auto change = reduced_motion ? ui::motion::Change::Instant : ui::motion::Change::Animated;
                    // Both levels have to open, since an open scope stays hidden under a closed
                    // agent. A key without a scope stands for the agent's own group.
                    m_expansions.set(TreeKey { file->agent, std::nullopt }, true, change);
                    m_expansions.set(TreeKey { file->agent, file->scope }, true, change);
                    set_view(View { View::File { *asked, file->agent } }, now);
                }
            }
        }
        // The search field exists only after the first render; until then the search is empty.
        std::string search = m_search ? search_key(m_search->read(cx).text()) : std::string();
        const bool moving = m_expansions.advance(std::chrono::duration<float>(dt).count());
        expanding = moving;
        const View::File* open = m_view.file();
        // Holds what the rows depend on apart from time and expansions. While it equals the key of
        // the last build, the rows are reused. Moving expansions force a rebuild on their own, and
        // row_click clears the stored key for the rest.
        BuiltFor key { hub.generation(), std::move(search), filter,
            open ? std::optional(open->path) : std::nullopt };
        if (moving || !m_built_for || !(*m_built_for == key)) {
            RowInputs inputs;
            inputs.index = hub.index().get();
            inputs.expansions = &m_expansions;
            inputs.filter = filter;
            // Read here because key is moved into m_built_for at the end of this block.
            inputs.search = key.search;
            inputs.open_file = open;
            inputs.fresh = [&](const std::filesystem::path& path) { return fresh(path, now); };
            inputs.now = std::chrono::system_clock::now();
            // Makes a new vector and does not edit the old one, which the list callback of an
            // earlier render may still hold.
            m_rows = std::make_shared<const std::vector<Row>>(build_rows(inputs));
            m_rows_built_at = now;
            m_built_for = std::move(key);
            rebuilt = true;
        }
    }
    bool redraw = rebuilt;
    bool moving = expanding;
    // With reduced motion neither the fade nor the pulse causes a redraw, which leaves only
    // rebuilt rows.
    if (!reduced_motion) {
        const bool fading = now - m_view_shown_at < VIEW_FADE;
        // The rows' ages were taken when they were built: they have grown since.
        const gui::Instant since = now - m_rows_built_at;
        // A row built with an age of 50 s counts as 62 s twelve seconds later and stops pulsing,
        // though its stored age is still 50 s.
        const bool fresh_rows = std::ranges::any_of(
            *m_rows, [&](const Row& row) { return row.fresh && *row.fresh + since < PULSE_FOR; });
        // A fade redraws on every tick, while a pulse waits until 33 ms have passed since tick
        // last asked for a redraw. With ticks 8 ms apart that is every fifth one, at 40 ms.
        redraw = redraw || fading || (fresh_rows && now - m_last_notify >= PULSE_REDRAW);
        // Fresh rows count as moving even on ticks that skip the redraw, or no later tick would
        // come to draw the next pulse.
        moving = moving || fading || fresh_rows;
    }
    if (redraw) {
        m_last_notify = now;
        cx.notify();
    }
    return moving;
}

void MemoryBody::row_click(size_t row_index, Cx& cx)
{
    // The list was drawn earlier and m_rows may have become shorter since, so the index is checked
    // before use.
    if (row_index >= m_rows->size())
        return;
    const Row& row = (*m_rows)[row_index];
    if (const Row::File* file = std::get_if<Row::File>(&row.kind)) {
        set_view(View { View::File { file->path, file->agent } }, cx.now());
    } else {
        const Row::Group& group = std::get<Row::Group>(row.kind);
        // The state of a group nobody has touched, which toggle needs in order to flip what is
        // shown: an agent group starts open when the filter leaves one agent, and a scope group
        // starts closed.
        const bool open_by_default = !group.key.scope && single_agent(*index(), filter);
        ui::motion::press("memory-tree");
        m_expansions.toggle(group.key, open_by_default,
            reduced_motion ? ui::motion::Change::Instant : ui::motion::Change::Animated);
        // Expansions are not part of the key. Without this reset, an instant toggle with nothing
        // left to animate could leave the old rows in place.
        m_built_for.reset();
    }
    cx.notify();
}

// Looks the session up by id across all projects, makes it the peek target and then opens the plan
// window. Each failure ends as a notice in the status line.
void MemoryBody::open_session(std::string_view session_id, gui::Window& window, Cx& cx)
{
    const plan_view::sessions::SessionEntry* found = nullptr;
    if (m_services.sessions) {
        for (const auto& project : m_services.sessions->index()->projects) {
            auto match = std::ranges::find_if(
                project.sessions, [&](const auto& session) { return *session.id == session_id; });
            if (match != project.sessions.end()) {
                found = &*match;
                break;
            }
        }
    }
    // This also covers a missing sessions service, so the code below can use it without another
    // check.
    if (!found) {
        set_notice("That session is not in the last 30 days.", cx.now());
        return;
    }
    // The target is set before the window opens, so it is already in place when the plan is shown.
    m_services.sessions->peek(plan_view::peek::PeekTarget { found->path, found->agent });
    // A missing callback becomes an error value, so it is reported the same way as a window that
    // failed to open.
    Result<void> shown = m_services.show_plan ? m_services.show_plan(window, cx, standalone)
                                              : Result<void>(Error("the plan window cannot open from here"));
    if (!shown)
        set_notice("PLAN COULD NOT OPEN: " + shown.error().text(), cx.now());
}

// Builds the chips anew from the index on each render. A click only stores the filter; as the
// filter is part of the key in tick, the tree follows on the next tick.
gui::Div MemoryBody::render_controls(const MemoryIndex& index, Cx& cx)
{
    gui::Div row = gui::div()
                       .id("memory-controls")
                       .w_full()
                       .h(px(44))
                       .flex_none()
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(px(4))
                       .p_x(px(12))
                       .border_b(px(1))
                       .border_color(rgb(palette::RULE));
    for (const Chip& chip : filter_chips(index)) {
        const bool selected = filter == chip.filter;
        gui::Div element = gui::div()
                               .id("memory-filter-" + chip.label)
                               .role(gui::Role::Button)
                               .flex_none()
                               .h(px(28))
                               .flex()
                               .flex_row()
                               .items_center()
                               .gap(px(6))
                               .p_x(px(9))
                               .rounded(px(6))
                               .border_1()
                               .cursor_pointer()
                               .tooltip(gui::kit::tooltip(gui::SharedString(
                                   chip.label + ": " + counted(chip.count, "file", "files"))));
        // An unselected chip keeps its border but draws it transparent, so selecting one does not
        // change its size or shift its neighbours.
        if (selected)
            element.bg(rgba(palette::ACCENT_SELECTED_FILL)).border_color(rgba(palette::ACCENT_SELECTED_EDGE));
        else
            element.border_color(gui::TRANSPARENT_BLACK).hover([](gui::Style& s) {
                s.bg(rgba(palette::WASH));
            });
        // Only a filter for a single agent has a mark to show; ALL and OTHERS show their label as
        // text.
        if (chip.filter.kind == AgentFilter::Kind::Agent) {
            Look look = agent_look(chip.filter.agent);
            element.child(mark(look.mark, look.tint, 14));
        } else {
            element.child(line(gui::SharedString(chip.label), SMALL, palette::TEXT_SECONDARY));
        }
        element.child(line(gui::SharedString(std::to_string(chip.count)), SMALL, palette::TEXT_MUTED)
                          .font_family("Menlo"));
        // The handler copies the filter, because the chip list is gone once this function returns.
        element.on_mouse_up(gui::MouseButton::Left,
            cx.listener(
                [choice = chip.filter](MemoryBody& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                    ui::motion::press("memory-filter");
                    self.filter = choice;
                    vcx.notify();
                }));
        row.child(std::move(element));
    }
    return row;
}

// Dereferences m_search, so render has to create the search field before calling this.
gui::Div MemoryBody::render_sidebar(Cx& cx)
{
    auto entry = [&](std::string_view id, std::string_view mark_path, std::string_view label, View target,
                     bool selected) {
        gui::Div element = gui::div()
                               .id(std::string(id))
                               .role(gui::Role::Button)
                               .w_full()
                               .h(px(30))
                               .flex_none()
                               .flex()
                               .flex_row()
                               .items_center()
                               .gap(px(8))
                               .p_x(px(10))
                               .rounded(px(6))
                               .cursor_pointer()
                               .hover([](gui::Style& s) { s.bg(rgba(palette::WASH)); });
        if (selected)
            element.bg(rgba(palette::ACCENT_SELECTED_FILL));
        element.child(mark(mark_path, selected ? palette::ACCENT : palette::TEXT_SECONDARY, 14))
            .child(line(gui::SharedString::from_static(label), LABEL,
                selected ? palette::TEXT : palette::TEXT_SECONDARY));
        // The target is captured by value, since the arguments of entry are gone by the time of a
        // click.
        element.on_mouse_up(gui::MouseButton::Left,
            cx.listener([target](MemoryBody& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                self.set_view(target, vcx.now());
                vcx.notify();
            }));
        return element;
    };

    // The zero basis and minimum height let this box take the height left over and shrink below
    // its content, so the list scrolls inside it and does not stretch the sidebar.
    gui::Div tree_box = gui::div().flex_1().flex_basis(px(0)).min_h_0().flex().flex_col();
    if (m_rows->empty()) {
        tree_box.child(gui::div()
                           .p_x(px(12))
                           .p_y(px(8))
                           .text_size(px(SMALL))
                           .text_color(rgb(palette::TEXT_MUTED))
                           .child(gui::SharedString("Nothing matches.")));
    } else {
        const float t = seconds(cx.now());
        const auto since = std::chrono::duration_cast<Age>(cx.now() - m_rows_built_at);
        // The list calls this later for the range of rows it needs, so everything is captured by
        // value. The shared pointer keeps these rows alive even after tick installs new ones, and
        // the weak handle does not keep the body alive.
        auto build_rows = [rows = m_rows, reduced = reduced_motion, t, since, weak = cx.weak_entity()](
                              gui::Range range, gui::Window&, gui::App&) {
            std::vector<gui::AnyElement> built;
            built.reserve(range.size());
            for (size_t index = range.start; index < range.end && index < rows->size(); ++index) {
                // A copy, because the age is adjusted below and the shared rows are const.
                Row shown = (*rows)[index];
                // Brings the age up to the time of this render: a row built at 10 s and rendered 5
                // s later counts as 15 s. At FRESH_FOR the mark goes without waiting for a
                // rebuild.
                if (shown.fresh) {
                    *shown.fresh += since;
                    if (*shown.fresh >= hub::FRESH_FOR)
                        shown.fresh.reset();
                }
                gui::Div row = tree_row(index, shown, reduced, t);
                // The result of the update is dropped on purpose: a click that arrives after the
                // body is gone has nothing to act on.
                row.on_mouse_up(gui::MouseButton::Left,
                    [weak, index](const gui::MouseUpEvent&, gui::Window&, gui::App& app) {
                        (void)weak.update(
                            app, [&](MemoryBody& self, Cx& vcx) { self.row_click(index, vcx); });
                    });
                built.push_back(std::move(row));
            }
            return built;
        };
        tree_box.child(gui::uniform_list("memory-tree", m_rows->size(), std::move(build_rows))
                           .track_scroll(m_tree_scroll)
                           .flex_1()
                           .min_h_0()
                           .w_full());
    }

    const bool loads = std::holds_alternative<View::LoadsHere>(m_view.value);
    return onboarding::anchors::tour_anchor(
        gui::div()
            .id("memory-sidebar")
            .w(px(300))
            .flex_none()
            .h_full()
            .flex()
            .flex_col()
            .gap(px(6))
            .p(px(8))
            .border_r(px(1))
            .border_color(rgb(palette::RULE))
            .child(entry("memory-about-you", "activity/memory-user.svg", "About you",
                View { View::AboutYou {} }, std::holds_alternative<View::AboutYou>(m_view.value)))
            .child(entry("memory-loads-here", "activity/plan-folder-open.svg", "What loads here",
                View { View::LoadsHere {} }, loads))
            .child(gui::kit::text_input(*m_search).id("memory-search").h(px(30)).flex_none())
            .child(std::move(tree_box)),
        "memory.sources");
}

// A notice takes over the line until NOTICE_FOR has passed since it was set, and then the counts
// return. The shared pointer is passed, not just the index, because its identity tells whether the
// cached counts still apply.
gui::Div MemoryBody::render_status(const scan::SharedIndex& held, gui::Instant now)
{
    const MemoryIndex& index = *held;
    std::string text;
    if (notice && now - notice->second < NOTICE_FOR) {
        text = notice->first;
    } else {
        // Counting projects lowercases every path: once per index, not once per frame.
        if (m_status_counts.first != held || m_status_counts.second.empty()) {
            // Keeping the pointer also keeps that index alive, so a newer index cannot get the
            // same address and be mistaken for it.
            m_status_counts.first = held;
            m_status_counts.second = counted(index.files.size(), "file", "files") + " · "
                + counted(index.agents().size(), "agent", "agents") + " · "
                + counted(project_count(index), "project", "projects") + " · read-only, rescanned every 3 s";
        }
        text = m_status_counts.second;
    }
    return std::move(gui::div()
                         .id("memory-status")
                         .w_full()
                         .h(px(26))
                         .flex_none()
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(14))
                         .p_x(px(12))
                         .border_t(px(1))
                         .border_color(rgb(palette::RULE))
                         .font_family("Menlo")
                         .text_size(px(SMALL))
                         .text_color(rgb(palette::TEXT_SECONDARY))
                         .child(mark("activity/plan-eye.svg", palette::TEXT_MUTED, 12))
                         .child(gui::div().min_w_0().truncate().child(gui::SharedString(std::move(text)))));
}

gui::AnyElement MemoryBody::render(gui::Window& window, Cx& cx)
{
    auto span = frame_trace::span("memory.body");
    // Created on the first render because it needs the window, then kept so that typed text lasts
    // from frame to frame.
    if (!m_search) {
        m_search = cx.new_entity<gui::kit::InputState>([&](gui::Context<gui::kit::InputState>& icx) {
            return gui::kit::InputState::single_line(window, icx)
                .placeholder(gui::SharedString::from_static(SEARCH_PLACEHOLDER));
        });
    }
    // Copying the shared pointer keeps one index alive for the whole render and gives the reader,
    // the chips and the status line the same data.
    const scan::SharedIndex held = index();
    const MemoryIndex& shown = *held;
    gui::Div body
        = gui::div().id("memory-body").flex_1().flex_basis(px(0)).min_h_0().w_full().flex().flex_row();
    // The reader scrolls; the tour points at the frame it scrolls in, which stays put.
    gui::Div reader
        = gui::div().id("memory-reader-frame").flex_1().flex_basis(px(0)).min_w_0().h_full().flex();
    reader.child(render_main(held, cx));
    body.child(render_sidebar(cx))
        .child(onboarding::anchors::tour_anchor(std::move(reader), "memory.content"));
    return gui::div()
        .id("memory-contents")
        .size_full()
        .flex()
        .flex_col()
        .text_color(rgb(palette::TEXT))
        .child(render_controls(shown, cx))
        .child(std::move(body))
        .child(render_status(held, cx.now()));
}

// Fills in the sessions service from the registry unless one is already set, with a predicate that
// accepts any offer. Call it before building a MemoryBody from these services, since the
// constructor takes the sessions lease.
void find_sessions(BodyServices& services, const registry::Registry& registry)
{
    if (!services.sessions)
        if (const auto* offer = registry.find<sessions::SessionsOffer>([](const auto&) { return true; }))
            services.sessions = offer->shared();
    // The hub is given the result either way, so it gets an empty handle when no offer was found.
    if (services.memory)
        services.memory->set_sessions(services.sessions);
}

} // namespace memory_view::window
