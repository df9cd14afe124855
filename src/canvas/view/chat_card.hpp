// The canvas's chat card: the chat the main window lends the canvas while it holds it, else a sentence
// that says where the chat is. The main window mounts its chat here; a move to another window unmounts it.
// UI thread only.
#pragma once

#include "registry/canvas_cards.hpp"

#include <functional>
#include <optional>

namespace canvas::view::chat_card {

/// What the main window lends: its chat, drawn into the card's body.
using Mount = std::function<gui::AnyElement(gui::Window& window, gui::App& app)>;

class ChatCards final : public cards::CardKind {
public:
    explicit ChatCards(bool standalone)
        : m_standalone(standalone)
    {
    }
    void mount(std::optional<Mount> mount) { m_mount = std::move(mount); }
    bool mounted() const { return m_mount.has_value(); }

    void sync(const cards::Frame&) override { }
    std::optional<gui::AnyElement> body(
        cards::NodeId id, const cards::core::scene::Node& node, gui::Window& window, gui::App& app) override;
    void rehome() override { m_mount.reset(); }

private:
    bool m_standalone = false;
    std::optional<Mount> m_mount;
};

/// The card while no chat is lent.
gui::AnyElement absent(bool standalone);

} // namespace canvas::view::chat_card
