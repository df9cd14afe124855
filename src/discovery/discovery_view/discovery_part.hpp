// The discovery overlays as a part of the main window: the command palette, the attention center, find in
// chat, the settings dialog and the window's tours, with their fields, focus and scroll state. What they
// read of the chat, Codex, Velk and the room comes through the sources the window hands them; the window
// itself through `registry::MainWindow`. Made with the window, never during a measurement run's frames'
// overlays. UI thread only.
#pragma once

#include "chrome/settings_modal.hpp"
#include "discovery/app/discovery_desk.hpp"
#include "discovery/app/discovery_sources.hpp"
#include "gui/core/app.hpp"
#include "gui/element/list.hpp"
#include "gui/element/scroll_handle.hpp"
#include "gui/input/focus.hpp"
#include "gui/kit/input.hpp"
#include "registry/commands.hpp"
#include "registry/main_window.hpp"
#include "window_host/onboarding_view/layer.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace discovery_view {

/// The part's key among the main window's parts.
inline constexpr std::string_view DISCOVERY_PART = "discovery";

/// The overlays' state and what the window asks of them.
class Discovery {
public:
    Discovery(registry::MainWindow& window, gui::App& app);
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    /// Where the overlays read the chat, Codex, Velk and the room: what the features offer, and the given
    /// ones for those no feature offers.
    void set_sources(app::DiscoverySources sources);
    const app::DiscoverySources& sources() const { return m_sources; }
    /// Where the tours keep their progress; before the first frame.
    void set_tour_profile(onboarding::layer::Profile profile) { m_tour_profile = std::move(profile); }

    /// The controller; made with the first frame (or the first call that needs it).
    app::DiscoveryDesk* desk() const { return m_desk.get(); }
    /// Runs `body` on the controller, with `window` and `app` as the ones its host acts on.
    void with_desk(gui::Window& window, gui::App& app, const std::function<void(app::DiscoveryDesk&)>& body);

    /// The three fields; none during a measurement run.
    struct Fields {
        gui::Entity<gui::kit::InputState> find, global_search, settings_search;
        gui::FocusHandle global_search_focus;
    };
    const std::optional<Fields>& fields() const { return m_fields; }

    bool global_search_open() const { return m_desk && m_desk->global_search_open; }
    bool attention_open() const { return m_desk && m_desk->attention_open; }
    bool find_in_chat_open() const { return m_desk && m_desk->find.surface.has_value(); }
    bool settings_shown() const { return settings_modal.phase() != ui::settings_modal::ModalPhase::Closed; }

    /// Before each frame: the controller and fields, the dialog's animation, the tour layer.
    void frame(gui::Window& window, gui::App& app);

    // The window's commands.
    /// Ctrl+K and the title-bar search button: opens the palette, or closes it giving focus back.
    void toggle_global_search(gui::Window& window, gui::App& app);
    /// The title-bar bell: opens the attention panel, or closes it giving focus back.
    void toggle_attention(gui::Window& window, gui::App& app);
    /// Ctrl+F, the palette's entry: opens find on the shown transcript, or puts focus back in its field.
    void open_find_in_chat(gui::Window& window, gui::App& app);
    /// Find's toggle in the chat: closes find on the transcript it searches, else opens it.
    void toggle_find_in_chat(gui::Window& window, gui::App& app);
    void open_settings(gui::Window& window, gui::App& app);
    void close_settings(gui::Window& window, gui::App& app);
    /// Escape: closes the first open overlay (the dialog, the panel, the palette, find); false when none is.
    bool escape(gui::Window& window, gui::App& app);
    /// The keys the open palette or attention panel take before the window's; true when taken.
    bool overlay_key(const gui::KeyDownEvent& event, gui::Window& window, gui::App& app);
    /// Tab while the dialog shows: the next control inside it, never one beneath it. False when it is closed.
    bool settings_focus_step(int delta, gui::Window& window, gui::App& app);
    /// Keyboard focus into the open overlay; false when none is open.
    bool focus_overlay(gui::Window& window);
    /// Whether keyboard focus is in one of the overlays.
    bool overlay_focused(const gui::Window& window) const;
    /// The one-overlay rule: `opening` is about to show, so the others close.
    void overlay_opening(app::TopLevelOverlay opening, gui::Window& window, gui::App& app);

    /// What the palette ranks: every source's catalogue as it stands, used at once.
    app::PaletteSnapshot palette_snapshot(const gui::App& app) const;
    /// The attention queue as it stands; brings the unread tracking up to date.
    std::vector<desktop_discovery::AttentionItem> attention_items(gui::Window& window, gui::App& app);

