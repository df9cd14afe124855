// A window's tour layer: the run on screen, the automatic start, the keys while a tour runs, the spotlight
// and card animation, and what it draws over the window (spotlight, blockers, card, announcement). One per
// window, drawn above the window's content; UI thread only.
#pragma once

#include "window_host/onboarding/store.hpp"
#include "window_host/onboarding/tour.hpp"

#include "gui/core/app.hpp"
#include "gui/core/subscription.hpp"
#include "gui/element/div.hpp"
#include "gui/input/keystroke.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace onboarding::layer {

/// Window pixels.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

/// Where progress is kept and whether the profile counts as new. Tests hand in their own; a window
/// leaves both empty and gets the UI thread's store and the answer start-up fixed.
struct Profile {
    std::shared_ptr<store::Store> store;
    std::optional<bool> fresh;
};

inline constexpr float CARD_WIDTH = 312;
inline constexpr std::chrono::milliseconds AUTO_DELAY { 700 };
inline constexpr float ANNOUNCEMENT_SECONDS = 7.0f;
/// How long an anchor may stay unfound before an optional step is passed over.
inline constexpr float MISSING_SECONDS = 0.6f;
inline constexpr int OVERLAY_PRIORITY = 3;

/// The card's top-left corner: 12 from every window edge and 14 from the spotlight, below, above, right
/// or left of it, else at the bottom centre; centred without a spotlight.
gui::Point place_card(std::optional<Rect> spot, float width, float height, float vw, float vh);
/// The height used before the card has been measured at this position.
float estimated_card_height(std::string_view title, std::string_view shown_body);

class TourLayer : public gui::Render<TourLayer> {
public:
    /// `tour` outlives the layer: the tours are constant data of their features.
    TourLayer(
        const tour::Tour& tour, std::vector<std::string_view> without, Profile profile, gui::Instant now);
    /// A layer for a window; `without` lists the anchors this window does not have.
    static gui::Entity<TourLayer> make(gui::App& app, const tour::Tour& tour,
        std::vector<std::string_view> without = {}, Profile profile = {});

    gui::AnyElement render(gui::Window& window, gui::Context<TourLayer>& cx) override;

    /// The window's tour changed (the main window by mode); an idle layer schedules its automatic start.
    void set_tour(const tour::Tour& tour, gui::Context<TourLayer>& cx);
    const tour::Tour& tour() const { return *m_tour; }
    /// A key-down of the layer's window; true when the tour consumed it.
    bool take(const gui::Keystroke& keystroke, gui::Context<TourLayer>& cx);
    /// The key being dispatched was already consumed by the layer's interceptor.
    bool swallowed() const { return m_swallowed; }

    void schedule_auto(gui::Context<TourLayer>& cx);
    void auto_start(gui::Context<TourLayer>& cx);
    void begin(tour::Run run, gui::Context<TourLayer>& cx);
    void finish(bool completed, gui::Context<TourLayer>& cx);
    void next(gui::Context<TourLayer>& cx);
    void back(gui::Context<TourLayer>& cx);
    void skip(gui::Context<TourLayer>& cx);
    /// The help button: the window's whole tour from its first card.
    void show(gui::Context<TourLayer>& cx);
    /// Starts the frame task unless it runs.
    void kick(gui::Context<TourLayer>& cx);
    /// One animation step; false when nothing moves any more.
    bool tick(gui::Context<TourLayer>& cx);

    const std::optional<tour::Run>& run() const { return m_run; }
    std::optional<float> announcement() const { return m_announcement; }
    std::optional<Rect> spot() const { return m_spot; }
    std::optional<Rect> target() const { return m_target; }
    float appear() const { return m_appear; }
    bool animating() const { return m_animating; }

private:
    store::Store& progress_store();
    bool fresh_profile() const;
    void reset_card();
    void resolve_anchor(gui::Window& window, gui::Context<TourLayer>& cx);
    void hear_keys_first(gui::Context<TourLayer>& cx);
    gui::AnyElement overlay(gui::Window& window, gui::Context<TourLayer>& cx);
    gui::AnyElement announcement_notice(gui::Window& window);
    gui::Div card(gui::Context<TourLayer>& cx);
    float card_height() const;

    std::optional<gui::Subscription> m_keys;
    std::optional<tour::Run> m_run;
    std::optional<float> m_announcement;
    gui::Instant m_last_frame;
    std::vector<std::string_view> m_without;
    /// (run position, measured height), written by the card's measuring probe.
    std::shared_ptr<std::optional<std::pair<size_t, float>>> m_card_height;
    std::optional<gui::WindowId> m_window;
    std::optional<Rect> m_spot;
    std::optional<Rect> m_target;
    float m_appear = 0;
    float m_missing = 0;
    bool m_forward = true;
    bool m_animating = false;
    bool m_reduced_motion = false;
    bool m_auto_scheduled = false;
    bool m_swallowed = false;
    const tour::Tour* m_tour;
    /// The tour that follows the welcome tour on screen.
    const tour::Tour* m_next = nullptr;
    Profile m_profile;
};

/// The "?" button of a window's title bar or controls; a click shows the layer's tour. Marked as the
/// anchor "tour.help", under which the announcement is placed.
gui::Div help_button(const gui::Entity<TourLayer>& layer);
/// A transparent element that keeps the pointer from what lies beneath.
gui::Div blocker(Rect rect, gui::ElementId id);
/// The card's 26-pixel icon buttons; the caller attaches the click.
gui::Div icon_button(gui::ElementId id, gui::SharedString icon, gui::SharedString tooltip);

} // namespace onboarding::layer
