/*
 * Holds the canvas tour as constant data: the steps in the order they are listed, each with an
 * icon, a title, a text and the name of the place it belongs to.
 */
#include "canvas/window.hpp"

namespace canvas::window {

namespace {

using onboarding::tour::Step;

// The name "canvas.layout" in the last step is the one window.cpp lists in WITHOUT_LAYOUT, so both
// must be renamed together.
constexpr Step STEPS[] {
    { "activity/canvas-board.svg", "One endless board",
        "Your agents' panels as cards on one board. The wheel pans, Ctrl + wheel zooms, and Space with a "
        "drag "
        "moves the view.",
        "canvas.stage", 1, true },
    { "activity/canvas-terminal.svg", "Add a card",
        "Click a card to add it, or drag it where you want it: panels, the chat, a browser, a terminal, "
        "Claude "
        "Code or Codex.",
        "canvas.palette", 1, true },
    { "activity/plan-pencil.svg", "Coding and Design",
        "Coding keeps the cards live. Design adds shapes, text, notes and a pen. Connect a terminal to a "
        "note or "
        "a card to link them.",
        "canvas.toolbar", 1, true },
    { "activity/plan-plug.svg", "Let agents in",
        "Switch on agent access and agents can read pages, click and draw here. You choose who may read, act "
        "and "
        "draw.",
        "canvas.access", 1, true },
    { "activity/canvas-prefs.svg", "Find your way",
        "Zoom, show everything, or open the canvas's settings: the grid, lining up, and opening ORVILAN in "
        "Canvas.",
        "canvas.zoom", 1, true },
    { "activity/canvas-board.svg", "Canvas or columns",
        "Ctrl+Shift+K switches this window between the canvas and the columns. The next button gives the "
        "canvas "
        "its own window.",
        "canvas.layout", 1, false },
};

} // namespace

// A const at namespace scope is private to its source file unless declared extern first; the
// declaration in window.hpp is what lets KIND point here.
const onboarding::tour::Tour TOUR { .key = "canvas", .steps = STEPS };

} // namespace canvas::window