    // Drawing, each frame.
    /// Takes in the server's matches, closes find when its transcript is gone, and gives the bar in the
    /// Chat mode (302 px from the right edge, 14 in the narrow layout).
    std::optional<gui::AnyElement> find_bar(bool narrow, gui::Window& window, gui::App& app);
    /// The bar over the chat on the canvas's chat card, `width` wide (48 px from the top, 10 from the
    /// right); none outside the Canvas mode and while find is closed.
    std::optional<gui::AnyElement> card_find_bar(float width, gui::Window& window, gui::App& app);
    /// The dialog while the palette is open and its field exists.
    std::optional<gui::AnyElement> palette(gui::Window& window, gui::App& app);
    /// The panel while it is open.
    std::optional<gui::AnyElement> attention_panel(gui::Window& window, gui::App& app);
    /// The settings dialog's body while the modal is visible.
    std::optional<gui::AnyElement> settings_dialog(gui::Window& window, gui::App& app);
    /// The General page's rows as the features offered them, in page order.
    const std::vector<registry::SettingsRow>& settings_rows() const { return m_settings_rows; }
    /// A transcript row with its find marker while find is open; unchanged otherwise.
    gui::AnyElement decorate_find_row(std::string_view key, gui::AnyElement row) const;

    // The tours: the layer is made with the first frame outside measurement runs, and never while
    // onboarding is switched off; its tour follows the mode.
    const std::optional<gui::Entity<onboarding::layer::TourLayer>>& tour_layer() const
    {
        return m_tour_layer;
    }
    /// The layer, drawn over the window's content; none without a layer.
    std::optional<gui::AnyElement> tour_overlay() const;
    /// A key-down the running tour takes; true when it consumed it.
    bool tour_take(const gui::KeyDownEvent& event, gui::App& app);

    registry::MainWindow& main;
    ui::settings_modal::SettingsModalState settings_modal;
    gui::ScrollHandle settings_scroll;
    gui::UniformListScrollHandle palette_scroll, attention_scroll;
    /// The attention panel holds focus while open; the palette's field does while the palette is.
    gui::FocusHandle attention_focus;

private:
    struct Link;
    void ensure(gui::Window& window, gui::App& app);
    void ensure_tour_layer(gui::App& app);
    /// The handle the controller named; none for one that is gone.
    std::optional<gui::FocusHandle> restore_handle(std::optional<app::FocusRef> ref) const;
    std::optional<gui::AnyElement> placed_find_bar(float width, float top, float right, bool layered);
    uint64_t attention_fingerprint(const gui::App& app) const;
    app::AttentionSnapshot attention_snapshot(const gui::App& app) const;

    std::shared_ptr<Link> m_link;
    std::unique_ptr<app::DiscoveryDesk> m_desk;
    std::optional<Fields> m_fields;
    std::vector<gui::Subscription> m_subscriptions;
    app::DiscoverySources m_sources;
    std::vector<registry::SettingsRow> m_settings_rows;
    /// The last queue, with the fingerprint and the desk's attention revision it was built from.
    struct AttentionCache {
        uint64_t fingerprint = 0;
        uint64_t revision = 0;
        std::vector<desktop_discovery::AttentionItem> items;
    };
    std::optional<AttentionCache> m_attention_cache;
    onboarding::layer::Profile m_tour_profile;
    std::optional<gui::Entity<onboarding::layer::TourLayer>> m_tour_layer;
    /// While the desk closes the window's overlays, the window's call back into this part is its own.
    bool m_closing_others = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

/// The overlays as a part of the main window.
/// Discovery's share of the main window: the overlays, and the title bar's search, attention and help
/// buttons with their keys.
class DiscoveryPart final : public registry::MainPart {
public:
    DiscoveryPart(registry::MainWindow& window, gui::App& app);

    Discovery& discovery() { return *m_discovery; }
    const Discovery& discovery() const { return *m_discovery; }

    void frame(gui::Window& window, gui::App& app) override { m_discovery->frame(window, app); }
    /// Search (Ctrl+K), the attention bell with its badge, the tours' help button.
    std::vector<std::pair<registry::Order, gui::AnyElement>> titlebar_controls(
        gui::Window& window, gui::App& app) override;
    bool chrome_fingerprint(platform::SipHasher13& hash, gui::Window& window, gui::App& app) override;
    /// The search and attention buttons' focus, which Tab walks in the title bar.
    gui::FocusHandle search_focus() const { return m_search_focus; }
    gui::FocusHandle attention_focus() const { return m_attention_focus; }
    /// Space or Enter on a focused button of the part's.
    bool key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::App& app) override;
    bool holds_focus(const gui::Window& window) const override
    {
        return m_discovery->overlay_focused(window);
    }
    void overlay_opening(app::TopLevelOverlay opening, gui::Window& window, gui::App& app) override
    {
        m_discovery->overlay_opening(opening, window, app);
    }

private:
    registry::MainWindow& m_window;
    std::unique_ptr<Discovery> m_discovery;
    gui::FocusHandle m_search_focus, m_attention_focus;
    /// Gone with the part: a handler of a frame it drew does nothing then.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

/// The discovery part among the window's parts; null when none was offered.
DiscoveryPart* discovery_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts);

} // namespace discovery_view
