/*
 * Draws one browser card's body from its state in the registry and turns clicks and Enter in the
 * address input back into changes of that state. The view itself keeps just the card's number, the
 * registry pointer, the address input and its subscriptions. Everything else is looked up through
 * body() when it is needed, so a card that has left the registry draws as plain ground and its
 * buttons do nothing. A render runs prepare() first, since bar() dereferences the input that
 * prepare() makes, and then builds bar, page and footer. Page size steps are queued as changes for
 * the canvas.
 */
#include "canvas/browser/view/card_view.hpp"

#include "canvas/browser/address.hpp"
#include "canvas/browser/view/page_size.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/input.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "shell/frame_trace.hpp"
#include "ui/plan_view/widgets.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace palette = gui::kit::palette;

namespace canvas::browser::view {

namespace {

using gui::px;
using gui::rgb;
using gui::rgba;
namespace widgets = plan_view::widgets;
using Cx = gui::Context<BrowserCardView>;

constexpr uint32_t PAGE_GROUND = 0x0b0c0f;

// Pairs the name with the card's number, so that the same button on two cards gets two different
// element ids.
gui::ElementId card_id(const char* what, uint64_t card)
{
    return gui::ElementId(gui::SharedString(std::string(what)), card);
}

// Brings the app's clock to the resolution of card::Instant; duration_cast drops any finer
// remainder.
card::Instant card_now(const Cx& cx)
{
    return card::Instant { std::chrono::duration_cast<card::Instant::duration>(cx.now()) };
}

// A cover over the whole of its parent, which must therefore be positioned: both callers hand it
// to a relative() element. The ground is opaque, so whatever lies below does not show through.
// `button` holds the element name and the label. Every such button runs the same handler, and
// retry_or_revive() tells the cases apart by the card's state, not by which button it was.
gui::AnyElement message_view(uint64_t card, const char* icon, std::string text,
    std::optional<std::pair<const char*, const char*>> button, Cx& cx)
{
    gui::Div view = gui::div();
    view.absolute()
        .inset_0()
        .flex()
        .flex_col()
        .items_center()
        .justify_center()
        .gap(px(8))
        .p_x(px(24))
        .bg(rgb(PAGE_GROUND))
        .text_size(gui::rem(0.75f))
        .text_color(rgb(palette::TEXT_MUTED))
        .child(widgets::icon(gui::SharedString(std::string(icon)), palette::TEXT_MUTED, 20.0f))
        .child(gui::div().text_center().child(gui::SharedString(std::move(text))));
    if (button) {
        view.child(
            gui::div()
                .id(card_id(button->first, card))
                .p_x(px(10))
                .p_y(px(4))
                .rounded(px(6))
                .border_1()
                .border_color(rgba(palette::STROKE_QUIET))
                .text_color(rgb(palette::TEXT_SECONDARY))
                .cursor_pointer()
                .hover([](gui::Style& s) { s.bg(rgba(palette::HAIRLINE)); })
                .on_click(cx.listener([](BrowserCardView& v, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                    v.retry_or_revive();
                    vcx.notify();
                }))
                .child(gui::SharedString(std::string(button->second))));
    }
    return gui::AnyElement(std::move(view));
}

} // namespace

BrowserCardView::BrowserCardView(uint64_t card, card::Browsers* registry)
    : m_card(card)
    , m_registry(registry)
{
}

// Null without a registry or when the registry has no such card. Event handlers call this afresh
// instead of capturing the state, because the card may be gone by the time they run.
card::BrowserBody* BrowserCardView::body()
{
    return m_registry ? m_registry->find(m_card) : nullptr;
}

void BrowserCardView::retry_or_revive()
{
    card::BrowserBody* state = body();
    if (!state)
        return;
    // The same test as in page(): with a message the button drawn was "Try again", without one it
    // was "Reload" on the stopped cover.
    if (state->message)
        state->restart();
    else
        state->stopped = state->failed = false;
}

void BrowserCardView::next_size()
{
    card::BrowserBody* state = body();
    if (!state)
        return;
    // This only queues the step; the viewport fields stay as they are here. Until the change is
    // applied, another click works out the same step from the same sizes.
    state->changes.push_back(
        view::next_size(m_card, state->size_w, state->size_h, state->viewport_w, state->viewport_h));
}

void BrowserCardView::prepare(card::BrowserBody& state, gui::Window& window, Cx& cx)
{
    // Made at the first render because the input needs a window, and kept from then on. The guard
    // also ensures a single subscription, so one Enter opens an address once.
    if (!m_input) {
        m_input = cx.new_entity<gui::kit::InputState>([&](gui::Context<gui::kit::InputState>& icx) {
            return gui::kit::InputState::single_line(window, icx)
                .placeholder("Search or type an address")
                .select_all_on_focus(true);
        });
        // The subscription is stored with the view so that it lasts as long as the input it
        // listens to.
        m_subscriptions.push_back(cx.subscribe<gui::kit::InputEvent>(*m_input,
            [](BrowserCardView& v, gui::Entity<gui::kit::InputState> input, const gui::kit::InputEvent& event,
                Cx& vcx) {
                // Just a plain Enter opens the address; typing, focus changes and Shift+Enter pass
                // through here without effect.
                if (event.kind != gui::kit::InputEvent::Kind::PressEnter || event.shift)
                    return;
                card::BrowserBody* target = v.body();
                // Text that does not resolve to an address changes nothing and stays in the input,
                // where it can be corrected.
                auto resolved = address::resolve(input.read(vcx).text());
                if (!target || !resolved)
                    return;
                target->open(*resolved, card_now(vcx));
                vcx.notify();
            }));
    }
    // The message test matters: without it, a card whose start ended in a message would be started
    // again at every render. Such a card starts anew through restart().
    if (state.live && !state.host_started && !state.message)
        state.start();
    // While the user is typing, address_dirty is left set instead of being cleared, so a new page
    // address does not overwrite the half-typed text. The first render after the focus has left
    // then writes the address.
    const bool typing = m_input->read(cx).focus_handle().is_focused(window);
    if (!typing && state.address_dirty) {
        state.address_dirty = false;
        std::string shown = address::shown(state.address);
        m_input->update(cx, [&](gui::kit::InputState& input, gui::Context<gui::kit::InputState>& icx) {
            input.set_text(shown, window, icx);
        });
    }
    // A one-time request, cleared before it is carried out. It comes after the text is set, and
    // `typing` was read before it: if both flags are set at once, the input first gets the new
    // address and then the focus.
    if (state.focus_address) {
        state.focus_address = false;
        window.focus(m_input->read(cx).focus_handle());
        m_input->update(cx,
            [](gui::kit::InputState& input, gui::Context<gui::kit::InputState>&) { input.restart_blink(); });
    }
}

gui::AnyElement BrowserCardView::render(gui::Window& window, Cx& cx)
{
    auto span = frame_trace::span("card.browser");
    card::BrowserBody* state = body();
    if (!state)
        return gui::AnyElement(gui::div().size_full().bg(rgb(PAGE_GROUND)));
    prepare(*state, window, cx);
    // Cleared after prepare(), whose changes this same render still draws. The card kind's tick
    // asks for a redraw for as long as the flag is set, so leaving it set would redraw the card on
    // every tick.
    state->dirty = false;
    return gui::AnyElement(gui::div()
                               .id(card_id("browser-card", m_card))
                               .size_full()
                               .flex()
                               .flex_col()
                               .text_color(rgb(palette::TEXT))
                               .child(bar(*state, cx))
                               .child(page(*state, cx))
                               .child(footer(*state)));
}

gui::AnyElement BrowserCardView::bar(const card::BrowserBody& state, Cx& cx)
{
    auto dimmed = [](gui::Div button, bool dim) {
        if (dim)
            button.opacity(0.35f).cursor_default();
        return button;
    };
    // These two differ for a size that is no preset: 1000 × 700 lights the size button but leaves
    // it with the plain fit icon, as there is no preset icon to show.
    const bool sized = viewport_set(state.viewport_w, state.viewport_h);
    const Preset* preset = preset_of(state.viewport_w, state.viewport_h);
    gui::Div row = gui::div();
    row.id(card_id("browser-bar", m_card))
        .flex_none()
        .h(px(34))
        .p_x(px(6))
        .flex()
        .flex_row()
        .items_center()
        .gap(px(2))
        .border_b_1()
        .border_color(rgba(palette::HAIRLINE))
        .child(dimmed(widgets::icon_button(
                          card_id("browser-back", m_card), "activity/plan-arrow-left.svg", "Back", false),
            !state.can_back))
        .child(dimmed(widgets::icon_button(card_id("browser-forward", m_card),
                          "activity/canvas-browser-forward.svg", "Forward", false),
            !state.can_forward));
    if (state.loading)
        row.child(widgets::icon_button(
            card_id("browser-stop", m_card), "activity/chat-close.svg", "Stop loading", false));
    else
        row.child(
            widgets::icon_button(
                card_id("browser-reload", m_card), "activity/canvas-browser-reload.svg", "Reload (F5)", false)
                .on_click(cx.listener([](BrowserCardView& v, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                    // Clearing both takes away the stopped cover and the footer's failure text;
                    // the footer's warning colour also goes unless a notice is set.
                    if (card::BrowserBody* target = v.body())
                        target->stopped = target->failed = false;
                    vcx.notify();
                })));
    // min_w_0 lets the input shrink below its content's width; otherwise a long address could push
    // the buttons after it out of a narrow card.
    row.child(gui::div().flex_1().min_w_0().m_x(px(4)).child(
        gui::kit::text_input(*m_input).id(card_id("browser-address", m_card)).h(px(24))));
    row.child(
        widgets::icon_button(card_id("browser-size", m_card),
            gui::SharedString(std::string(preset ? preset->icon : "activity/canvas-fit.svg")),
            "Page size: the card's, then desktop, tablet and phone. Click for the next", sized)
            .on_click(cx.listener([](BrowserCardView& v, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                v.next_size();
                vcx.notify();
            })));
    row.child(widgets::icon_button(card_id("browser-interact", m_card), "activity/canvas-cursor.svg",
        "Whose the pointer is over the page: the page's when lit, the canvas's when not", state.interactive)
                  .on_click(
                      cx.listener([](BrowserCardView& v, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                          if (card::BrowserBody* target = v.body())
                              target->interactive = !target->interactive;
                          vcx.notify();
                      })));
    return gui::AnyElement(std::move(row));
}

// Either a message alone, or the page box with up to two covers over it. The box has the size of
// the page as shown: the scaled fixed size, or the whole area when no fixed size is set.
gui::AnyElement BrowserCardView::page(const card::BrowserBody& state, Cx& cx)
{
    gui::Div area = gui::div();
    area.id(card_id("browser-page", m_card))
        .flex_1()
        .min_h_0()
        .relative()
        .flex()
        .items_center()
        .justify_center()
        .overflow_hidden()
        .bg(rgb(PAGE_GROUND));
    // Returning here also leaves out the measuring canvas below, so state.measure is not updated
    // by a render that shows a message.
    if (state.message) {
        area.child(message_view(m_card, "activity/canvas-warning.svg", *state.message,
            std::pair { "browser-restart", "Try again" }, cx));
        return gui::AnyElement(std::move(area));
    }
    gui::Div box = gui::div();
    box.id(card_id("browser-page-box", m_card)).relative();
    if (viewport_set(state.viewport_w, state.viewport_h)) {
        // A 962 × 726 card has 960 × 640 of room, so a 1280 × 800 page gets the smaller of 0.75
        // and 0.8. The box becomes 960 × 600 and the area centres it, with 20 px left above and
        // below.
        double scale = fit_scale(state.size_w, state.size_h, state.viewport_w, state.viewport_h);
        box.flex_none().w(px(float(state.viewport_w * scale))).h(px(float(state.viewport_h * scale)));
    } else {
        box.size_full();
    }
    // The page box's measure is where a page host's view would be placed; it draws nothing.
    card::Browsers* registry = m_registry;
    // The closure runs during layout, after this function has returned. It therefore takes the
    // registry and the card's number and looks the state up again, rather than holding on to
    // `state`.
    uint64_t which = m_card;
    box.child(gui::AnyElement(gui::canvas(
        [registry, which](gui::Bounds bounds, gui::Window& window, gui::App&) {
            // The bounds are stored together with the window's scale factor, so both come from the
            // same layout pass.
            if (card::BrowserBody* target = registry ? registry->find(which) : nullptr)
                target->measure = card::Measure::of(
                    { bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height },
                    window.scale_factor());
            // A placeholder: the value goes to the paint closure as its int&, which ignores it.
            return 0;
        },
        [](gui::Bounds, int&, gui::Window&, gui::App&) {})
                                  .absolute()
                                  .inset_0()));
    // The cover stays until the host has started and the page has been shown; either one alone is
    // not enough.
    if (!(state.host_started && state.shown))
        box.child(message_view(m_card, "activity/plan-globe.svg", "Starting the browser…", std::nullopt, cx));
    // Added after the starting cover, so it lies on top when both apply and its button can be
    // reached.
    if (state.stopped)
        box.child(message_view(m_card, "activity/canvas-warning.svg", "This page stopped.",
            std::pair { "browser-revive", "Reload" }, cx));
    area.child(std::move(box));
    return gui::AnyElement(std::move(area));
}

gui::AnyElement BrowserCardView::footer(const card::BrowserBody& state)
{
    // The warning colour applies to the whole row, while "Not secure" sets its own, so that mark
    // stands out in an otherwise muted footer too.
    const bool warn = state.notice || state.failed;
    gui::Div row = gui::div();
    row.id(card_id("browser-footer", m_card))
        .flex_none()
        .h(px(20))
        .p_x(px(8))
        .flex()
        .flex_row()
        .items_center()
        .gap(px(8))
        .border_t_1()
        .border_color(rgba(palette::HAIRLINE))
        .text_size(px(10))
        .text_color(rgb(warn ? palette::WARNING : palette::TEXT_MUTED))
        .child(gui::div()
                   .id(card_id("browser-status", m_card))
                   .flex_1()
                   .min_w_0()
                   .truncate()
                   .child(gui::SharedString(status_line(state))));
    if (not_secure(state))
        row.child(gui::div()
                      .id(card_id("browser-not-secure", m_card))
                      .flex_none()
                      .text_color(rgb(palette::WARNING))
                      .child("Not secure"));
    // The status text is the part that shrinks and is cut off; this label and the security mark
    // are flex_none and keep their full width.
    if (auto label = size_label(state.size_w, state.size_h, state.viewport_w, state.viewport_h))
        row.child(gui::div()
                      .id(card_id("browser-size-label", m_card))
                      .flex_none()
                      .child(gui::SharedString(std::move(*label))));
    return gui::AnyElement(std::move(row));
}

} // namespace canvas::browser::view
