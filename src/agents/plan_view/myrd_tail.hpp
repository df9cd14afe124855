// Follows one MYRDcode session and its direct child sessions in MYRDcode's database, and turns what
// changed since the last call into session events. Belongs to the thread that made it.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "agents/plan_view/model.hpp"
#include "agents/plan_view/myrd.hpp"
#include "platform/time.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plan_view::myrd {

using live_diff::transcript::SessionEvent;

/// What the tail keeps of a message for the parts that follow it.
struct MessageMeta {
    std::optional<TokenUsage> usage;
    std::optional<std::string> model;
    int64_t created = 0;
    bool user_prompt = false;
    bool assistant = false;
};

/// A part's progress: a tool part whose start was reported waits for its end.
enum class Seen : uint8_t { Open = 0, Done = 1 };

class MyrdTail {
public:
    /// Runs no query and opens nothing yet.
    MyrdTail(std::filesystem::path home, std::string session_id);

    /// The followed session's identity with its branch, and remembers the row; none when the database or
    /// the session cannot be read.
    std::optional<model::SessionInfo> info();
    /// The events of everything new since the last call; the first call gives the whole session so far.
    /// Empty when nothing is new or the database cannot be read (the next call tries again).
    std::vector<SessionEvent> read_new();
    /// The stamp of an event at `time_ms` of the session (`child` false) or of a child session.
    live_diff::transcript::Stamp stamp(int64_t time_ms, bool child) const;

    const std::string& id() const { return m_id; }
    /// When a call last produced events (the creation when none has).
    platform::time::Instant last_events() const { return m_last_events; }

private:
    /// What the queries of one call returned.
    struct Changes {
        std::optional<MyrdSession> session;
        std::vector<std::string> ids;
        std::vector<MessageRow> messages;
        std::vector<PartRow> parts;
    };

    bool ensure_connection();
    Result<Changes> query_changes(bool children_due);
    void translate(const PartRow& part, std::vector<SessionEvent>& events);
    void translate_tool(const PartRow& part, const MessageMeta& meta, bool child, Seen* seen,
        std::vector<SessionEvent>& events);
    void attach_usage(std::vector<SessionEvent>& events, size_t first);
    SessionEvent activity(const PartRow& part, const MessageMeta& meta, bool child, int64_t time,
        live_diff::transcript::ActivityKind kind) const;

    std::filesystem::path m_home;
    std::vector<std::string> m_session_ids;
    std::optional<std::string> m_branch;
    std::optional<std::pair<std::string, TokenUsage>> m_pending_usage;
    platform::time::Instant m_last_events;
    std::optional<platform::time::Instant> m_children_checked;
    std::optional<MyrdSession> m_session;
    std::optional<Connection> m_connection;
    std::string m_id;
    std::unordered_map<std::string, MessageMeta> m_messages;
    std::unordered_map<std::string, Seen> m_seen;
    std::unordered_set<std::string> m_reported;
    int64_t m_message_mark = 0;
    int64_t m_part_mark = 0;
};

} // namespace plan_view::myrd
