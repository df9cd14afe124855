// The plan hub: the UI thread's coordinator of everything the plan views show. It owns the live tracker of
// each agent, the peek of one chosen session, the selection of the plan window's centre, and the plan
// workers, which read only while a `Lease` is held. Every plan-aware view calls `pump` from its own tick;
// nothing here blocks.
#pragma once

#include "agents/live_diff/hub.hpp"
#include "agents/plan_view/codex_reader.hpp"
#include "agents/plan_view/myrd_reader.hpp"
#include "agents/plan_view/peek.hpp"
#include "agents/plan_view/sessions_worker.hpp"
#include "plan_view/files.hpp"
#include "plan_view/model_tracker.hpp"
#include "plan_view/phase_evidence.hpp"
#include "platform/lease.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace plan_view::hub {

using live_diff::transcript::SharedText;
using model::AgentKind;
using model::PlanTracker;

using Lease = platform::Lease;

enum class SourcePick : uint8_t { Auto = 0, Claude = 1, Codex = 2, Myrd = 3 };

/// What the plan window's centre shows.
struct Selection {
    struct Live {
        bool operator==(const Live&) const = default;
    };
    struct Run {
        size_t index = 0;
        bool operator==(const Run&) const = default;
    };
    struct Plan {
        std::filesystem::path path;
        bool operator==(const Plan&) const = default;
    };
    struct SessionPlan {
        bool operator==(const SessionPlan&) const = default;
    };
    struct Phases {
        std::filesystem::path path;
        bool operator==(const Phases&) const = default;
    };
    std::variant<Live, Run, Plan, SessionPlan, Phases> value;
    bool operator==(const Selection&) const = default;
};

/// A session opened for a look without following it.
struct Peek {
    PlanTracker tracker;
    std::filesystem::path path;
    AgentKind agent = AgentKind::Claude;
    std::optional<SharedText> error;
    /// Until the first data or failure arrives.
    bool loading = true;
};

/// A requested plan document.
struct DocumentState {
    struct Loading {
        std::filesystem::path path;
        bool operator==(const Loading&) const = default;
    };
    struct Loaded {
        std::shared_ptr<const files::Document> document;
        /// The same reading: a document read again is a new one.
        bool operator==(const Loaded&) const = default;
    };
    struct Failed {
        std::filesystem::path path;
        SharedText message;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Loading, Loaded, Failed> value;

    bool operator==(const DocumentState&) const = default;

    const std::filesystem::path& path() const;
    template <typename T> const T* get() const { return std::get_if<T>(&value); }
};

using CodexEnds = worker::Ends<codex::CodexCommand, codex::CodexReport>;
using MyrdEnds = worker::Ends<myrd::MyrdCommand, myrd::MyrdReport>;
using FilesEnds = worker::Ends<files::FilesCommand, files::FilesReport>;
using SessionsEnds = worker::Ends<sessions::SessionsCommand, sessions::SharedIndex>;
using PeekEnds = worker::Ends<peek::PeekCommand, peek::PeekReport>;
using PhasesEnds = worker::Ends<phase_evidence::PhasesCommand, phase_evidence::SharedState>;

/// How the hub starts its workers; each gives none when its worker cannot start (or, for the readers, when
/// the agent's home folder is unknown).
struct Workers {
    std::function<std::optional<CodexEnds>()> codex;
    std::function<std::optional<MyrdEnds>()> myrd;
    std::function<std::optional<FilesEnds>(files::Roots)> files;
    std::function<std::optional<SessionsEnds>()> sessions;
    std::function<std::optional<PeekEnds>()> peek;
    std::function<std::optional<PhasesEnds>()> phases;

    /// The real threads.
    static Workers threads();
};

class PlanHub {
public:
    PlanHub(std::shared_ptr<live_diff::hub::SessionHub> session_hub, Workers workers);
    PlanHub(const PlanHub&) = delete;
    PlanHub& operator=(const PlanHub&) = delete;

    Lease lease() const { return Lease(m_watchers); }

