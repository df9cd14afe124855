// The canvas view's side of the agents' endpoint: the access settings, the server and its restarts, and
// the dispatch of every tool call on the UI thread, with the queues that hold edits back while the user
// drags. What only the view can do (apply an edit, draw a picture, answer a link) it supplies through
// `AgentCanvas`.
#pragma once

#include "canvas/access.hpp"
#include "canvas/browser/agent.hpp"
#include "canvas/browser/route.hpp"
#include "canvas/design.hpp"
#include "canvas/links.hpp"
#include "canvas/mcp.hpp"

#include "orvilan_canvas_core/agent.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace canvas::view {

using Clock = std::chrono::steady_clock;
using browser::agent::By;
using orvilan_canvas_core::scene::NodeId;
using orvilan_canvas_core::scene::Scene;
using ReplyTo = platform::Sender<mcp::Reply>;

/// What the canvas view does for the agents' calls. Every operation that takes `reply` answers it exactly
/// once, now or later. The browser tools add what they need of it (a new browser card, the cards' changes).
class AgentCanvas : public browser::route::Host {
public:
    virtual ~AgentCanvas() = default;
    virtual const Scene& scene() const = 0;
    /// The user is in the middle of a drag on the canvas.
    virtual bool dragging() const = 0;
    /// The node the user is typing in.
    virtual std::optional<NodeId> held() const = 0;
    /// The world rectangle the view shows; none while the view has no size.
    virtual std::optional<orvilan_canvas_core::agent::View> visible() const = 0;
    /// Runs the edit as one undo step and answers with `reply_text`, or with the edit's report; true when
    /// it was applied.
    virtual bool design_edit(const By& client, orvilan_canvas_core::agent::Edit edit,
        std::optional<std::string> reply_text, ReplyTo reply, Clock::time_point now)
        = 0;
    /// Starts a picture of the canvas, which answers when it is drawn.
    virtual void capture(const By& client, orvilan_canvas_core::agent::Shot shot, ReplyTo reply) = 0;

    // The terminal cards, as the link tools reach them.
    virtual bool running(NodeId card) = 0;
    /// The card's screen and scrollback, up to `lines`; none before anything ran in it.
    virtual std::optional<std::string> heard(NodeId card, uint64_t lines) = 0;
    /// Types a message at the card's prompt; Enter follows once it shows there.
    virtual std::optional<links::Untold> tell(
        NodeId card, std::string_view text, std::string_view mark, Clock::time_point now)
        = 0;
    /// How the card's last message ended: none while it is on its way.
    virtual std::optional<bool> told(NodeId card) = 0;
    /// The client's pointer goes along the connector to `target`, showing `label` and `shape`.
    virtual void link_show(const By& client, NodeId connector, NodeId target, std::string_view label,
        uint8_t shape, Clock::time_point now)
    {
        (void)client, (void)connector, (void)target, (void)label, (void)shape, (void)now;
    }
    /// The client's pointer shows `label` and `shape` where it is.
    virtual void show_label(const By& client, std::string_view label, uint8_t shape, Clock::time_point now)
    {
        (void)client, (void)label, (void)shape, (void)now;
    }
    /// The canvas clock: seconds from the view's time origin.
    virtual double clock(Clock::time_point now) const
    {
        return std::chrono::duration<double>(now.time_since_epoch()).count();
    }
};

/// The text every agent receives from "initialize".
std::string instructions();
/// The tools "tools/list" answers, in their order.
mcp::json::Value tool_list();

inline constexpr std::string_view NOT_DRAWN = "The canvas has not been drawn yet. Call again in a moment.";
/// How long an edit or a note write waits behind the user's drag.
inline constexpr std::chrono::seconds DRAG_WAIT { 20 };

/// UI thread only.
class AgentBridge {
public:
    /// Loads the settings kept at `access_file` (none without a data folder); `tokens` must outlive the
    /// bridge. Call `restart_server` next, as the view does once it is built.
    AgentBridge(std::optional<std::filesystem::path> access_file, access::TokenStore& tokens,
        mcp::Limits limits = {});
    ~AgentBridge();
    AgentBridge(const AgentBridge&) = delete;
    AgentBridge& operator=(const AgentBridge&) = delete;

    access::Access& access() { return m_access; }
    const access::Access& access() const { return m_access; }
    /// Shown by the access panel in place of its status line.
    const std::optional<std::string>& notice() const { return m_notice; }
    mcp::Server* server() { return m_server ? &*m_server : nullptr; }
    design::Design& design() { return m_design; }
    links::Links& links() { return m_links; }
    browser::route::BrowserTools& browser_tools() { return m_browser_tools; }

    /// Stops the server, and starts it again when access is on: with a token made when there is none, on
    /// the saved port or a free one; saves the settings when the port or the token changed.
    void restart_server();
    /// Takes what the token store learnt since the last call (the keyring opened, none answers, or a
    /// write failed) and starts the server that waited for it; true when the panel changes.
    bool take_token();
    /// What the token store is doing.
    access::Kept keeping() const { return m_kept; }
    /// Writes the settings; a failure goes to the notice.
    void save_access();

    /// One call taken from the endpoint, answered now, queued or handed to the canvas.
    void agent_call(mcp::Call call, AgentCanvas& canvas, Clock::time_point now);
    /// The held-back edits: all of them once the user stops dragging, else those that waited too long.
    void drain_design_queue(AgentCanvas& canvas, Clock::time_point now);
    /// The held-back note writes, likewise.
    void drain_link_queue(AgentCanvas& canvas, Clock::time_point now);
    /// Every call waiting at the endpoint, in arrival order; then the browser cards' jobs move on.
    void take_calls(AgentCanvas& canvas, Clock::time_point now);
    /// Carries out a link call that passed the grant and the drag.
    void link_answer(
        const By& client, links::Request request, ReplyTo reply, AgentCanvas& canvas, Clock::time_point now);
    /// Forgets the connectors lit long enough ago, and answers the messages whose cards now know how they
    /// ended; true when something drawn changed.
    bool link_outcomes(AgentCanvas& canvas, Clock::time_point now);
    /// Called on a request thread each time a call is handed over, so that the UI thread can take it
    /// without waiting for its next frame.
    void set_wake(std::function<void()> wake);

private:
    void design_call(
        const By& client, design::Request request, ReplyTo reply, AgentCanvas& canvas, Clock::time_point now);
    void link_call(
        const By& client, links::Request request, ReplyTo reply, AgentCanvas& canvas, Clock::time_point now);

    std::optional<std::filesystem::path> m_access_file;
    access::TokenStore& m_tokens;
    mcp::Limits m_limits;
    struct Wake {
        std::mutex mutex;
        std::function<void()> wake;
    };
    /// Shared with the servers' request threads.
    std::shared_ptr<Wake> m_wake = std::make_shared<Wake>();
    access::Kept m_kept;
    access::Access m_access;
    std::optional<std::string> m_notice;
    std::string m_server_token;
    design::Design m_design;
    links::Links m_links;
    browser::route::BrowserTools m_browser_tools;
    // Declared last, so that it stops first when the bridge goes.
    std::optional<mcp::Server> m_server;
};

} // namespace canvas::view
