// The canvas's browser cards as a model: one body per browser node of the scene, kept in step with it,
// started when needed, told which cards are drawn live and driven once per frame. It hands agent jobs to
// each card's runner and turns the runner's effects into card actions and canvas changes. On this
// platform no card ever gets a page host, so starting a card only gives it the sentence that says why.
//
//   browsers.sync(scene);  browsers.set_live(shown);          // every render
//   for (auto& change : browsers.tick(now)) apply(change);     // every frame
#pragma once

#include "canvas/browser/jobs.hpp"
#include "canvas/mcp.hpp"
#include "platform/channel.hpp"

#include "orvilan_canvas_core/scene.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace canvas::browser::card {

using agent::Instant;

inline constexpr std::string_view NO_RUNTIME = "A browser card needs Windows and its WebView2 runtime.";
inline constexpr std::string_view NO_DATA_FOLDER
    = "There is no data folder to keep the browser's profile in.";
inline constexpr std::string_view STOPPED = "the page stopped; reload the card";
inline constexpr std::chrono::seconds NOTICE_TIME { 5 };

/// A page box in logical pixels, and where it lands in device pixels.
struct Measure {
    orvilan_canvas_core::geom::Rect bounds;
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;

    /// `window_scale` is the window's device pixel ratio; `transform_scale` and the offset are those of
    /// the innermost element transform the window has open (1 and 0 when none).
    static Measure of(const orvilan_canvas_core::geom::Rect& bounds, double window_scale,
        double transform_scale = 1.0, double offset_x = 0.0, double offset_y = 0.0);
    bool operator==(const Measure&) const = default;
};

struct Address {
    uint64_t card = 0;
    std::string address;
    bool operator==(const Address&) const = default;
};
struct Title {
    uint64_t card = 0;
    std::string title;
    bool operator==(const Title&) const = default;
};
/// The page size the node asks for, and how much the node grows with it: one undo step.
struct Viewport {
    uint64_t card = 0;
    double w = 0, h = 0, dw = 0, dh = 0;
    bool operator==(const Viewport&) const = default;
};
/// A 960 × 640 card at `address`, 24 px right of `card`, top-aligned.
struct NewCard {
    uint64_t card = 0;
    std::string address;
    bool operator==(const NewCard&) const = default;
};
/// The calling agent's pointer goes to `card_x`, `card_y` inside the card.
struct Pointer {
    agent::Pointing pointing;
    uint64_t card = 0;
    double card_x = 0, card_y = 0;
    bool live = false;
    bool operator==(const Pointer&) const = default;
};
struct Repaint {
    bool operator==(const Repaint&) const = default;
};
/// What the canvas view applies to its document or window after a tick.
using Change = std::variant<Address, Title, Viewport, NewCard, Pointer, Repaint>;

struct Notice {
    std::string text;
    Instant until;
};

/// Page size, picture scale and page-box origin, settled with timers so that a zoom or a drag does not
/// resize the page on every frame.
struct Sizing {
    bool initial = true;
    int32_t page_w = 0, page_h = 0;
    double scale = 1.0, shown_scale = 1.0, target_scale = 1.0;
    std::optional<Instant> reveal;
    std::optional<Instant> scale_timer;
    int32_t origin_x = 0, origin_y = 0;
    std::optional<std::pair<int32_t, int32_t>> candidate;
    std::optional<Instant> origin_timer;
    uint64_t generation = 0;
};

/// A wire to nothing: requests are dropped.
class NoWire : public agent::Wire {
public:
    void call(uint64_t id, std::string_view method, platform::json::Value params) override;
};

/// The wire bound to a card's page host. There is none on this platform: the request is written out and
/// dropped, so a host can take over this one place.
class HostWire : public agent::Wire {
public:
    void call(uint64_t id, std::string_view method, platform::json::Value params) override;
    /// The last request as it would have gone out.
    const std::string& last() const { return m_last; }

private:
    std::string m_last;
};

enum class Button : uint8_t { Left, Right, Middle, Back, Forward };

/// One browser card's state beside what the card view draws.
struct BrowserBody {
    uint64_t card = 0;
    std::string address;
    std::string title;
    std::optional<std::filesystem::path> profile;
    std::optional<std::string> message;
    std::optional<Notice> notice;
    /// What the page host says of the page; it has none here.
    std::string status_text;
    bool can_back = false, can_forward = false;
    std::vector<Change> changes;
    agent::Jobs jobs;
    double viewport_w = 0, viewport_h = 0;
    double size_w = 0, size_h = 0;
    bool live = false;
    bool resize_pending = false;
    std::optional<Measure> measure;
    bool host_started = false, ready = false, loading = false, failed = false, stopped = false;
    bool shown = false;
    bool interactive = true;
    bool address_dirty = false;
    bool focus_address = false;
    std::optional<Instant> keep_alive;
    std::optional<std::pair<int32_t, int32_t>> layout_request;
    Sizing sizing;
    /// The card needs drawing again.
    bool dirty = true;
    /// The page host's view had the keyboard focus given to it.
    bool page_focused = false;

    /// Starts the page host, or gives the card the sentence saying why there is none.
    void start();
    /// Opens an allowed address; any other is refused with a notice for 5 s.
    void open(std::string_view address, Instant now);
    /// A button pressed over the page.
    void press(Button button);
    /// Back to "not started", the message cleared: the next drawing starts the card again.
    void restart();
    /// The page size: the asked viewport, or the card's page area when none is asked.
    std::pair<int32_t, int32_t> page_size() const;
    /// Where a point of the page lands inside the card.
    std::pair<double, double> card_point(double page_x, double page_y) const;
    /// What the job runner knows of the page this frame.
    agent::PageFacts facts() const;
};

/// One line of browser_list for a card.
struct CardLine {
    uint64_t card = 0;
    std::string title;
    std::string address;
};

/// UI thread only.
class Browsers {
public:
    explicit Browsers(std::optional<std::filesystem::path> profile = std::nullopt)
        : m_profile(std::move(profile))
    {
    }

    /// Drops cards whose node is gone or no longer a browser; adds a card for every new browser node.
    void sync(const orvilan_canvas_core::scene::Scene& scene);
    void set_live(std::span<const uint64_t> ids);
    bool takes_pointer(uint64_t card) const;
    /// Queues the job; gives the reply back when there is no such card, so the caller answers it.
    std::optional<platform::Sender<mcp::Reply>> ask(
        uint64_t card, agent::By by, agent::Ask ask, platform::Sender<mcp::Reply> reply, Instant now);
    void say(uint64_t card, std::string text, Instant now);
    /// Starts hidden cards that have jobs waiting.
    void wake();
    void pointer_due(uint64_t card, Instant when);
    std::vector<Change> tick(Instant now);

    BrowserBody* find(uint64_t card);
    const BrowserBody* find(uint64_t card) const;
    const std::map<uint64_t, BrowserBody>& cards() const { return m_cards; }

private:
    void size_page(BrowserBody& body, Instant now);

    std::optional<std::filesystem::path> m_profile;
    std::map<uint64_t, BrowserBody> m_cards;
};

} // namespace canvas::browser::card
