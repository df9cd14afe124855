// Caches of drawn assets: tinted SVG masks, shadow nine-patches and decoded images.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/color.hpp"
#include "gui/core/geometry.hpp"
#include "gui/element/elements.hpp"

#include <QImage>

#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace gui::detail {

/// Texts this thread painted as copies of pixels kept from an earlier frame (tests count them).
uint64_t texts_copied();

/// A least-recently-used map of images.
class ImageLru {
public:
    explicit ImageLru(size_t capacity)
        : m_capacity(capacity)
    {
    }
    const QImage* find(const std::string& key);
    const QImage& insert(const std::string& key, QImage image);
    size_t size() const { return m_map.size(); }
    void clear();

private:
    size_t m_capacity;
    std::list<std::pair<std::string, QImage>> m_order; // most recent first
    std::unordered_map<std::string, std::list<std::pair<std::string, QImage>>::iterator> m_map;
};

class PaintCaches {
public:
    /// The icon at `path` as a mask `device_width` × `device_height`, filled with `tint`; none when the
    /// source lacks it or it does not draw, which is remembered for that source, path and size.
    const QImage* tinted_svg(
        AssetSource& assets, std::string_view path, int device_width, int device_height, Color tint);
    /// A blurred rounded-rect nine-patch; see shadow painting for its geometry.
    const QImage& shadow_patch(float radius, float blur, float scale, Color color);
    void clear_shadows_for_scale(float scale);
    size_t svg_renders() const { return m_svg_renders; }

private:
    ImageLru m_masks { 2048 };
    ImageLru m_tinted { 2048 };
    // Mask keys that gave nothing, from the source whose serial is kept beside them.
    std::unordered_set<std::string> m_failed;
    uint64_t m_failed_source = 0;
    std::unordered_map<std::string, QImage> m_shadows;
    float m_shadow_scale = 0;
    size_t m_svg_renders = 0;
    std::string m_key; // reused to avoid a new string per lookup
};
PaintCaches& paint_caches();

/// Decoded images, decoded on the background pool; the asking window is refreshed when one is ready.
/// Ready images are kept within a budget of decoded bytes, the least recently used leaving first;
/// decodes still running count for nothing. An image the cache does not keep (evicted, or larger than
/// the whole budget) is still handed out while a frame holds it, so it neither blinks nor decodes again
/// while it stays on screen; elements keep what they painted for the life of their frame.
class ImageCache {
public:
    static constexpr size_t DEFAULT_BUDGET_BYTES = size_t(64) << 20;
    explicit ImageCache(size_t budget_bytes = DEFAULT_BUDGET_BYTES)
        : m_budget(budget_bytes)
    {
    }
    std::shared_ptr<const QImage> get(
        const ImageSource& source, Size size, float scale, WindowId window, App& app);
    /// The decoded bytes of the images kept.
    size_t kept_bytes() const { return m_bytes; }
    size_t kept_count() const { return m_kept.size(); }
    /// Decodes still running for an app that is still there.
    size_t pending_count() const;

private:
    struct Entry {
        std::string key;
        std::shared_ptr<const QImage> image;
        size_t bytes;
    };
    std::shared_ptr<const QImage> find(const std::string& key);
    void store(const std::string& key, std::shared_ptr<const QImage> image);

    size_t m_budget;
    size_t m_bytes = 0;
    std::list<Entry> m_order; // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_kept;
    // Decoded but too large to keep: held until the first frame asks for it.
    std::unordered_map<std::string, std::shared_ptr<const QImage>> m_unclaimed;
    // Not kept, perhaps still held by a frame.
    std::unordered_map<std::string, std::weak_ptr<const QImage>> m_unkept;
    // Each decode holds its claim until its result is stored or dropped with the app it was for, so a
    // decode lost with its app is started again when a later app asks.
    std::unordered_map<std::string, std::weak_ptr<const void>> m_pending;
};
ImageCache& image_cache();

} // namespace gui::detail
