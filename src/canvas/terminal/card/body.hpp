// One terminal card's body on the canvas: it owns the card's session, turns keys, the mouse, the
// wheel, pastes and input-method text into bytes for the program, keeps the local selection and the
// scrollback view, runs the card's per-frame step and draws the screen with its start page.
#pragma once

#include "canvas/terminal/card/cell_glyphs.hpp"
#include "canvas/terminal/card/screen_paint.hpp"
#include "canvas/terminal/session.hpp"
#include "canvas/terminal/shells.hpp"
#include "canvas/terminal/shot.hpp"
#include "canvas/terminal/view.hpp"
#include "gui/core/app.hpp"
#include "gui/core/clock.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "orvilan_canvas_core/links.hpp"
#include "orvilan_canvas_core/term.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace canvas::terminal::card {

using paint::CellSize;

/// The key context of a focused card: Tab, Escape, Enter and the others reach the program.
inline constexpr std::string_view KEY_CONTEXT = "ORVILAN_TERMINAL";
/// Binds the keys a card keeps from the application and the canvas; once per application.
void bind_keys(gui::App& app);

namespace folder {
struct NoFolder {
    bool operator==(const NoFolder&) const = default;
};
struct Missing {
    bool operator==(const Missing&) const = default;
};
struct Folder {
    std::filesystem::path path;
    bool operator==(const Folder&) const = default;
};
} // namespace folder
using FolderCheck = std::variant<folder::NoFolder, folder::Missing, folder::Folder>;
/// Empty: no folder; an absolute path of an existing folder; anything else is missing.
FolderCheck check_folder(std::string_view cwd);

namespace run {
struct NotStarted {
    bool operator==(const NotStarted&) const = default;
};
struct Running {
    bool operator==(const Running&) const = default;
};
struct Ended {
    std::optional<int32_t> code;
    bool operator==(const Ended&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
} // namespace run
using RunState = std::variant<run::NotStarted, run::Running, run::Ended, run::Failed>;

/// The card asks the canvas to let the user choose its working folder.
struct FolderAsk {
    bool operator==(const FolderAsk&) const = default;
};
using Ask = std::variant<FolderAsk>;

namespace hold {
struct Idle { };
struct Selecting { };
/// A reported press whose release the program waits for: 0 left, 2 right.
struct Reporting {
    uint8_t button { 0 };
};
} // namespace hold
using MouseHold = std::variant<hold::Idle, hold::Selecting, hold::Reporting>;

/// "Terminal", "Claude Code" or "Codex" for what a card's run text names.
std::string_view program_label(std::optional<shells::Program> program);
/// The folder as a card shows it: control characters dropped, at most `most` characters with the
/// middle cut out around "…".
std::string shown_folder(std::string_view text, size_t most);

/// The grid a card of `width` by `height` holds: its border, header and inset taken off.
orvilan_canvas_core::term::Size card_cells(double width, double height, CellSize cell);

/// A connected agent's message or a roles brief being typed at the program's prompt.
struct Pending {
    /// A piece of the text whose showing on the screen says it arrived.
    std::string mark;
    gui::Instant sent;
    orvilan_canvas_core::links::Seen before;
};

inline constexpr std::chrono::milliseconds BLINK { 530 };
inline constexpr std::chrono::milliseconds PULL_EVERY { 40 };

class TerminalBody : public gui::Render<TerminalBody> {
public:
    TerminalBody(uint64_t card, std::string run, std::string cwd, double width, double height, CellSize cell,
        gui::FocusHandle focus, gui::Instant now);

