/*
 * Gives the painter ready pixels for icons, shadows and pictures, and remembers them between
 * frames. Icons and shadows are made at once on the calling thread: a shape's alpha is rendered,
 * then filled with a colour, and the result kept under a text key. Pictures are decoded by a
 * background job instead; the request returns null, the job posts its result back to the
 * foreground, which stores it and refreshes the window so that it asks again. Picture memory is
 * bounded by a byte budget, with weak references to what no longer fits.
 */
#include "gui/paint/image_cache.hpp"

#include "gui/core/executor.hpp"
#include "gui/platform/assets.hpp"
#include "gui/platform/window.hpp"

#include <QByteArray>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace gui::detail {

// A hit moves the entry to the front, so the back of the list is the least recently used. Splicing
// relinks the node without moving the image, so the iterators held in the map stay valid.
const QImage* ImageLru::find(const std::string& key)
{
    auto found = m_map.find(key);
    if (found == m_map.end())
        return nullptr;
    m_order.splice(m_order.begin(), m_order, found->second);
    return &found->second->second;
}

// Replaces any image under the same key, then evicts from the back until the capacity is met. The
// new entry sits at the front, so with a capacity of at least one it survives and the returned
// reference holds until a later insert or clear removes it.
const QImage& ImageLru::insert(const std::string& key, QImage image)
{
    if (auto found = m_map.find(key); found != m_map.end()) {
        m_order.erase(found->second);
        m_map.erase(found);
    }
    m_order.emplace_front(key, std::move(image));
    m_map[key] = m_order.begin();
    while (m_map.size() > m_capacity) {
        // The key is read from the list node, so the map entry goes before the node does.
        m_map.erase(m_order.back().first);
        m_order.pop_back();
    }
    return m_order.front().second;
}

void ImageLru::clear()
{
    m_order.clear();
    m_map.clear();
}

namespace {

// A null image tells the caller that the asset did not load or did not parse.
QImage render_svg(AssetSource& assets, std::string_view path, int width, int height)
{
    auto bytes = assets.load(path);
    if (!bytes)
        return {};
    QSvgRenderer renderer(QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
    if (!renderer.isValid())
        return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, width, height));
    return image;
}

/// Three box blurs of the alpha channel approximate a Gaussian of this sigma.
void blur_alpha(QImage& image, float sigma)
{
    // Sigma 4 gives radius 4, a window of 9 pixels; below about 0.56 the radius rounds to 0 and
    // the image stays sharp.
    int radius = int(std::lround(sigma * 0.9f));
    if (radius < 1)
        return;
    int width = image.width(), height = image.height();
    std::vector<uint8_t> alpha(size_t(width) * size_t(height)), buffer(alpha.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            alpha[size_t(y) * width + x]
                = uint8_t(qAlpha(reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]));
    // Averages each row or column with a running sum, so the cost per pixel does not grow with the
    // radius. `from` and `to` must differ, because a value is still read for removal after its own
    // position has been written.
    auto pass = [&](std::vector<uint8_t>& from, std::vector<uint8_t>& to, bool horizontal) {
        int lines = horizontal ? height : width, length = horizontal ? width : height;
        for (int line = 0; line < lines; ++line) {
            auto at = [&](int i) -> uint8_t& {
                return horizontal ? from[size_t(line) * width + i] : from[size_t(i) * width + line];
            };
            auto out = [&](int i) -> uint8_t& {
                return horizontal ? to[size_t(line) * width + i] : to[size_t(i) * width + line];
            };
            int sum = 0;
            // Pixels beyond the edge count as zero but the divisor stays the full window, so alpha
            // fades towards the border.
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < length) ? at(i) : 0;
            for (int i = 0; i < length; ++i) {
                out(i) = uint8_t(sum / (2 * radius + 1));
                int add = i + radius + 1, remove = i - radius;
                sum += (add < length ? at(add) : 0) - (remove >= 0 ? at(remove) : 0);
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(alpha, buffer, true);
        pass(buffer, alpha, false);
    }
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Black with any alpha is a valid premultiplied pixel; the real colour is filled in
        // afterwards.
        for (int x = 0; x < width; ++x)
            line[x] = qRgba(0, 0, 0, alpha[size_t(y) * width + x]);
    }
}

} // namespace

