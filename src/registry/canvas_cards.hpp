// Canvas card kinds, as features offer them: the frame the canvas view gives live cards and the kind
// that supplies a card's body inside it. The canvas view decides which cards are live (full detail, and for
// a panel kind only the card with the smallest id), draws their frame (title bar, outline, the notice of a
// panel that is live elsewhere) at world size scaled by the zoom, and routes the pointer; a kind keeps the
// state of its cards. The kinds are plugged in once, when the view is built. UI thread only.
#pragma once

#include "gui/core/shared_string.hpp"
#include "gui/element/element.hpp"
#include "gui/input/focus.hpp"

#include "orvilan_canvas_core/links.hpp"
#include "orvilan_canvas_core/node.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gui {
class App;
class Window;
} // namespace gui

namespace orvilan_canvas_core::scene {
class Scene;
}

namespace canvas::browser::card {
class Browsers;
}

namespace rarar::lanes {
class Followed;
}

namespace live_diff::card {
class EditFeed;
}

namespace canvas::links {
using Untold = orvilan_canvas_core::links::Untold;
}

namespace canvas::view::cards {

/// The UI layer's clock: time since its epoch.
using Instant = std::chrono::nanoseconds;

namespace core = orvilan_canvas_core;
using core::scene::NodeId;

/// The place of a card node in the frame: one per panel kind (in the panel kinds' order), then the
/// terminal and the browser.
enum class Slot : uint8_t { Agent, Plan, Memory, Ide, Git, Telemetry, Tasks, Brain, Chat, Terminal, Browser };
inline constexpr size_t SLOT_COUNT = 11;

inline Slot panel_slot(core::scene::PanelKind kind)
{
    return Slot(uint8_t(kind));
}

/// World units of a card's title bar; the body is the rest.
inline constexpr double TITLE_HEIGHT = 30.0;

/// A title-bar icon: an embedded SVG and the colour it is drawn in.
struct Icon {
    std::string_view path;
    uint32_t colour = 0;
};

/// What a kind is told at each render of the canvas, before any body is asked for.
struct Frame {
    const core::scene::Scene& scene;
    /// Its cards that are live this frame, in drawing order. Only they are asked for a body.
    std::span<const NodeId> live;
    gui::Window& window;
    gui::App& app;
    /// The canvas's own focus: a kind whose focused card is gone or no longer live hands it back here.
    const gui::FocusHandle& canvas_focus;
    /// The browser cards' registry, which the view's agent bridge keeps; none without a bridge.
    canvas::browser::card::Browsers* browsers = nullptr;
};

/// Why a roles brief was not typed at a card's prompt.
enum class Unbriefed : uint8_t { NotRunning, Busy, NoPaste };

/// One kind of live card. A kind may be plugged into several slots (one object for every panel kind);
/// it is then told once per render about all its cards.
class CardKind {
public:
    virtual ~CardKind() = default;
    /// Each render: follow the scene (make bodies for new cards, drop those of removed ones) and note
    /// which cards are live.
    virtual void sync(const Frame& frame) = 0;
    /// The live content of card `id`, laid out in world units over the card's width and its height less
    /// the title bar, and scaled with the card. None draws the card as a tile this frame (panels: an
    /// empty body).
    virtual std::optional<gui::AnyElement> body(
        NodeId id, const core::scene::Node& node, gui::Window& window, gui::App& app)
        = 0;
    /// A title in place of the node's own (a terminal's running program); none keeps the frame's.
    virtual std::optional<std::string> title(NodeId id, const core::scene::Node& node)
    {
        (void)id, (void)node;
        return std::nullopt;
    }
    /// An element at the end of the title bar.
    virtual std::optional<gui::AnyElement> extra(
        NodeId id, const core::scene::Node& node, gui::Window& window, gui::App& app)
    {
        (void)id, (void)node, (void)window, (void)app;
        return std::nullopt;
    }
    /// Whether a press at `at` (world units from the card's top-left corner, below the title bar) belongs
    /// to the body rather than to the canvas; asked only for a live card in coding mode.
    virtual bool takes_pointer(NodeId id, core::geom::V2 at) const
    {
        (void)id, (void)at;
        return true;
    }
    /// Each beat of the view's clock, shown or hidden; true when something the frame draws changed (a
    /// title).
    virtual bool tick(Instant now, bool reduced_motion, gui::App& app)
    {
        (void)now, (void)reduced_motion, (void)app;
        return false;
    }
    /// The view added card `id` from the palette or the agents' tools (a shell terminal starts here).
    virtual void added(NodeId id, gui::App& app) { (void)id, (void)app; }
    /// Cards that ask the user for a working folder, taken once; the view opens one folder picker at a
    /// time and answers each with `folder_chosen`.
    virtual std::vector<NodeId> folder_asks() { return {}; }
    /// The picker's answer: true once the node holds the chosen folder, false when there is none.
    virtual void folder_chosen(NodeId id, bool chosen, gui::App& app) { (void)id, (void)chosen, (void)app; }
    /// Moves the window's keyboard focus into card `id` (after the view added it or chose its folder).
    virtual void focus(NodeId id, gui::Window& window) { (void)id, (void)window; }
    /// Types a roles brief at card `id`'s prompt without sending it; `mark` is the text whose showing on
    /// the card's screen says it arrived. A kind without a prompt answers `NotRunning`.
    virtual std::optional<Unbriefed> brief(
        NodeId id, std::string_view text, std::string_view mark, Instant now, gui::App& app)
    {
        (void)id, (void)text, (void)mark, (void)now, (void)app;
        return Unbriefed::NotRunning;
    }
    /// The outcome of the last brief typed at card `id`: none while it is on its way, then taken once.
    virtual std::optional<bool> briefed(NodeId id, gui::App& app)
    {
        (void)id, (void)app;
        return false;
    }
    // What the link tools ask of a card with a program (a terminal's).
    virtual bool running(NodeId id, gui::App& app)
    {
        (void)id, (void)app;
        return false;
    }
    /// The card's screen and up to `lines` of scrollback; none before anything ran in it.
    virtual std::optional<std::string> heard(NodeId id, uint64_t lines, gui::App& app)
    {
        (void)id, (void)lines, (void)app;
        return std::nullopt;
    }
    /// Types a connected agent's message at the prompt; Enter follows once `mark` shows on the screen.
    virtual std::optional<canvas::links::Untold> tell(
        NodeId id, std::string_view text, std::string_view mark, Instant now, gui::App& app)
    {
        (void)id, (void)text, (void)mark, (void)now, (void)app;
        return canvas::links::Untold::NotRunning;
    }
    /// How the card's last message ended: none while it is on its way, then taken once.
    virtual std::optional<bool> told(NodeId id, gui::App& app)
    {
        (void)id, (void)app;
        return false;
    }
    /// The card of this kind that holds the keyboard focus in `window`, if any.
    virtual std::optional<NodeId> focused(const gui::Window& window) const
    {
        (void)window;
        return std::nullopt;
    }
    /// The view is hidden: no card stays live; their state is kept.
    virtual void hide() { }
    /// Its bodies are views that change only as they, or what they read, notify: the canvas keeps a
    /// body built while its card keeps its size.
    virtual bool bodies_are_views() const { return false; }
    /// The view moves to another window: drop what belongs to the old one.
    virtual void rehome() { }
};

/// The kinds plugged into the view, by slot.
class Cards {
public:
    /// Plugs `kind` into `slot`, replacing what was there.
    void plug(Slot slot, std::shared_ptr<CardKind> kind);
    CardKind* kind(Slot slot) const { return m_slots[size_t(slot)].get(); }
    /// Each kind once, in slot order of its first slot.
    std::vector<CardKind*> kinds() const;

private:
    std::array<std::shared_ptr<CardKind>, SLOT_COUNT> m_slots {};
};

/// What a feature's card offer is given when the canvas view plugs its kinds in.
struct CardContext {
    /// None: the kinds keep nothing on disk.
    std::optional<std::filesystem::path> data_root;
    /// The canvas runs as the whole application: a window a card opens joins that run.
    bool standalone = false;
    /// The agent the view's panel cards follow, and the live agents' edits the IDE card replays; none
    /// on a view without live agents, whose panel cards stay tiles.
    std::shared_ptr<rarar::lanes::Followed> followed;
    std::shared_ptr<live_diff::card::EditFeed> edits;
};

} // namespace canvas::view::cards

namespace registry {

/// A feature's canvas card kind: plugs it into the view's `slot`, when the canvas left that slot empty.
struct CardOffer {
    canvas::view::cards::Slot slot;
    std::function<void(canvas::view::cards::Cards& cards, const canvas::view::cards::CardContext& context)>
        plug;
};

} // namespace registry
