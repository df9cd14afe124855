// The canvas's chat card: the chat the main window lends the canvas while it holds it, else a sentence
// that says where the chat is. The main window mounts its chat here; a move to another window unmounts it.
// The lent chat sits in "canvas-chat-card", whose focus tells the main window's keys that they are the
// chat's, not the canvas's. UI thread only.
#pragma once

#include "registry/canvas_cards.hpp"

#include <functional>
#include <optional>

namespace canvas::view::chat_card {

/// What the main window lends: its chat, drawn into the card's body `width` world units wide.
using Mount = std::function<gui::AnyElement(float width, gui::Window& window, gui::App& app)>;

class ChatCards final : public cards::CardKind {
public:
    explicit ChatCards(bool standalone)
        : m_standalone(standalone)
    {
    }
    void mount(std::optional<Mount> mount) { m_mount = std::move(mount); }
    bool mounted() const { return m_mount.has_value(); }
    /// The keyboard focus is inside the lent chat (as last painted).
    bool holds_focus(const gui::Window& window) const;

    void sync(const cards::Frame& frame) override;
    std::optional<gui::AnyElement> body(
        cards::NodeId id, const cards::core::scene::Node& node, gui::Window& window, gui::App& app) override;
    std::optional<cards::NodeId> focused(const gui::Window& window) const override;
    void focus(cards::NodeId id, gui::Window& window) override;
    void rehome() override { m_mount.reset(); }

private:
    bool m_standalone = false;
    std::optional<Mount> m_mount;
    /// Made with the first body; the app it came from answers whether focus lies inside.
    std::optional<gui::FocusHandle> m_focus;
    std::optional<gui::App> m_app;
    std::optional<cards::NodeId> m_live;
};

/// The card while no chat is lent.
gui::AnyElement absent(bool standalone);

} // namespace canvas::view::chat_card
