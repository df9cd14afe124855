// Pictures of the canvas, for the user's exports and the agents' captures alike: the host that lays
// their text out ahead of time, their fonts and pixel sizes, the drawing of the SVG into pixels and the
// PNG encoding. (`export` is a keyword, hence `exports`.)
#pragma once

#include "gui/text/text_style.hpp"
#include "orvilan_canvas_core/export.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gui {
class TextSystem;
}

namespace canvas::exports {

namespace core = orvilan_canvas_core;
using core::geom::Rect;
using core::scene::Color;
using core::scene::NodeId;

/// What an export would picture now, for the panel's size label. Every node's reach is kept and
/// follows the scene's changes, so an edit costs what it touched rather than a walk of the whole canvas.
class Measure {
public:
    /// Brings the measure up to `scene`.
    void update(const core::scene::Scene& scene, const core::exports::Look& look);
    /// `core::exports::bounds` of `core::exports::picked`, with `PADDING`.
    const std::optional<Rect>& bounds() const { return m_bounds; }
    /// Changes whenever the picked nodes may have changed, not when they only move.
    uint64_t members() const { return m_members; }
    /// Whether `ids` are the picked nodes, in any order.
    bool picks(std::span<const NodeId> ids) const;

private:
    struct Box {
        double x0, y0, x1, y1;
    };
    void walk(const core::scene::Scene& scene, const core::exports::Look& look);
    void follow(
        const core::scene::Scene& scene, std::span<const NodeId> changed, const core::exports::Look& look);
    static void grow(std::optional<Box>& box, const Rect& r);

    bool m_known = false;
    uint64_t m_lineage = 0;
    uint64_t m_revision = 0;
    std::unordered_map<NodeId, Rect> m_reach;
    std::optional<Box> m_all;
    std::set<NodeId> m_selection;
    /// The selection with its frames' contents, ascending; empty when nothing is selected.
    std::vector<NodeId> m_picked;
    std::optional<Rect> m_bounds;
    uint64_t m_members = 0;
};

/// A PNG's limits: pixels on either side, and in all (about 192 MB of pixels).
inline constexpr int MOST_SIDE = 16384;
inline constexpr double MOST_PIXELS = 48'000'000.0;
/// The canvas's own dark, behind a picture that asks for it.
inline constexpr Color CANVAS_DARK { 0x0b0d12ff };
inline constexpr double PADDING = 24.0;
/// Pictures on the canvas larger than this are not read into a picture at all.
inline constexpr uintmax_t MOST_PICTURE_BYTES = 32u << 20;

/// The pixels a picture is drawn at, and the pixels per canvas unit that gives.
struct Pixels {
    int width = 1;
    int height = 1;
    double scale = 1.0;
    bool operator==(const Pixels&) const = default;
};
/// For a picture `w` × `h` canvas units at `asked` pixels a unit; smaller than asked (`scale` < `asked`)
/// when the PNG limits say so.
Pixels pixels_of(double w, double h, double asked);

/// The picture type its first bytes name (GIF, PNG, JPEG, WebP); none for anything else.
std::optional<std::string> image_type(std::span<const uint8_t> bytes);
/// "#rrggbb", the alpha dropped.
std::string hex_colour(Color colour);
/// An icon asset ready to nest in a picture: in `colour`, from its `<svg` on, its own place and size
/// removed. None when it has no root element or no view box (it could not be scaled).
std::optional<std::string> recoloured(std::string_view asset, Color colour);

/// The family written for a font; the system's private "." names read as "Helvetica Neue".
std::string family(const gui::Font& font);
/// The drawing constants of a picture in that font.
core::exports::Look look_for(const gui::Font& font);

/// The fonts pictures are drawn with: every font of the system, the generic families set, sans-serif
/// being `family`. Loaded once for the process, by its first caller; shared by every thread.
class Fonts;
std::shared_ptr<const Fonts> fonts(std::string_view family);

/// The picture's text laid out where the canvas lays it out, its pictures, titles and icons: filled on
/// the UI thread, then read by the one task that draws its job.
class Prepared final : public core::exports::Host {
public:
    /// `ascent` and `descent` per unit of font size.
    Prepared(double ascent = 0.8, double descent = 0.2);
    /// Measures the font and wraps every text block of `ids` with the window's text system.
    static Prepared fill(gui::TextSystem& text, const gui::Font& font, const core::scene::Scene& scene,
        std::span<const NodeId> ids, const core::exports::Look& look);