    /// Moves everything that arrived into the hub. Never blocks.
    void pump();
    void select(Selection selection);
    void peek(std::optional<peek::PeekTarget> target);
    void follow_latest();
    void follow_peeked();
    void open_document(std::optional<std::filesystem::path> path);
    bool is_followed(const std::filesystem::path& path) const;
    /// The phase count of the current document when it is `path`, else 0.
    uint64_t phase_count(const std::filesystem::path& path) const;
    void ensure_files_worker();
    /// The plan window's source buttons.
    void set_source(SourcePick source);

    /// The tracker the live plan shows.
    const PlanTracker& live_tracker() const;
    const PlanTracker& tracker(AgentKind agent) const { return m_trackers[size_t(agent)]; }
    const std::optional<Peek>& peeked() const { return m_peek; }
    const Selection& selection() const { return m_selection; }
    SourcePick source() const { return m_source; }
    bool pinned() const { return m_pinned; }
    bool watched() const { return m_watched; }
    bool phases_watched() const { return m_phases_watched; }
    const sessions::SharedIndex& index() const { return m_index; }
    const std::vector<files::PlanFile>& plan_files() const { return m_plan_files; }
    const std::optional<DocumentState>& document() const { return m_document; }
    const std::optional<phase_evidence::PlanRequest>& phase_request() const { return m_phase_request; }
    const phase_evidence::SharedState& phases() const { return m_phases; }
    const std::optional<std::filesystem::path>& followed_claude() const { return m_followed_claude; }
    const std::optional<std::filesystem::path>& followed_codex() const { return m_followed_codex; }
    const std::optional<std::string>& followed_myrd() const { return m_followed_myrd; }
    uint64_t revision() const { return m_revision; }
    /// For the plan window's re-check action.
    void refresh_phases();

private:
    void pump_claude();
    void apply_watch();
    void pump_codex();
    void pump_myrd();
    void pump_files();
    void pump_index();
    void pump_phases();
    void pump_peek();
    void send_myrd_plan_roots();

    std::shared_ptr<live_diff::hub::SessionHub> m_session_hub;
    Workers m_workers;
    std::array<PlanTracker, 3> m_trackers { PlanTracker(AgentKind::Claude), PlanTracker(AgentKind::Codex),
        PlanTracker(AgentKind::Myrd) };
    std::optional<Peek> m_peek;
    Selection m_selection { Selection::Live {} };
    SourcePick m_source = SourcePick::Auto;
    bool m_pinned = false;
    std::shared_ptr<live_diff::hub::SubscriberQueue> m_events;
    std::shared_ptr<size_t> m_watchers = std::make_shared<size_t>(0);
    bool m_watched = false;
    bool m_phases_watched = false;
    std::optional<CodexEnds> m_codex_reader;
    std::optional<MyrdEnds> m_myrd_reader;
    std::optional<FilesEnds> m_files_worker;
    std::optional<SessionsEnds> m_sessions_worker;
    std::optional<PeekEnds> m_peek_worker;
    std::optional<PhasesEnds> m_phases_worker;
    std::optional<std::filesystem::path> m_followed_claude;
    std::optional<std::filesystem::path> m_followed_codex;
    std::optional<std::string> m_followed_myrd;
    std::optional<SharedText> m_codex_title;
    sessions::SharedIndex m_index = std::make_shared<const sessions::SessionIndex>();
    std::vector<std::filesystem::path> m_myrd_roots;
    std::vector<files::PlanFile> m_plan_files;
    std::optional<DocumentState> m_document;
    std::optional<std::pair<std::filesystem::path, uint64_t>> m_phase_count_cache;
    std::optional<phase_evidence::PlanRequest> m_phase_request;
    phase_evidence::SharedState m_phases;
    uint64_t m_revision = 0;
};

/// The UI thread's hub, created on first use over the thread's session hub; it lives until the thread ends.
std::shared_ptr<PlanHub> shared();

} // namespace plan_view::hub
