// The project, session and plan tree of the last 30 days, as the plan window's sidebar and the brain
// window's plan panel show it: which rows are visible, in which order, how deep, with which labels, marks
// and opening progress, and how one row is drawn. Expansion state belongs to the view; this only reads it.
// UI thread only.
#pragma once

#include "agents/plan_view/sessions.hpp"
#include "gui/core/element_id.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "plan_view/files.hpp"
#include "plan_view/view.hpp"
#include "ui/motion.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace plan_view::tree {

using model::AgentKind;
using Text = gui::SharedString;

/// A node's identity, the key of the view's expansion set.
struct TreeKey {
    struct Project {
        Text key;
        bool operator==(const Project&) const = default;
    };
    struct Session {
        std::filesystem::path path;
        bool operator==(const Session&) const = default;
    };
    struct Plan {
        std::filesystem::path path;
        bool operator==(const Plan&) const = default;
    };
    struct Run {
        size_t index = 0;
        bool operator==(const Run&) const = default;
    };
    /// "Plans without a session".
    struct Orphans {
        bool operator==(const Orphans&) const = default;
    };
    std::variant<Project, Session, Plan, Run, Orphans> value;

    bool operator==(const TreeKey&) const = default;
    template <typename T> const T* get() const { return std::get_if<T>(&value); }
};

struct ProjectRow {
    Text name;
    Text path;
    bool live = false;
    /// One of its sessions was written within the live window.
    bool stirring = false;
    size_t count = 0;
    bool operator==(const ProjectRow&) const = default;
};
struct SessionRow {
    AgentKind agent = AgentKind::Claude;
    Text title;
    std::optional<Text> branch;
    Text age;
    bool live = false;
    /// Written within the live window. A followed session stays live after it went quiet, but its dot
    /// stands still then: a session that does nothing draws nothing.
    bool stirring = false;
    bool followed = false;
    bool peeked = false;
    bool hidden = false;
    bool archived = false;
    size_t count = 0;
    bool operator==(const SessionRow&) const = default;
};
struct PlanRow {
    AgentKind agent = AgentKind::Claude;
    Text title;
    Text age;
    bool selected = false;
    bool operator==(const PlanRow&) const = default;
};
struct RunRow {
    Text label;
    size_t done_count = 0;
    size_t steps_total = 0;
    bool all_done = false;
    bool selected = false;
    bool operator==(const RunRow&) const = default;
};
struct OrphansRow {
    size_t count = 0;
    bool operator==(const OrphansRow&) const = default;
};

struct TreeRow {
    TreeKey key;
    std::variant<ProjectRow, SessionRow, PlanRow, RunRow, OrphansRow> kind;
    uint8_t depth = 0;
    bool expandable = false;
    /// The row's own opening progress; 0 for rows that cannot open.
    float open = 0;
    /// How far its parents are open; 1 at the top.
    float visible = 1;

    template <typename T> const T* get() const { return std::get_if<T>(&kind); }
    /// The agent of a session row.
    std::optional<AgentKind> agent() const;
    /// A project or session row that shows a live session.
    bool live() const;
    /// A live row whose dot pulses: its session was written within the live window.
    bool stirring() const;
    bool operator==(const TreeRow&) const = default;
};

using Expansions = ui::motion::Expansions<TreeKey>;

struct TreeInputs {
    const sessions::SessionIndex& index;
    std::span<const files::PlanFile> plans;
    std::span<const view::RunView> runs;
    std::string_view filter;
    /// The session the shown agent's reader follows.
    std::optional<std::filesystem::path> followed;
    std::optional<std::filesystem::path> peeked;
    std::optional<std::filesystem::path> selected_path;
    std::optional<size_t> selected_run;
    std::chrono::system_clock::time_point now;
    bool show_hidden = false;
};

/// The visible rows, in display order.
std::vector<TreeRow> build_rows(const TreeInputs& inputs, const Expansions& expansions);
/// Whether the row with `key` is among `rows` and fully open.
bool default_open(std::span<const TreeRow> rows, const TreeKey& key);
/// The row's tooltip; none for plan, run and group rows.
std::optional<std::string> row_hint(const TreeRow& row);
/// Whether a plan file belongs to a session.
bool session_plans(const sessions::SessionEntry& session, const files::PlanFile& plan);
/// One row, 28 px high; `id` is ("plan-tree-row", position).
gui::Div row_element(gui::ElementId id, const TreeRow& row, bool reduce_motion, float time);

} // namespace plan_view::tree