    // What the user does.
    void start_asked(gui::Context<TerminalBody>& cx);
    void send(std::string_view bytes, gui::Context<TerminalBody>& cx);
    bool copy(gui::Context<TerminalBody>& cx);
    void paste(gui::Context<TerminalBody>& cx);
    void key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::Context<TerminalBody>& cx);
    bool press(const gui::MouseDownEvent& event, gui::Point origin, gui::Window& window,
        gui::Context<TerminalBody>& cx);
    void moved(
        const gui::MouseMoveEvent& event, gui::Point origin, bool over, gui::Context<TerminalBody>& cx);
    void release(const gui::MouseUpEvent& event, gui::Point origin, gui::Context<TerminalBody>& cx);
    void turned(const gui::ScrollWheelEvent& event, gui::Point origin, gui::Context<TerminalBody>& cx);
    void commit_text(std::string_view text, gui::Context<TerminalBody>& cx);
    void mark_text(std::string_view text, gui::Context<TerminalBody>& cx);

    /// The card's per-frame step; true when its label may have changed (a title, or the program's end).
    bool tick(gui::Instant now, bool still, gui::Context<TerminalBody>& cx);
    /// The live screen plus up to `lines` of scrollback above it.
    std::string heard(size_t lines);
    /// The live screen.
    std::string shown();
    /// The program's modes; defaults without a session.
    grid::Modes mode();
    /// Pulls a selection being dragged past the screen's edge by one line.
    void pull_selection(bool up);
    /// The grid size now: the session's, else the card's.
    std::pair<int, int> grid_size() const;

    void resize(double width, double height);

    gui::AnyElement render(gui::Window& window, gui::Context<TerminalBody>& cx) override;

    // Identity and setting.
    uint64_t card;
    std::string run;
    std::optional<shells::Program> program;
    std::string cwd;
    FolderCheck folder;
    gui::Instant folder_checked_at;
    std::string label;
    bool missing { false };
    double width;
    double height;
    CellSize cell;
    /// The cards of one registry share theirs.
    std::shared_ptr<paint::CellGlyphs> glyphs;

    // Session and run state.
    std::optional<session::Session> session;
    RunState state { run::NotStarted {} };
    std::optional<std::pair<std::optional<int32_t>, gui::Instant>> exit;
    std::optional<std::string> title;
    std::shared_ptr<const paint::Shot> shot;
    bool dirty { true };
    /// The scroll position and selection; read and changed under the session's lock.
    view::View screen_view;

    // Input state.
    gui::FocusHandle focus;
    bool focused { false };
    bool cursor_on { true };
    gui::Instant blink_since;
    std::optional<gui::Instant> typed_at;
    std::optional<std::string> marked;
    MouseHold mouse { hold::Idle {} };
    std::optional<std::pair<int, int>> last_report;
    int pull { 0 };
    gui::Instant pulled_at;
    double wheel { 0 };
    std::shared_ptr<bool> on_handle;

    // Requests and view state.
    std::optional<Ask> ask;
    bool start_after_choice { false };
    bool live { false };
    bool still { false };
    std::optional<Pending> pending_tell;
    std::optional<bool> told;
    std::optional<Pending> pending_brief;
    std::optional<bool> briefed;
    float fade_from { 1 };
    float fade_to { 1 };
    gui::Instant fade_since;

private:
    struct CellAt {
        int column;
        int line;
        view::Side side;
        /// The pointer's offset from the grid's top-left, in pixels.
        gui::Point inside;
    };
    CellAt cell_at(gui::Point position, gui::Point origin) const;
    bool running() const { return std::holds_alternative<run::Running>(state); }
    bool reports_mouse();
    /// Straight to the program: reports that neither clear the selection nor move the view.
    void report(std::string bytes);
    void report_mouse(orvilan_canvas_core::term::MouseKind kind, uint8_t button, const CellAt& at,
        gui::Modifiers modifiers);
    void sync_focus(gui::Window& window, gui::Context<TerminalBody>& cx);
    /// Decides a pending item once it shows, or once it is late; a message that showed is sent with Enter.
    void check_delivery(std::optional<Pending>& item, std::optional<bool>& outcome, bool enter,
        gui::Instant now, gui::Context<TerminalBody>& cx);
    float fade_value(gui::Instant now) const;
    void fail(std::string text);
    gui::AnyElement render_page(float opacity, gui::Context<TerminalBody>& cx);
};

} // namespace canvas::terminal::card