// Two levels of cache: the rendered shape by path and size, and its coloured copy by path, size
// and tint. A new tint of a known size costs a copy and a fill, not another parse. Returns null
// when the icon cannot be rendered.
const QImage* PaintCaches::tinted_svg(
    AssetSource& assets, std::string_view path, int device_width, int device_height, Color tint)
{
    // Looked up for every icon of every frame: the key is written without a formatter.
    m_key.assign(path);
    auto append_decimal = [this](int value) {
        char digits[12];
        auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
        m_key.append(digits, end);
    };
    m_key += '|';
    append_decimal(device_width);
    m_key += 'x';
    append_decimal(device_height);
    // The mask's key is the front part of the full one: "a.svg|24x24" out of
    // "a.svg|24x24|ff0000ff".
    size_t mask_length = m_key.size();
    m_key += '|';
    static constexpr char HEX[] = "0123456789abcdef";
    uint32_t rgba = tint.to_rgba8();
    for (int shift = 28; shift >= 0; shift -= 4)
        m_key += HEX[(rgba >> shift) & 0xf];
    if (const QImage* tinted = m_tinted.find(m_key))
        return tinted;
    std::string mask_key = m_key.substr(0, mask_length);
    const QImage* mask = m_masks.find(mask_key);
    if (!mask) {
        // Failures are remembered per asset source; another serial means the icon may exist now,
        // so each is tried again.
        if (assets.serial() != m_failed_source) {
            m_failed.clear();
            m_failed_source = assets.serial();
        }
        // A missing icon would otherwise be opened and parsed again on every frame.
        if (m_failed.contains(mask_key))
            return nullptr;
        QImage rendered = render_svg(assets, path, device_width, device_height);
        ++m_svg_renders;
        if (rendered.isNull()) {
            if (m_failed.size() >= 2048)
                m_failed.clear(); // a missing icon zoomed through many sizes must not grow it forever
            m_failed.insert(std::move(mask_key));
            return nullptr;
        }
        mask = &m_masks.insert(mask_key, std::move(rendered));
    }
    // A deep copy, since the mask must stay as it is for other tints.
    QImage tinted = mask->copy();
    QPainter painter(&tinted);
    // SourceIn keeps the fill only in proportion to the alpha already there, which turns the shape
    // into the tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), QColor::fromRgbF(tint.r, tint.g, tint.b, tint.a));
    // Painting has to end before the image is moved into the cache.
    painter.end();
    return &m_tinted.insert(m_key, std::move(tinted));
}

// Builds a square patch with a blurred rounded rectangle, sized by its corners alone and not by
// the box that casts the shadow. The key leaves out the scale, so patches of one scale only may be
// held at a time; a call with another scale invalidates earlier references.
const QImage& PaintCaches::shadow_patch(float radius, float blur, float scale, Color color)
{
    if (scale != m_shadow_scale) {
        m_shadows.clear(); // patches live until the device pixel ratio changes
        m_shadow_scale = scale;
    }
    char key[96];
    std::snprintf(key, sizeof key, "%.3f|%.3f|%08x", radius, blur, color.to_rgba8());
    m_key.assign(key);
    auto found = m_shadows.find(m_key);
    if (found != m_shadows.end())
        return found->second;
    float margin = std::ceil(blur);
    // Each corner takes the outer margin, the radius and a margin inwards for the blur, leaving
    // one unit between corners. Radius 8 and blur 12 at scale 2 give margin 12, corner 32 and a
    // patch of (2 * 32 + 1) * 2 = 130 pixels.
    float corner = std::ceil(radius) + 2 * margin;
    int size = int(std::ceil((2 * corner + 1) * scale));
    QImage patch(size, size, QImage::Format_ARGB32_Premultiplied);
    patch.fill(Qt::transparent);
    {
        QPainter painter(&patch);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.scale(scale, scale);
        QPainterPath shape;
        float extent = 2 * corner + 1 - 2 * margin;
        shape.addRoundedRect(QRectF(margin, margin, extent, extent), radius, radius);
        painter.fillPath(shape, Qt::black);
    }
    // Sigma is half the blur, scaled because the blur counts device pixels.
    blur_alpha(patch, blur / 2 * scale);
    QPainter painter(&patch);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(patch.rect(), QColor::fromRgbF(color.r, color.g, color.b, color.a));
    painter.end();
    return m_shadows.emplace(m_key, std::move(patch)).first->second;
}

// Frees the patches early but leaves the recorded scale alone; the next `shadow_patch` call
// records the new one.
void PaintCaches::clear_shadows_for_scale(float scale)
{
    if (scale != m_shadow_scale)
        m_shadows.clear();
}

PaintCaches& paint_caches()
{
    static PaintCaches* caches = new PaintCaches(); // UI thread only; lives as long as the process
    return *caches;
}

