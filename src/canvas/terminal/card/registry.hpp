// The canvas view's terminal cards: one body for each terminal node of the scene, made, resized,
// updated and dropped as the scene changes, ticked every frame, and the one door through which the
// canvas, the link tools and the roles reach a card by its node id. UI thread only.
#pragma once

#include "canvas/terminal/card/body.hpp"
#include "gui/core/app.hpp"
#include "orvilan_canvas_core/scene.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace canvas::terminal::card {

using orvilan_canvas_core::scene::NodeId;

/// Why a message or a brief was not typed.
enum class Untold : uint8_t { NotRunning, Typing, Busy, NoPaste };

/// What is typed into a card on someone else's behalf: a connected agent's message, sent with Enter once
/// it shows, or a roles brief, left at the prompt for the card's user to send. Each has its own pending
/// paste and outcome.
enum class Slot : uint8_t { Message, Brief };

class Terminals {
public:
    Terminals();

    /// One body for each terminal node of `scene`, and no other; the first call binds the card's keys.
    void sync(const orvilan_canvas_core::scene::Scene& scene, gui::App& app);
    /// Every card's per-frame step; true when a card's label may have changed.
    bool tick(gui::Instant now, bool reduced_motion, gui::App& app);
    /// The cards that ask for a folder, each taken once.
    std::vector<std::pair<NodeId, Ask>> asks(gui::App& app);
    /// The folder prompt of `card` ended; a chosen folder starts a card that asked while starting.
    void chosen(NodeId card, bool ok, gui::App& app);
    void start(NodeId card, gui::App& app);

    std::optional<gui::Entity<TerminalBody>> body(NodeId card) const;
    /// The program's title while it runs and set one, else the label in upper case.
    std::optional<std::string> label(NodeId card, gui::App& app) const;
    bool running(NodeId card, gui::App& app) const;
    /// The live screen and up to `lines` of scrollback, as the link tools read it.
    std::optional<std::string> heard(NodeId card, uint64_t lines, gui::App& app);
    /// Types `text` as one bracketed paste into `slot`, watched for until `mark` shows. A message waits
    /// for the user to stop typing and for the message before it; a brief, for whatever is still pending.
    std::optional<Untold> type(NodeId card, Slot slot, std::string_view text, std::string_view mark,
        gui::Instant now, gui::App& app);
    /// The outcome of the slot's last paste: none while it is pending, then taken once.
    std::optional<bool> typed(NodeId card, Slot slot, gui::App& app);

    void focus(NodeId card, gui::Window& window, const gui::App& app);
    std::optional<NodeId> focused(const gui::Window& window, const gui::App& app) const;
    bool has_focus(const gui::Window& window, const gui::App& app) const;
    /// A card that is not drawn live holds the focus.
    bool unseen_has_focus(const gui::Window& window, const gui::App& app) const;
    /// The cards drawn live this frame; none while the canvas is hidden.
    void set_live(std::span<const NodeId> ids, gui::App& app);

    /// Written by the canvas at every press: true when the press is on a resize handle.
    const std::shared_ptr<bool>& on_handle() const { return m_on_handle; }
    size_t size() const { return m_bodies.size(); }

private:
    std::unordered_map<NodeId, gui::Entity<TerminalBody>> m_bodies;
    std::shared_ptr<bool> m_on_handle;
    std::optional<CellSize> m_cell;
    std::shared_ptr<paint::CellGlyphs> m_glyphs;
    bool m_keys_bound { false };
};

} // namespace canvas::terminal::card
