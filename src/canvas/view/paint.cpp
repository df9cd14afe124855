#include "canvas/view/paint.hpp"

#include "gui/kit/palette.hpp"
#include "gui/paint/pixel_math.hpp"
#include "orvilan_canvas_core/export.hpp"
#include "orvilan_canvas_core/scene.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QLineF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>
#include <QTransform>

#include <algorithm>
#include <cctype>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#include <immintrin.h>
#define ORVILAN_BOXES_WIDE 1
#define ORVILAN_WIDE __attribute__((target("avx2")))
#endif

namespace palette = gui::kit::palette;

namespace canvas::view::paint {

namespace {

// A card drawn as a tile when it is too small to show, and the snapping guides.
constexpr uint32_t TILE_CARD = 0x2a2d35ff;
constexpr uint32_t GUIDE = 0xff5fa2ff;

using core::geom::Rect;
using core::geom::V2;
using core::scene::Color;
using core::scene::Node;
using core::scene::NodeId;
using core::scene::NodeKind;

const core::exports::Look& look()
{
    static const core::exports::Look value;
    return value;
}

QColor qcolor(Color color, double opacity = 1.0)
{
    uint32_t v = color.rgba;
    return QColor(int(v >> 24 & 0xff), int(v >> 16 & 0xff), int(v >> 8 & 0xff),
        int(std::lround(double(v & 0xff) * std::clamp(opacity, 0.0, 1.0))));
}

QColor rgba(uint32_t v)
{
    return qcolor(Color { v });
}

QRectF screen_rect(const Rect& r)
{
    return QRectF(r.x, r.y, r.w, r.h);
}

QPointF to_screen(const core::geom::Camera& camera, V2 p)
{
    return QPointF((p.x - camera.pan.x) * camera.zoom, (p.y - camera.pan.y) * camera.zoom);
}

void set_style_pen(QPainter& painter, const core::scene::ShapeStyle& style, double zoom)
{
    if (style.stroke) {
        QPen pen(qcolor(*style.stroke, style.opacity), std::max(0.5, style.stroke_width * zoom));
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(style.fill ? QBrush(qcolor(*style.fill, style.opacity)) : QBrush(Qt::NoBrush));
}

void arrow_head(QPainter& painter, QPointF from, QPointF to, double width, QColor color)
{
    double dx = to.x() - from.x(), dy = to.y() - from.y();
    double length = std::hypot(dx, dy);
    if (length < 1e-6)
        return;
    double size = std::max(look().head_min * 0.6, width * look().head_per_width);
    double ux = dx / length, uy = dy / length;
    QPointF back(to.x() - ux * size, to.y() - uy * size);
    QPointF side(-uy * size * 0.5, ux * size * 0.5);
    QPolygonF head { to, back + side, back - side };
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPolygon(head);
    painter.restore();
}

void draw_text_box(QPainter& painter, const QRectF& box, const std::string& text, double size, QColor color,
    core::scene::TextAlign align, double zoom)
{
    if (text.empty() || size * zoom < 3.0)
        return;
    // Laid out at the world size and scaled: a box fitted to its text at 100 % then holds it at every
    // zoom, where a font of the zoomed pixel size (rounded, hinted) runs wider and wraps.
    QFont font = painter.font();
    font.setPixelSize(std::max(1, int(std::lround(size))));
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.translate(box.topLeft());
    painter.scale(zoom, zoom);
    int flags = Qt::TextWordWrap | Qt::AlignTop;
    flags |= align == core::scene::TextAlign::Center ? Qt::AlignHCenter
        : align == core::scene::TextAlign::Right     ? Qt::AlignRight
                                                     : Qt::AlignLeft;
    painter.drawText(QRectF(0, 0, box.width() / zoom, box.height() / zoom), flags,
        QString::fromUtf8(text.data(), qsizetype(text.size())));
    painter.restore();
}

void draw_card(QPainter& painter, const Node& node, const QRectF& r, core::lod::Detail detail, double zoom)
{
    painter.setPen(QPen(qcolor(look().card_stroke), 1.0));
    painter.setBrush(qcolor(look().card_fill));
    double radius = std::min(8.0 * zoom, 8.0);
    painter.drawRoundedRect(r, radius, radius);
    if (detail == core::lod::Detail::Outline)
        return;
    double band = look().title_height * zoom;
    if (band < r.height()) {
        painter.setPen(QPen(qcolor(look().card_rule), 1.0));
        painter.drawLine(QPointF(r.left(), r.top() + band), QPointF(r.right(), r.top() + band));
    }
    std::string title = title_of(node);
    QRectF title_box(r.left() + 12.0 * zoom, r.top(), std::max(0.0, r.width() - 24.0 * zoom), band);
    QFont font = painter.font();
    font.setPixelSize(std::max(1, int(std::lround(11.0 * zoom))));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(qcolor(look().card_title));
    if (11.0 * zoom >= 3.0)
        painter.drawText(title_box, Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(title));
    font.setBold(false);
    painter.setFont(font);
}

void draw_node(QPainter& painter, const core::scene::Scene& scene, const core::geom::Camera& camera,
    const core::lod::Visible& entry, const Node& node, bool editing, bool in_use = false)
{
    double zoom = camera.zoom;
    QRectF r = screen_rect(entry.rect);
    bool outline = entry.detail == core::lod::Detail::Outline;
    if (const auto* shape = node.kind.as<NodeKind::Shape>()) {
        set_style_pen(painter, shape->style, zoom);
        switch (shape->shape) {
        case core::scene::ShapeKind::Rect: {
            double radius = shape->style.radius * zoom;
            if (radius > 0.5)
                painter.drawRoundedRect(r, radius, radius);
            else
                painter.drawRect(r);
            break;
        }
        case core::scene::ShapeKind::Ellipse:
            painter.drawEllipse(r);
            break;
        case core::scene::ShapeKind::Diamond: {
            QPolygonF diamond { QPointF(r.center().x(), r.top()), QPointF(r.right(), r.center().y()),
                QPointF(r.center().x(), r.bottom()), QPointF(r.left(), r.center().y()) };
            painter.drawPolygon(diamond);
            break;
        }
        case core::scene::ShapeKind::Line:
        case core::scene::ShapeKind::Arrow: {
            auto [a, b] = core::scene::segment_of(node.rect, *shape);
            QPointF from = to_screen(camera, a), to = to_screen(camera, b);
            painter.drawLine(from, to);
            if (shape->shape == core::scene::ShapeKind::Arrow && shape->style.stroke)
                arrow_head(painter, from, to, shape->style.stroke_width * zoom,
                    qcolor(*shape->style.stroke, shape->style.opacity));
            break;
        }
        }
        return;
    }
    if (const auto* text = node.kind.as<NodeKind::Text>()) {
        if (outline) {
            painter.fillRect(r, rgba(palette::tint(palette::TEXT, 0x33)));
            return;
        }
        QColor color = text->style.color ? qcolor(*text->style.color) : qcolor(look().text);
        // The field laid over an edited node draws its text.
        if (!editing)
            draw_text_box(painter, r, text->text, text->style.size, color, text->style.align, zoom);
        if (editing) {
            painter.setPen(QPen(rgba(palette::tint(palette::ACCENT, 0xcc)), 1.0, Qt::DashLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(r.adjusted(-2, -2, 2, 2));
        }
        return;
    }
    if (const auto* note = node.kind.as<NodeKind::Note>()) {
        painter.setPen(QPen(qcolor(look().note_edge), 1.0));
        painter.setBrush(qcolor(look().note_paper));
        painter.drawRect(r);
        if (!outline && !editing) {
            double pad = look().note_padding * zoom;
            draw_text_box(painter, r.adjusted(pad, pad, -pad, -pad), note->text, look().note_size,
                qcolor(look().note_ink), core::scene::TextAlign::Left, zoom);
        }
        return;
    }
    if (node.is_connector()) {
        const std::vector<V2>* points = scene.connector_points(node.id);
        if (!points || points->size() < 2)
            return;
        QPolygonF line;
        line.reserve(qsizetype(points->size()));
        for (V2 p : *points)
            line << to_screen(camera, p);
        double width = std::max(1.0, look().connector_width * zoom) * (in_use ? 1.6 : 1.0);
        QColor color = qcolor(in_use ? look().link : look().connector);
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(line);
        arrow_head(painter, line[line.size() - 2], line[line.size() - 1], width, color);
        return;
    }
    if (const auto* ink = node.kind.as<NodeKind::Ink>()) {
        auto points = node.ink_points();
        if (!points || points->empty())
            return;
        QPolygonF line;
        line.reserve(qsizetype(points->size()));
        for (V2 p : *points)
            line << to_screen(camera, p);
        core::scene::ShapeStyle style = ink->style;
        style.fill.reset();
        set_style_pen(painter, style, zoom);
        painter.drawPolyline(line);
        return;
    }
    if (node.kind.is<NodeKind::Image>()) {
        painter.setPen(QPen(qcolor(look().card_stroke), 1.0));
        painter.setBrush(qcolor(look().picture_back));
        painter.drawRect(r);
        return;
    }
    if (node.is_frame()) {
        bool selected = scene.is_selected(node.id);
        painter.setPen(
            QPen(selected ? rgba(palette::tint(palette::ACCENT, 0xcc)) : qcolor(look().frame_stroke), 1.0));
        painter.setBrush(qcolor(look().frame_fill));
        painter.drawRoundedRect(r, 6.0, 6.0);
        if (!outline) {
            QFont font = painter.font();
            font.setPixelSize(12);
            painter.setFont(font);
            painter.setPen(qcolor(look().frame_title));
            painter.drawText(QRectF(r.left() + 2.0, r.top() - 21.0, std::max(40.0, r.width()), 18.0),
                Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(title_of(node)));
        }
        return;
    }
    // Panel, terminal and browser cards.
    draw_card(painter, node, r, entry.detail, zoom);
}

} // namespace

std::string title_of(const Node& node)
{
    if (!node.label.empty())
        return node.label;
    if (const auto* panel = node.kind.as<NodeKind::Panel>()) {
        std::string word(core::scene::panel_word(panel->panel));
        std::transform(
            word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        return word;
    }
    if (const auto* frame = node.kind.as<NodeKind::Frame>())
        return frame->title.empty() ? std::string("Frame") : frame->title;
    if (node.kind.is<NodeKind::Terminal>())
        return "TERMINAL";
    if (node.kind.is<NodeKind::Browser>())
        return "BROWSER";
    return std::string(node.kind.word());
}

namespace {

bool filling_directly = true;
bool filling_widely = true;

/// The raster engine's solid source-over, pixel for pixel: the colour plus each channel of the ground
/// times the colour's missing alpha, over 255 rounded as the engine rounds it.
inline uint32_t over(uint32_t ground, uint32_t colour, uint32_t missing)
{
    return colour + gui::byte_mul(ground, missing);
}

/// The device's pixels and the box the painter lets a fill reach, when boxes can be blended into them
/// as the raster engine blends them: a 32-bit premultiplied image, whole-pixel moves only, one clip
/// rectangle on whole pixels, no opacity or other composition in the way.
struct Device {
    QImage* image = nullptr;
    QPoint offset;
    QRect reach;
};

std::optional<Device> device_of(QPainter& painter)
{
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!engine || engine->type() != QPaintEngine::Raster || !device || device->devType() != QInternal::Image)
        return std::nullopt;
    auto* image = static_cast<QImage*>(device);
    const QTransform to_device = painter.deviceTransform();
    if (image->format() != QImage::Format_ARGB32_Premultiplied || painter.opacity() != 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || to_device.type() > QTransform::TxTranslate || to_device.dx() != std::round(to_device.dx())
        || to_device.dy() != std::round(to_device.dy()))
        return std::nullopt;
    const QPoint offset(int(to_device.dx()), int(to_device.dy()));
    QRect reach = image->rect();
    if (painter.hasClipping()) {
        const QRegion clip = painter.clipRegion();
        if (clip.rectCount() > 1)
            return std::nullopt;
        const QRectF bound = to_device.mapRect(painter.clipBoundingRect());
        if (bound.left() != std::round(bound.left()) || bound.top() != std::round(bound.top())
            || bound.right() != std::round(bound.right()) || bound.bottom() != std::round(bound.bottom()))
            return std::nullopt;
        reach &= bound.toRect();
    }
    return Device { image, offset, reach };
}

/// `box.normalized().translated(offset) & reach`, inline: most boxes need no normalizing, and the
/// library's calls cost more than the few pixels of a far-out box.
QRect placed(const QRect& box, const Device& device)
{
    const QRect r = box.width() < 0 || box.height() < 0 ? box.normalized() : box;
    const int dx = device.offset.x(), dy = device.offset.y();
    return QRect(
        QPoint(std::max(r.left() + dx, device.reach.left()), std::max(r.top() + dy, device.reach.top())),
        QPoint(std::min(r.right() + dx, device.reach.right()),
            std::min(r.bottom() + dy, device.reach.bottom())));
}

/// The very buffer the painter writes into: bits() could detach the image from it.
uint32_t* pixels_of(const Device& device)
{
    return reinterpret_cast<uint32_t*>(const_cast<uchar*>(device.image->constBits()));
}

#if defined(ORVILAN_BOXES_WIDE)
/// `blend_boxes` eight pixels at a time. A box's last few pixels in a row are blended as eight, the
/// pixels past it written back as they were read, where the eight stay inside the image's row.
ORVILAN_WIDE void blend_boxes_wide(const Device& device, std::span<const QRect> boxes, uint32_t colour)
{
    const uint32_t missing = qAlpha(~colour);
    const qsizetype stride = device.image->bytesPerLine() / 4;
    const int width = device.image->width();
    uint32_t* pixels = pixels_of(device);
    const __m256i colours = _mm256_set1_epi32(int(colour)), times = _mm256_set1_epi16(short(missing));
    const __m128i colours4 = _mm_set1_epi32(int(colour)), times4 = _mm_set1_epi16(short(missing));
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (const QRect& box : boxes) {
        const QRect at = placed(box, device);
        if (at.isEmpty())
            continue;
        const int end = at.right() + 1;
        const int whole = at.left() + (at.width() & ~7);
        const int rest = end - whole;
        const bool masked = rest > 0 && whole + 8 <= width;
        const __m256i kept = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), lanes);
        for (int y = at.top(); y <= at.bottom(); ++y) {
            uint32_t* row = pixels + qsizetype(y) * stride;
            int x = at.left();
            for (; x < whole; x += 8) {
                auto* eight = reinterpret_cast<__m256i*>(row + x);
                _mm256_storeu_si256(eight, gui::over_eight(_mm256_loadu_si256(eight), colours, times));
            }
            if (masked) {
                auto* eight = reinterpret_cast<__m256i*>(row + x);
                const __m256i ground = _mm256_loadu_si256(eight);
                _mm256_storeu_si256(
                    eight, _mm256_blendv_epi8(ground, gui::over_eight(ground, colours, times), kept));
                continue;
            }
            for (; x + 4 <= end; x += 4) {
                auto* four = reinterpret_cast<__m128i*>(row + x);
                _mm_storeu_si128(four, gui::over_four(_mm_loadu_si128(four), colours4, times4));
            }
            for (; x < end; ++x)
                row[x] = over(row[x], colour, missing);
        }
    }
}
#endif

/// `colour` (premultiplied, translucent) over each box, in order, as the painter blends a solid fill.
void blend_boxes(const Device& device, std::span<const QRect> boxes, uint32_t colour)
{
#if defined(ORVILAN_BOXES_WIDE)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide && filling_widely) {
        blend_boxes_wide(device, boxes, colour);
        return;
    }
#endif
    const uint32_t missing = qAlpha(~colour);
    const qsizetype stride = device.image->bytesPerLine() / 4;
    uint32_t* pixels = pixels_of(device);
#if defined(__SSE2__)
    const __m128i colours4 = _mm_set1_epi32(int(colour)), times4 = _mm_set1_epi16(short(missing));
#endif
    for (const QRect& box : boxes) {
        const QRect at = placed(box, device);
        if (at.isEmpty())
            continue;
        for (int y = at.top(); y <= at.bottom(); ++y) {
            uint32_t* row = pixels + qsizetype(y) * stride;
            int x = at.left();
#if defined(__SSE2__)
            for (; x + 4 <= at.right() + 1; x += 4) {
                auto* four = reinterpret_cast<__m128i*>(row + x);
                _mm_storeu_si128(four, gui::over_four(_mm_loadu_si128(four), colours4, times4));
            }
#endif
            for (; x <= at.right(); ++x)
                row[x] = over(row[x], colour, missing);
        }
    }
}

/// One-pixel columns from `top` to `bottom` (stage pixels), blended as the painter blends a row texture
/// that is transparent between them. The ground under a column is mostly one colour all the way down:
/// its last blend is kept.
void blend_columns(
    const Device& device, std::span<const std::pair<int, uint32_t>> columns, int top, int bottom)
{
    struct Column {
        uint32_t* first;
        uint32_t colour, missing, ground, blended;
    };
    const int from = std::max(top + device.offset.y(), device.reach.top());
    const int to = std::min(bottom + device.offset.y(), device.reach.bottom() + 1);
    if (from >= to)
        return;
    const qsizetype stride = device.image->bytesPerLine() / 4;
    uint32_t* pixels = pixels_of(device);
    std::vector<Column> kept;
    kept.reserve(columns.size());
    for (const auto& [x, colour] : columns) {
        const int at = x + device.offset.x();
        if (at < device.reach.left() || at > device.reach.right())
            continue;
        const uint32_t missing = qAlpha(~colour);
        const uint32_t ground = pixels[qsizetype(from) * stride + at];
        kept.push_back({ pixels + at, colour, missing, ground, over(ground, colour, missing) });
    }
    for (qsizetype y = from; y < to; ++y)
        for (Column& column : kept) {
            uint32_t& pixel = column.first[y * stride];
            if (pixel != column.ground) {
                column.ground = pixel;
                column.blended = over(pixel, column.colour, column.missing);
            }
            pixel = column.blended;
        }
}

} // namespace

// Without the library call: far out this runs for every outlined node.
QRect pixel_box(const Rect& r)
{
    auto down = [](double v) {
        const int i = int(v);
        return i - int(v < double(i));
    };
    auto up = [](double v) {
        const int i = int(v);
        return i + int(v > double(i));
    };
    const int left = down(r.x), top = down(r.y);
    return QRect(left, top, up(r.x + r.w) - left, up(r.y + r.h) - top);
}

void draw_grid(QPainter& painter, const core::geom::Camera& camera, V2 size)
{
    double step = GRID_STEP * camera.zoom;
    int every = 1;
    while (step * every < 12.0)
        every *= 5;
    double pitch = step * every;
    auto first = [&](double pan) { return std::ceil(pan / (GRID_STEP * every)) * GRID_STEP * every; };
    const QColor minor = rgba(palette::WASH_FAINT), major = rgba(palette::HAIRLINE);
    // Only what the clip lets show: a frame of a small area draws a few short lines, not the stage's.
    QRectF shown(0.0, 0.0, size.x, size.y);
    if (painter.hasClipping())
        shown = shown.intersected(painter.clipBoundingRect());
    if (shown.isEmpty())
        return;
    const int left = int(std::floor(shown.left())), right = int(std::ceil(shown.right()));
    const int top = int(std::floor(shown.top())), bottom = int(std::ceil(shown.bottom()));
    auto is_major = [&](double world) {
        return std::fmod(std::abs(std::round(world / GRID_STEP)), double(every * 5)) < 0.5;
    };
    const QTransform& placed = painter.transform();
    const bool whole_pixels = placed.type() <= QTransform::TxTranslate
        && placed.dx() == std::round(placed.dx()) && placed.dy() == std::round(placed.dy());
    const uint32_t minor_pixel = qPremultiply(minor.rgba64()).toArgb32();
    const uint32_t major_pixel = qPremultiply(major.rgba64()).toArgb32();
    std::optional<Device> device = filling_directly && whole_pixels ? device_of(painter) : std::nullopt;
    if (device && qAlpha(minor_pixel) != 255 && qAlpha(major_pixel) != 255) {
        // The painter blends the whole stage's texture to reach the few pixels in its columns.
        std::vector<std::pair<int, uint32_t>> columns;
        double wx = first(camera.pan.x);
        for (double x = (wx - camera.pan.x) * camera.zoom; x <= size.x; x += pitch, wx += GRID_STEP * every)
            if (const int column = int(std::round(x)); column >= left && column < right)
                columns.emplace_back(column, is_major(wx) ? major_pixel : minor_pixel);
        blend_columns(*device, columns, top, bottom);
        double wy = first(camera.pan.y);
        for (double y = (wy - camera.pan.y) * camera.zoom; y <= size.y; y += pitch, wy += GRID_STEP * every)
            if (const int row = int(std::round(y)); row >= top && row < bottom) {
                const QRect line(left, row, right - left, 1);
                blend_boxes(*device, { &line, 1 }, is_major(wy) ? major_pixel : minor_pixel);
            }
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    // One-pixel columns and rows. A translucent fill taller than about a hundred rows goes to the raster
    // engine's thread pool, whose waking costs more than the blending: the columns go in bands.
    constexpr int BAND = 64;
    // On whole pixels the columns are one row of pixels repeated down the stage: a fill with that row as
    // its texture blends each row in one run, where a fill per column blends a run per column and row.
    QImage columns;
    if (whole_pixels) {
        columns = QImage(right - left, 1, QImage::Format_ARGB32_Premultiplied);
        columns.fill(Qt::transparent);
    }
    bool any_column = false;
    double wx = first(camera.pan.x);
    for (double x = (wx - camera.pan.x) * camera.zoom; x <= size.x; x += pitch, wx += GRID_STEP * every) {
        const int column = int(std::round(x));
        if (column < left || column >= right)
            continue;
        const QColor& colour = is_major(wx) ? major : minor;
        if (whole_pixels) {
            reinterpret_cast<QRgb*>(columns.scanLine(0))[column - left]
                = qPremultiply(colour.rgba64()).toArgb32();
            any_column = true;
            continue;
        }
        for (int row = top; row < bottom; row += BAND)
            painter.fillRect(QRect(column, row, 1, std::min(BAND, bottom - row)), colour);
    }
    if (any_column) {
        painter.setBrushOrigin(left, 0);
        const QBrush texture(columns);
        for (int row = top; row < bottom; row += BAND)
            painter.fillRect(QRect(left, row, right - left, std::min(BAND, bottom - row)), texture);
    }
    double wy = first(camera.pan.y);
    for (double y = (wy - camera.pan.y) * camera.zoom; y <= size.y; y += pitch, wy += GRID_STEP * every) {
        const int row = int(std::round(y));
        if (row < top || row >= bottom)
            continue;
        painter.fillRect(QRect(left, row, right - left, 1), is_major(wy) ? major : minor);
    }
    painter.restore();
}

void fill_boxes(QPainter& painter, std::span<const QRect> boxes, const QColor& fill)
{
    if (boxes.empty())
        return;
    std::optional<Device> device = filling_directly ? device_of(painter) : std::nullopt;
    const uint32_t colour = qPremultiply(fill.rgba64()).toArgb32();
    if (!device || qAlpha(colour) == 255 || painter.testRenderHint(QPainter::Antialiasing)) {
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRects(boxes.data(), qsizetype(boxes.size()));
        painter.restore();
        return;
    }
    // Thousands of boxes a few pixels across: the engine's set-up per box costs more than its blending.
    blend_boxes(*device, boxes, colour);
}

void fill_boxes_directly(bool on)
{
    filling_directly = on;
}

void fill_boxes_widely(bool on)
{
    filling_widely = on;
}

struct Scratch {
    std::vector<QRect> papers, cards, texts, marks;
    std::vector<QLineF> wires;
    std::vector<const core::lod::Visible*> full;
};

std::shared_ptr<Scratch> make_scratch()
{
    return std::make_shared<Scratch>();
}

void draw_nodes(QPainter& painter, const StageFrame& frame)
{
    painter.save();
    // Outlined nodes are a few pixels across: drawn in batches by look, without antialiasing, since
    // that is where a far-out frame of thousands of nodes spends its time. They keep their order
    // among themselves per look; at that size an overlap is not seen.
    Scratch own;
    Scratch& lists = frame.scratch ? *frame.scratch : own;
    for (auto* list : { &lists.papers, &lists.cards, &lists.texts, &lists.marks })
        list->clear();
    lists.wires.clear();
    lists.full.clear();
    auto& [papers, cards, texts, marks, wires, full] = lists;
    full.reserve(frame.plan.size());
    bool far = frame.camera.zoom < 0.4;
    // The plan reaches past the stage's edges; a box filled there would be clipped away whole.
    QRect shown(0, 0, int(std::ceil(frame.size.x)), int(std::ceil(frame.size.y)));
    // The plan's nodes lie all over memory, and far out this loop reads thousands of them: each is
    // fetched a few entries ahead, so that waiting for one overlaps the others.
    constexpr size_t AHEAD = 16;
    for (size_t at = 0; at < std::min(AHEAD, frame.plan.size()); ++at)
        if (const Node* ahead = frame.plan[at].node)
            __builtin_prefetch(&ahead->kind);
    for (size_t at = 0; at < frame.plan.size(); ++at) {
        const core::lod::Visible& entry = frame.plan[at];
        if (at + AHEAD < frame.plan.size())
            if (const Node* ahead = frame.plan[at + AHEAD].node)
                __builtin_prefetch(&ahead->kind);
        if (entry.detail != core::lod::Detail::Outline) {
            full.push_back(&entry);
            continue;
        }
        const Node* node = entry.node ? entry.node : frame.scene->get(entry.id);
        if (!node)
            continue;
        // Whole pixels: the raster engine fills those on its fast path.
        const QRect r = pixel_box(entry.rect);
        const auto* shape = node->kind.as<NodeKind::Shape>();
        bool boxed = shape && shape->shape != core::scene::ShapeKind::Line
            && shape->shape != core::scene::ShapeKind::Arrow;
        std::vector<QRect>* boxes = nullptr;
        if (node->kind.is<NodeKind::Note>())
            boxes = &papers;
        else if (node->kind.is<NodeKind::Text>())
            boxes = &texts;
        else if (boxed)
            boxes = &marks;
        else if (node->kind.is<NodeKind::Panel>() || node->kind.is<NodeKind::Terminal>()
            || node->kind.is<NodeKind::Browser>() || node->kind.is<NodeKind::Image>())
            boxes = &cards;
        if (boxes) {
            // A box with no pixel in view is not kept; one with no pixel at all fills nothing either way.
            if (!r.isEmpty() && r.left() <= shown.right() && r.right() >= 0 && r.top() <= shown.bottom()
                && r.bottom() >= 0)
                boxes->push_back(r);
        } else if (const std::vector<V2>* points
            = node->is_connector() && far ? frame.scene->connector_points(node->id) : nullptr) {
            // Far out a connector is a thin line without its head, drawn with all the others at once.
            for (size_t index = 1; index < points->size(); ++index)
                wires.emplace_back(
                    to_screen(frame.camera, (*points)[index - 1]), to_screen(frame.camera, (*points)[index]));
        } else {
            full.push_back(&entry); // lines, ink, frames and near connectors keep their own drawing
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    auto batch = [&](const std::vector<QRect>& rects, QColor fill) { fill_boxes(painter, rects, fill); };
    // Fills only: at a few pixels a border is most of the box, and fills are the raster engine's fast path.
    batch(cards, rgba(TILE_CARD));
    batch(papers, qcolor(look().note_paper));
    batch(texts, rgba(palette::tint(palette::TEXT, 0x33)));
    batch(marks, qcolor(look().connector, 0.55));
    if (!wires.empty()) {
        painter.setPen(QPen(qcolor(look().connector, 0.8), 1.0));
        painter.drawLines(wires.data(), qsizetype(wires.size()));
    }
    // Connectors and strokes far out are thin lines: antialiasing buys nothing below a few pixels.
    painter.setRenderHint(QPainter::Antialiasing, frame.camera.zoom >= 0.4);
    for (const core::lod::Visible* entry : full) {
        const Node* node = entry->node ? entry->node : frame.scene->get(entry->id);
        if (!node)
            continue;
        draw_node(painter, *frame.scene, frame.camera, *entry, *node, frame.editing == entry->id,
            frame.lit && frame.lit->contains(entry->id));
    }
    painter.restore();
}

void draw_overlay(QPainter& painter, const core::input::Editor& editor)
{
    const core::geom::Camera& camera = editor.camera;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor accent = rgba(palette::opaque(palette::ACCENT));
    if (auto box = editor.selection_box()) {
        painter.setPen(QPen(accent, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(screen_rect(*box));
    }
    for (const auto& [handle, at] : editor.handles()) {
        (void)handle;
        painter.setPen(QPen(accent, 1.0));
        painter.setBrush(rgba(palette::opaque(palette::WINDOW)));
        painter.drawRect(QRectF(at.x - 4.0, at.y - 4.0, 8.0, 8.0));
    }
    if (editor.marquee) {
        const Rect& m = *editor.marquee;
        QPointF a = to_screen(camera, { m.x, m.y }), b = to_screen(camera, { m.x + m.w, m.y + m.h });
        painter.setPen(QPen(rgba(palette::tint(palette::ACCENT, 0xaa)), 1.0));
        painter.setBrush(rgba(palette::tint(palette::ACCENT, 0x1a)));
        painter.drawRect(QRectF(a, b).normalized());
    }
    painter.setPen(QPen(rgba(GUIDE), 1.0));
    for (const auto& guide : editor.guides) {
        V2 a = guide.axis == 0 ? V2 { guide.at, guide.from } : V2 { guide.from, guide.at };
        V2 b = guide.axis == 0 ? V2 { guide.at, guide.to } : V2 { guide.to, guide.at };
        painter.drawLine(to_screen(camera, a), to_screen(camera, b));
    }
    if (editor.connecting) {
        const Node* source = editor.scene.get(editor.connecting->source);
        if (source) {
            V2 centre { source->rect.x + source->rect.w / 2, source->rect.y + source->rect.h / 2 };
            painter.setPen(QPen(accent, 2.0, Qt::DashLine));
            painter.drawLine(to_screen(camera, centre), to_screen(camera, editor.connecting->end));
        }
    }
    painter.restore();
}

int picture_pixels(double length, double scale)
{
    // A side that the scale makes whole by arithmetic (1568 of 4000 at 0.392) stays that whole number.
    return std::max(1, int(std::ceil(length * scale - 1e-6)));
}

std::vector<uint8_t> png_picture(const core::scene::Scene& scene, std::span<const core::scene::NodeId> ids,
    const Rect& region, double scale)
{
    int width = picture_pixels(region.w, scale);
    int height = picture_pixels(region.h, scale);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x0b, 0x0d, 0x12));
    {
        QPainter painter(&image);
        core::geom::Camera camera { { region.x, region.y }, scale };
        std::vector<core::lod::Visible> plan;
        plan.reserve(ids.size());
        // Frames first, then by stacking order, as the stage draws them.
        std::vector<NodeId> ordered = scene.sorted_by_z(ids);
        std::stable_partition(ordered.begin(), ordered.end(), [&](NodeId id) {
            const Node* node = scene.get(id);
            return node && node->is_frame();
        });
        for (NodeId id : ordered) {
            const Node* node = scene.get(id);
            if (!node)
                continue;
            Rect r { (node->rect.x - region.x) * scale, (node->rect.y - region.y) * scale,
                node->rect.w * scale, node->rect.h * scale };
            plan.push_back({ id, r, core::lod::Detail::Full });
        }
        draw_nodes(painter, { &scene, camera, { double(width), double(height) }, plan, std::nullopt });
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

} // namespace canvas::view::paint