// Returns the image if it is held, else null after making sure one job is under way for the key.
std::shared_ptr<const QImage> ImageCache::get(
    const ImageSource& source, Size size, float scale, WindowId window, App& app)
{
    std::string key = (source.kind == ImageSource::Kind::Asset ? "asset:" : "file:") + source.path;
    bool is_svg = source.path.ends_with(".svg");
    // An SVG is keyed by its device size, as 24 x 24 at scale 1.5 adds "|36x36"; other formats
    // decode once at their own size and share one entry.
    if (is_svg) {
        char size_part[48];
        std::snprintf(size_part, sizeof size_part, "|%.0fx%.0f", size.width * scale, size.height * scale);
        key += size_part;
    }
    if (auto found = find(key))
        return found;
    // The map holds the claim weakly and the job owns it. If the job is dropped without finishing,
    // the claim expires and the next request submits another.
    if (auto pending = m_pending.find(key); pending != m_pending.end() && !pending->second.expired())
        return nullptr;
    auto claim = std::make_shared<const bool>(true);
    m_pending[key] = claim;
    std::optional<std::vector<std::byte>> bytes;
    // Assets are loaded here, before the job starts, so the worker gets its own copy of the bytes;
    // for a file it opens the path itself.
    if (source.kind == ImageSource::Kind::Asset) {
        auto loaded = app.assets().load(source.path);
        if (loaded)
            bytes.emplace(loaded->begin(), loaded->end());
    }
    int width = std::max(1, int(std::lround(size.width * scale)));
    int height = std::max(1, int(std::lround(size.height * scale)));
    app.background_executor().submit(
        [this, key, path = source.path, bytes = std::move(bytes), is_svg, width, height,
            foreground = app.foreground_executor(), window, claim = std::move(claim)]() mutable {
            QImage image;
            if (is_svg && bytes) {
                QSvgRenderer renderer(
                    QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
                image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                QPainter painter(&image);
                renderer.render(&painter, QRectF(0, 0, width, height));
            } else if (bytes) {
                image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), int(bytes->size()));
            } else {
                image.load(QString::fromStdString(path));
            }
            auto shared = std::make_shared<const QImage>(std::move(image));
            // The cache's maps are touched only in this foreground step, never by the worker. A
            // failed decode is stored too, as a null image of zero bytes, so it is not retried
            // while kept.
            foreground.post([this, key, shared, window, claim = std::move(claim)](App& later) {
                m_pending.erase(key);
                store(key, shared);
                // The window may have closed in the meantime.
                if (Window* target = later.window(window))
                    target->refresh();
            });
        });
    return nullptr;
}

// Expired claims stay in the map until their key is asked for again, so they are left out of the
// count.
size_t ImageCache::pending_count() const
{
    return size_t(std::count_if(
        m_pending.begin(), m_pending.end(), [](const auto& entry) { return !entry.second.expired(); }));
}

std::shared_ptr<const QImage> ImageCache::find(const std::string& key)
{
    if (auto found = m_kept.find(key); found != m_kept.end()) {
        m_order.splice(m_order.begin(), m_order, found->second);
        return found->second->image;
    }
    // An image over the whole budget waits here for its first taker. From then on only a weak
    // reference remains, and it lives as long as its users hold it.
    if (auto found = m_unclaimed.find(key); found != m_unclaimed.end()) {
        std::shared_ptr<const QImage> image = std::move(found->second);
        m_unclaimed.erase(found);
        m_unkept[key] = image;
        return image;
    }
    if (auto found = m_unkept.find(key); found != m_unkept.end()) {
        if (auto image = found->second.lock())
            return image;
        m_unkept.erase(found);
    }
    return nullptr;
}

// Takes an image into the budget, evicting the least recently used. With a budget of 100, 60 held
// and 50 arriving make 110, so the 60 goes. The newcomer fits by itself, so the loop stops before
// reaching it.
void ImageCache::store(const std::string& key, std::shared_ptr<const QImage> image)
{
    m_unkept.erase(key);
    size_t bytes = size_t(image->sizeInBytes());
    if (bytes > m_budget) {
        m_unclaimed[key] = std::move(image);
        return;
    }
    m_order.push_front(Entry { key, std::move(image), bytes });
    m_kept[key] = m_order.begin();
    m_bytes += bytes;
    bool evicted = false;
    while (m_bytes > m_budget) {
        Entry& last = m_order.back();
        m_bytes -= last.bytes;
        // Someone may still be using the evicted image; a later `find` can then share it instead
        // of decoding again.
        m_unkept[last.key] = last.image;
        m_kept.erase(last.key);
        m_order.pop_back();
        evicted = true;
    }
    if (evicted)
        std::erase_if(m_unkept, [](const auto& entry) { return entry.second.expired(); });
}

// Never deleted, which the background jobs rely on: they carry a bare pointer to the cache.
ImageCache& image_cache()
{
    static ImageCache* cache = new ImageCache(); // UI thread only; lives as long as the process
    return *cache;
}

} // namespace gui::detail