    std::vector<std::string> lines(double size, double width, std::string_view text) const override;
    double baseline(double size, double line_step) const override;
    std::optional<core::exports::Picture> picture(std::string_view path) const override;
    std::string title(const core::scene::Node& node) const override;
    std::optional<std::string> icon(const core::scene::Node& node, Color colour) const override;

    void keep(std::string text, double size, double width, std::vector<std::string> lines);
    double ascent() const { return m_ascent; }
    double descent() const { return m_descent; }

private:
    struct Key {
        std::string text;
        uint64_t size = 0;
        uint64_t width = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    std::unordered_map<Key, std::vector<std::string>, KeyHash> m_lines_by;
    double m_ascent;
    double m_descent;
};

/// Premultiplied 32-bit pixels, native-endian ARGB, rows `width` × 4 bytes apart.
struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

struct Png {
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
};

/// Everything one picture needs away from the UI thread; owned by the task that draws it.
struct Job {
    core::exports::Shot shot;
    std::vector<NodeId> ids;
    core::exports::Look look;
    std::string family;
    std::shared_ptr<const core::scene::Scene> scene;
    Prepared host;
    double scale = 1.0;

    std::optional<std::pair<std::string, Rect>> svg() const;
    /// The job's SVG in pixels, or the sentence that says why not.
    platform::Result<Pixmap> drawn() const;
    /// An SVG written for this job, with its bounds, in pixels.
    platform::Result<Pixmap> drawn_of(std::string_view svg, const Rect& bounds) const;
};

/// 8-bit RGBA with its alpha.
platform::Result<Png> encoded(const Pixmap& pixmap);

/// A canvas name made safe for a file name; "canvas" when nothing is left.
std::string file_stem(std::string_view name);
/// The last part of a path as shown to the user, or the whole path when it has none.
std::string file_name(const std::filesystem::path& path);
/// The file a picture goes to when the save dialog answered `chosen`: as chosen with its own "png" or
/// "svg" extension (any case), else with the extension appended, numbered "name (2).png" up to 999 when
/// that is taken.
std::filesystem::path target(const std::filesystem::path& chosen, bool svg);

enum class Kind : uint8_t { Png = 0, Svg = 1, Copy = 2 };

/// How an export ended.
struct Said {
    enum class Outcome : uint8_t { Saved, Copied, Failed };
    Outcome outcome = Outcome::Failed;
    std::filesystem::path path;
    int width = 0;
    int height = 0;
    std::string text;

    static Said saved(std::filesystem::path path);
    static Said copied(int width, int height);
    static Said failed(std::string text);
    /// The words shown, and whether they are good news.
    std::pair<std::string, bool> words() const;
};

/// A view's export state: one export at a time.
struct Export {
    /// The nodes of the latest export started.
    std::vector<NodeId> ids;
    /// The folder of the latest saved file: the save dialog opens there next.
    std::optional<std::filesystem::path> folder;
    std::optional<Said> said;
    /// The window's text-style font, remembered on the view's first render.
    std::optional<gui::Font> font;
    /// How far the panel has appeared, 0 to 1.
    float shown = 0.0f;
    bool open = false;
    /// The canvas's dark behind the picture; off: clear there.
    bool behind = true;
    bool warmed = false;
    std::optional<Kind> busy;
    /// Pixels of a PNG per canvas unit, 1 to 3.
    uint8_t scale = 2;
};

} // namespace canvas::exports
