// The Conversation Brain in the main window: its runtime's host and desk, the CONNECTION tab it lays over
// the Brain stage, and the card at the head of the Chat mode's context panel. The two brains it shows are
// the simulation's, drawn by the brain feature (`registry::Simulation`). Made by the first frame; UI
// thread only.
#pragma once

#include "chat/app/brain_desk.hpp"
#include "registry/main_window.hpp"
#include "registry/simulation.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chat_view {

inline constexpr std::string_view BRAIN_PART = "conversation-brain";

class BrainPart final : public registry::MainPart, public registry::StageCover {
public:
    BrainPart(registry::MainWindow& window, gui::App& app);
    ~BrainPart() override;

    /// The runtime and the switches; null before the first frame.
    app::BrainDesk* desk() const;
    /// CONNECTION is chosen over SIMULATION (kept while other modes show).
    bool connection_shown() const { return m_connection; }
    void set_connection_shown(bool shown) { m_connection = shown; }
    /// CONNECTION chosen: Brain mode, the connection view focused.
    void open_connection(gui::Window& window, gui::App& app);
    gui::FocusHandle connection_focus() const { return m_focus; }
    /// The card of the shown conversation; none before the first frame.
    std::optional<gui::AnyElement> card() const;
    /// The simulation's state in words; empty without one.
    std::string state_label() const;

    /// Selects the shown conversation and ticks the runtime; asks for frames while the beam moves.
    void frame(gui::Window& window, gui::App& app) override;
    bool covers() const override { return m_connection; }
    gui::AnyElement tabs(gui::Window& window, gui::App& app) override;
    gui::AnyElement cover(gui::Window& window, gui::App& app) override;

    struct Host;

private:
    registry::MainWindow& m_window;
    gui::FocusHandle m_focus;
    bool m_connection = false;
    std::shared_ptr<Host> m_host;
    /// Gone with the part: a handler of a frame it drew does nothing then.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

/// The Conversation Brain part of the window; null when the window carries none.
BrainPart* brain_part(const registry::MainWindow& window);
BrainPart* brain_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts);

} // namespace chat_view
