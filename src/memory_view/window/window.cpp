/*
 * Frames one memory body with a title bar, an optional tour layer and window-wide keys. The
 * constructor builds the body from the shared record, and start_refresh must then be called for
 * the ticks to run. Each tick moves the body on and picks the next pace. Toggling the inspector
 * and pressing its key can both leave a notice, which render shows in the title bar and a later
 * tick removes.
 */
#include "memory_view/window/window.hpp"

#include "gui/core/executor.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/root.hpp"
#include "gui/platform/window.hpp"
#include "registry/registry.hpp"
#include "shell/build_info.hpp"
#include "window_host/onboarding_view/window_tour.hpp"
#include "window_host/titlebar.hpp"

#include <cctype>

namespace palette = gui::kit::palette;

namespace memory_view::window {

using gui::px;
using gui::rgb;
using WindowCx = gui::Context<MemoryWindow>;

namespace {

constexpr std::chrono::seconds NOTICE_TIME { 4 };
constexpr std::string_view INSPECT_BUTTON = "memory-inspect";

// Compares without regard to ASCII case, so `name` must be given in lower case.
bool is_key(const gui::Keystroke& keystroke, std::string_view name)
{
    std::string lower = keystroke.key;
    // The cast matters: tolower is undefined for a negative char, which a byte of a non-ASCII key
    // name can be.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower == name;
}

} // namespace

MemoryWindow::MemoryWindow(MemoryHandle runtime, gui::Window&, WindowCx& cx)
    : m_runtime(std::move(runtime))
    , m_focus(*m_runtime->focus)
    , m_body(cx.new_entity<MemoryBody>([&](gui::Context<MemoryBody>& bcx) {
        // The services are completed in the record first, because the body is built from them on
        // the next line.
        find_sessions(m_runtime->services, registry::of(bcx));
        return MemoryBody(m_runtime->services, m_runtime->standalone, true, bcx.now());
    }))
{
    // The record gets a weak handle, so the window stays the body's owner.
    m_runtime->body = m_body.downgrade();
}

void MemoryWindow::start_refresh(WindowCx& cx)
{
    m_body_drawn = cx.observe(m_body,
        [](MemoryWindow& self, const gui::Entity<MemoryBody>&, WindowCx& vcx) { self.m_ticks.wake(vcx); });
    m_ticks.start(cx);
}

window_host::Pace MemoryWindow::tick(WindowCx& cx)
{
    const bool moving
        = m_body.update(cx, [](MemoryBody& body, gui::Context<MemoryBody>& bcx) { return body.tick(bcx); });
    // Expiry is only checked here, so a notice set at 10 s goes at the first tick at or after 14
    // s. The body may not have changed, hence the window's own notify.
    if (notice && cx.now() - notice->second >= NOTICE_TIME) {
        notice.reset();
        cx.notify();
    }
    return moving ? window_host::Pace::Frame : window_host::Pace::Idle;
}

void MemoryWindow::toggle_inspector(gui::Window& window, WindowCx& cx)
{
    if (auto failed = window_host::toggle_inspector(*m_runtime, window, cx))
        notice = std::pair(std::move(*failed), cx.now());
    cx.notify();
}

void MemoryWindow::key_down(const gui::KeyDownEvent& event, gui::Window& window, WindowCx& cx)
{
    // An open tour gets the key first; an Escape it takes neither leaves the reader nor closes the
    // window.
    if (tour && onboarding::layer::offer_key(*tour, event, cx)) {
        cx.stop_propagation();
        return;
    }
    const gui::Keystroke& keystroke = event.keystroke;
    // I inspects unless the focus is in the search field, where it is a letter.
    if (auto key = window_host::inspector_key(*m_runtime, keystroke, window, cx, m_focus.is_focused(window));
        key.taken) {
        cx.stop_propagation();
        if (key.notice)
            notice = std::pair(std::move(*key.notice), cx.now());
        cx.notify();
        return;
    }
    const gui::Modifiers& held = keystroke.modifiers;
    // Shift is not tested, so Shift+Escape counts as Escape. Other keys return before propagation
    // is stopped and travel on.
    if (held.control || held.alt || held.platform || !is_key(keystroke, "escape"))
        return;
    cx.stop_propagation();
    // One Escape does one thing: with a file open it goes back to the About You view, and only the
    // next one asks to close.
    const bool reading = m_body.read(cx).view().file() != nullptr;
    if (reading) {
        m_body.update(cx, [](MemoryBody& body, gui::Context<MemoryBody>& bcx) {
            body.set_view(View { View::AboutYou {} }, bcx.now());
            bcx.notify();
        });
        return;
    }
    window.request_close(cx);
}

gui::AnyElement MemoryWindow::render(gui::Window& window, WindowCx& cx)
{
    // Without a memory service the title bar counts 0 files.
    const size_t files = m_runtime->services.memory ? m_runtime->services.memory->index()->files.size() : 0;
    std::optional<gui::AnyElement> inspect;
    if (auto button = window_host::inspect_button(INSPECT_BUTTON, window, cx))
        inspect = gui::AnyElement(std::move(
            button->on_click(cx.listener([](MemoryWindow& self, const gui::ClickEvent&, gui::Window& w,
                                             WindowCx& vcx) { self.toggle_inspector(w, vcx); }))));
    std::string detail
        = notice ? notice->first : "What your agents remember · " + counted(files, "file", "files");
    // The zero basis and minimum height let the body shrink to the space under the title bar. The
    // tour is the last child, so it lies over the rest.
    return gui::div()
        .id("memory-window")
        .size_full()
        .flex()
        .flex_col()
        .bg(rgb(palette::WINDOW))
        .text_color(rgb(palette::TEXT))
        .track_focus(m_focus)
        .key_context(gui::SharedString(KEY_CONTEXT))
        .capture_key_down(cx.listener(&MemoryWindow::key_down))
        .capture_any_mouse_up(window_host::pick_release(m_runtime, INSPECT_BUTTON))
        .child(window_host::titlebar("ORVILAN · MEMORY",
            gui::SharedString(build_info::DesktopBuildInfo::current().dev_label()), gui::SharedString(detail),
            std::move(inspect),
            tour ? std::optional<gui::AnyElement>(onboarding::layer::help_button(*tour)) : std::nullopt))
        .child(gui::div().flex_1().flex_basis(px(0)).min_h_0().w_full().child(m_body))
        .child(tour ? onboarding::layer::mounted(*tour) : gui::empty());
}

} // namespace memory_view::window
