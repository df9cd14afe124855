// The phases view of the plan window: what each phase of a plan document has become (not started, in
// progress, a pull request open, merged, shipped), with the sessions, branches, pull requests, commits and
// files that show it and the agent time still needed. `build` turns the phase evidence worker's state into
// display texts, colours, icons and counts; the drawing reads only that model. UI thread only.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/element_id.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "plan_view/phase_evidence.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace plan_view::phases_view {

/// A merged pull request's colour.
inline constexpr uint32_t MERGED = 0xb69cff;

using Text = gui::SharedString;
using model::AgentKind;
using phase_evidence::PhaseStatus;
using phase_evidence::PullState;

/// One chip of the summary's sources row.
struct SourceMark {
    Text label;
    Text hint;
    std::string_view id;
    std::string_view icon;
    uint32_t colour = 0;
};

/// The summary's estimate line.
struct EtaLine {
    Text label;
    Text hint;
    std::string_view icon;
    uint32_t colour = 0;
    /// 0 low, 1 medium, 2 high; none when the line carries no estimate.
    std::optional<uint8_t> confidence;
};

struct PullChip {
    Text hint;
    /// Only an "https://" address.
    std::optional<Text> url;
    uint32_t number = 0;
    PullState state = PullState::Open;
};

/// One line of what was coded for a phase.
struct CodedLine {
    /// A pull request or branch.
    struct Work {
        Text label;
        Text meta;
        std::string_view icon;
        uint32_t colour = 0;
        /// Matched by its title rather than by name.
        bool inferred = false;
    };
    struct Commit {
        Text sha;
        Text subject;
    };
    struct File {
        Text path;
        uint64_t added = 0;
        uint64_t removed = 0;
        /// Its size relative to the first file.
        float share = 0;
    };
    struct Session {
        std::filesystem::path key;
        Text label;
        Text time;
        bool live = false;
        AgentKind agent = AgentKind::Claude;
    };
    /// A line quoted from the phase's own text.
    struct Body {
        Text text;
    };
    struct Note {
        Text text;
    };
    /// The worker still measures the work item.
    struct Loading { };
    std::variant<Work, Commit, File, Session, Body, Note, Loading> value;

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
};

struct PhaseRow {
    /// Lines added and removed by the phase's work items.
    std::optional<std::pair<uint64_t, uint64_t>> changes;
    std::vector<PullChip> pulls;
    std::vector<CodedLine> lines;
    Text number;
    Text label;
    Text title;
    /// Spent agent time, or an estimate for a phase not started; may be empty.
    Text time;
    Text time_hint;
    /// One of its sessions is live.
    bool live = false;
    /// Not started: `time` is an estimate.
    bool estimated = false;
    PhaseStatus status = PhaseStatus::NotStarted;
};

struct PhasesModel {
    std::filesystem::path plan;
    std::vector<PhaseRow> rows;
    std::vector<SourceMark> sources;
    EtaLine eta;
    /// "phases", "milestones", "PRs", …
    Text noun;
    /// Why git was not read.
    std::optional<Text> notice;
    size_t done = 0;
    size_t total = 0;
    /// Shipped, Merged, Pull request open, In progress, Not started.
    std::array<size_t, 5> counts {};
    bool checking = false;
};

/// The look of a phase status.
struct StatusLook {
    std::string_view label;
    std::string_view icon;
    uint32_t colour;
};
StatusLook status_look(PhaseStatus status);

PhasesModel build(const phase_evidence::PhasesState& state);
/// "1 file", "1,234 files".
std::string plural(uint64_t n, std::string_view word);
/// A rounded duration: "<1m", "59m", "1h 05m", "10h".
std::string span_label(int64_t ms);
/// "1,234,567".
std::string grouped(uint64_t n);
/// The tooltip of a started phase's time.
std::string time_hint(const phase_evidence::PhaseEvidence& evidence);
/// What was coded for one phase.
std::vector<CodedLine> coded_lines(
    const phase_evidence::PhaseEvidence& evidence, std::string_view body, bool checking);

/// What the view's clicks ask of the window.
struct PhaseAction {
    struct Toggle {
        size_t row = 0;
    };
    struct OpenUrl {
        std::string url;
    };
    struct Peek {
        std::filesystem::path key;
        AgentKind agent = AgentKind::Claude;
    };
    struct Refresh { };
    struct ShowText { };
    std::variant<Toggle, OpenUrl, Peek, Refresh, ShowText> value;
};
/// Carries a click's action to the window; shared by the handlers of one frame.
using ActionSink = std::shared_ptr<const std::function<void(const PhaseAction&, gui::Window&, gui::App&)>>;

/// An open (or closing) phase row.
struct PhaseExpansion {
    size_t row = 0;
    bool open = false;
    float progress = 0;
};

/// What the window hands the view each frame.
struct PhasesFrame {
    std::optional<size_t> cursor;
    /// Seconds since the window opened.
    float clock = 0;
    bool reduce_motion = false;
    Text title;
    std::span<const PhaseExpansion> expansions;
    /// Seconds since the shown document last changed.
    float since = 0;
};

/// The centre of the plan window for a plan's phases; a skeleton until the first model.
gui::Div render(const std::optional<PhasesModel>& model, const PhasesFrame& frame, const ActionSink& act);
/// The chip that switches between a plan's text and its phases; the caller attaches its click.
gui::Div toggle_chip(Text text, bool active);
/// A row that shows `hint` as its tooltip and accessible label.
gui::Div hinted(gui::ElementId id, Text hint);
gui::Div phase_row(const PhaseRow& row, size_t index, const PhasesFrame& frame, const ActionSink& act);
gui::Div pull_chip(const PullChip& chip, size_t index, const ActionSink& act);
gui::Div coded_line(
    size_t row, size_t index, const CodedLine& line, bool reduced_motion, float clock, const ActionSink& act);
gui::Div changed_counts(uint64_t added, uint64_t removed);
/// A growing one-line text cut with an ellipsis.
gui::Div clipped(Text text, uint32_t colour);

} // namespace plan_view::phases_view
