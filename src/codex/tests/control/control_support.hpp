// What the task-control tests share: a runtime that records what it is sent and replays what a test
// queues, a host that records what it is asked to do, and a control object wired to both.
#pragma once

#include "codex/control/control.hpp"

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace codex::test {

struct FakePort final : control::RuntimePort {
    Queued send(runtime::CodexRuntimeCommand command) override;
    void drain(std::vector<runtime::CodexRuntimeEvent>& into) override;

    std::vector<runtime::CodexRuntimeCommand> sent;
    std::deque<runtime::CodexRuntimeEvent> queued;
    /// Refuses every command but the mirror directives, as a full queue does.
    bool full = false;
};

/// "StartTurn", "DetachThread", ...: the names of the commands sent, in order.
std::vector<std::string> command_names(const std::vector<runtime::CodexRuntimeCommand>& commands);

struct RecordingHost final : control::ControlHost {
    void repaint() override { ++repaints; }
    void sync_transcript() override { ++transcript_syncs; }
    void transcript_jump_to_end() override { ++jumps_to_end; }
    void transcript_jump_to(const std::string& key) override { jumps.push_back(key); }
    void chime(const control::NotificationCue& cue) override { chimes.push_back(cue); }
    void observe(const control::ConversationCue& cue) override { cues.push_back(cue); }
    void open_collaboration_popup() override { ++popups; }
    void copy_text(const std::string& text) override { copied.push_back(text); }
    bool measuring() override { return measuring_run; }

    int repaints = 0;
    int transcript_syncs = 0;
    int jumps_to_end = 0;
    int popups = 0;
    bool measuring_run = false;
    std::vector<std::string> jumps;
    std::vector<control::NotificationCue> chimes;
    std::vector<control::ConversationCue> cues;
    std::vector<std::string> copied;
};

/// A control object over fake runtimes (the remote one only with a profile), initialised and Ready.
struct ControlRig {
    explicit ControlRig(bool with_remote = false, settings::CodexClientSettings base = {});

    /// Queues an event of the current generation on the local (or remote) runtime and drains.
    template <typename Payload> void deliver(Payload payload, bool remote = false)
    {
        std::vector<runtime::CodexRuntimeEvent> events;
        events.emplace_back(1, std::move(payload));
        deliver_all(std::move(events), remote);
    }
    void deliver_all(std::vector<runtime::CodexRuntimeEvent> events, bool remote = false);
    /// A known, controlled task on the selected server.
    void control_task(const std::string& thread_id);
    /// Puts this peer in a room; `held` lists the tasks whose lease it holds.
    void join_room(const std::vector<control::LeaseKey>& held = {});

    RecordingHost host;
    FakePort* local = nullptr;
    FakePort* remote = nullptr;
    uint64_t now_ms = 1'000'000;
    collaboration::state::CollaborationState room;
    std::vector<collaboration::runtime::CollaborationCommand> room_commands;
    bool room_accepts = true;
    /// Every runtime made, kept after control drops it so that a test can read what it was sent.
    std::vector<std::unique_ptr<FakePort>> ports;
    std::unique_ptr<control::TaskControl> control;
};

} // namespace codex::test
