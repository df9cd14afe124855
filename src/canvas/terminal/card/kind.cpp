/*
 * Adapts the terminal registry to the card interface the canvas view calls, passing calls on by
 * node id and turning the registry's refusals into the caller's own enums. A render drives `sync`,
 * which brings the registry in line with the scene, starts cards queued by `added`, marks which
 * cards are live and then settles the keyboard focus. Calls that bring no application use the
 * handle kept from the first `sync` or `tick`; before that they answer with nothing or do nothing.
 */
#include "canvas/terminal/card/kind.hpp"

#include "canvas/links.hpp"
#include "canvas/terminal/card/registry.hpp"
#include "gui/element/element.hpp"
#include "gui/platform/window.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

namespace canvas::terminal::card {
namespace {

namespace cards = canvas::view::cards;
namespace scene = orvilan_canvas_core::scene;

// The frame's calls that carry no application (titles, folder questions) come between renders, on the
// UI thread, while the application the last render gave is alive.
class TerminalKind final : public cards::CardKind {
public:
    void sync(const cards::Frame& frame) override
    {
        remember(frame.app);
        // Read before the registry drops bodies: once a focused card is erased, nothing in the
        // registry can tell that it had the focus.
        const bool had_focus = m_terminals.has_focus(frame.window, frame.app);
        m_terminals.sync(frame.scene, frame.app);
        // Has to follow the registry's `sync`, because `start` ignores an id without a body and
        // the request would be lost. The queue is emptied first, so a card added while these start
        // waits for the next render, and an id whose node has already gone is dropped.
        for (NodeId id : std::exchange(m_start_after_sync, {}))
            m_terminals.start(id, frame.app);
        m_terminals.set_live(frame.live, frame.app);
        // Focus goes back to the canvas in two cases: no card holds it any more though one did
        // before this sync, or the card holding it is not live. Otherwise keys would go to a card
        // that is not shown.
        if ((had_focus && !m_terminals.has_focus(frame.window, frame.app))
            || m_terminals.unseen_has_focus(frame.window, frame.app))
            frame.window.focus(frame.canvas_focus);
    }

    std::optional<gui::AnyElement> body(NodeId id, const scene::Node&, gui::Window&, gui::App&) override
    {
        if (auto body = m_terminals.body(id))
            return gui::AnyElement(*body);
        return std::nullopt;
    }

    std::optional<std::string> title(NodeId id, const scene::Node&) override
    {
        if (!m_app)
            return std::nullopt;
        return m_terminals.label(id, *m_app);
    }

    bool tick(canvas::view::Instant now, bool reduced_motion, gui::App& app) override
    {
        remember(app);
        return m_terminals.tick(now, reduced_motion, app);
    }

    // A card added from the palette starts once the next render has made its body.
    void added(NodeId id, gui::App&) override { m_start_after_sync.push_back(id); }

    // Reading takes the asks away: `Terminals::asks` clears each one, so an id is returned once
    // per ask and the caller has to act on it. Without an application handle the list is empty and
    // the asks stay where they are.
    std::vector<NodeId> folder_asks() override
    {
        std::vector<NodeId> asking;
        if (m_app) {
            for (const auto& [id, ask] : m_terminals.asks(*m_app))
                asking.push_back(id);
        }
        return asking;
    }

    void folder_chosen(NodeId id, bool chosen, gui::App& app) override
    {
        m_terminals.chosen(id, chosen, app);
    }

    void focus(NodeId id, gui::Window& window) override
    {
        if (m_app)
            m_terminals.focus(id, window, *m_app);
    }

    // An empty result means the text was pasted, not that it arrived; `briefed` gives the outcome
    // later.
    std::optional<cards::Unbriefed> brief(NodeId id, std::string_view text, std::string_view mark,
        canvas::view::Instant now, gui::App& app) override
    {
        std::optional<Untold> refused = m_terminals.type(id, Slot::Brief, text, mark, now, app);
        if (!refused)
            return std::nullopt;
        switch (*refused) {
        case Untold::NotRunning:
            return cards::Unbriefed::NotRunning;
        // The registry answers `Typing` only for `Slot::Message`, so for a brief this case just
        // completes the switch.
        case Untold::Typing:
        case Untold::Busy:
            return cards::Unbriefed::Busy;
        case Untold::NoPaste:
            return cards::Unbriefed::NoPaste;
        }
        return cards::Unbriefed::NotRunning;
    }

    // Empty while the paste is still pending, then the outcome. The outcome is handed over once;
    // asking again gives false.
    std::optional<bool> briefed(NodeId id, gui::App& app) override
    {
        return m_terminals.typed(id, Slot::Brief, app);
    }

    bool running(NodeId id, gui::App& app) override { return m_terminals.running(id, app); }

    std::optional<std::string> heard(NodeId id, uint64_t lines, gui::App& app) override
    {
        return m_terminals.heard(id, lines, app);
    }

    // Unlike `brief`, this can be refused because of recent typing, and a brief sent within the
    // last three seconds counts as typing too. The result of an accepted message comes from
    // `told`.
    std::optional<canvas::links::Untold> tell(NodeId id, std::string_view text, std::string_view mark,
        canvas::view::Instant now, gui::App& app) override
    {
        std::optional<Untold> refused = m_terminals.type(id, Slot::Message, text, mark, now, app);
        if (!refused)
            return std::nullopt;
        switch (*refused) {
        case Untold::NotRunning:
            return canvas::links::Untold::NotRunning;
        case Untold::Typing:
            return canvas::links::Untold::Typing;
        case Untold::Busy:
            return canvas::links::Untold::Busy;
        case Untold::NoPaste:
            return canvas::links::Untold::NoPaste;
        }
        return canvas::links::Untold::NotRunning;
    }

    std::optional<bool> told(NodeId id, gui::App& app) override
    {
        return m_terminals.typed(id, Slot::Message, app);
    }

    std::optional<NodeId> focused(const gui::Window& window) const override
    {
        if (!m_app)
            return std::nullopt;
        return m_terminals.focused(window, *m_app);
    }

    // An empty live list turns each card off for display; the bodies stay in the registry.
    void hide() override
    {
        if (m_app)
            m_terminals.set_live({}, *m_app);
    }

private:
    // Only the first application seen is kept; later calls leave the handle as it is.
    void remember(gui::App& app)
    {
        if (!m_app)
            m_app.emplace(app);
    }
    Terminals m_terminals;
    /// A handle on the application: a render's own is a context that ends with it.
    std::optional<gui::App> m_app;
    std::vector<NodeId> m_start_after_sync;
};

} // namespace

void plug_terminals(cards::Cards& plugged)
{
    plugged.plug(cards::Slot::Terminal, std::make_shared<TerminalKind>());
}

} // namespace canvas::terminal::card
