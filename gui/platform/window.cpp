#include "gui/platform/window.hpp"

#include "gui/element/elements.hpp"
#include "gui/paint/image_cache.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/text/text_system.hpp"

#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace gui {

namespace detail {

bool contains_bounds(const Bounds& outer, const Bounds& inner)
{
    return inner.left() >= outer.left() && inner.top() >= outer.top() && inner.right() <= outer.right()
        && inner.bottom() <= outer.bottom();
}

void clip_to_parts(QPainter& painter, const std::vector<Bounds>& parts, const Bounds& clip)
{
    // Within one part the clip stays a rectangle, which the raster engine clips fastest.
    const Bounds* only = nullptr;
    size_t meeting = 0;
    for (const Bounds& part : parts)
        if (part.intersects(clip)) {
            only = &part;
            ++meeting;
        }
    if (meeting == 1) {
        painter.setClipRect(
            QRectF(only->origin.x, only->origin.y, only->size.width, only->size.height), Qt::IntersectClip);
        return;
    }
    // The region is made in device pixels, each part out to whole ones: a part on a fraction of a logical
    // pixel (any part under a fractional scale) keeps its first and last device columns.
    const QTransform world = painter.worldTransform();
    const QTransform to_device = painter.deviceTransform();
    const double dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    QRegion region;
    for (const Bounds& part : parts) {
        const QRectF device
            = to_device.mapRect(QRectF(part.origin.x, part.origin.y, part.size.width, part.size.height));
        const int x0 = int(std::floor(device.left() + 1e-3)), y0 = int(std::floor(device.top() + 1e-3));
        const int x1 = int(std::ceil(device.right() - 1e-3)), y1 = int(std::ceil(device.bottom() - 1e-3));
        if (x1 > x0 && y1 > y0)
            region += QRect(x0, y0, x1 - x0, y1 - y0);
    }
    // A 1/dpr scale cancels the device's, so the region lands on the pixels it names.
    painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    painter.setClipRegion(region, Qt::IntersectClip);
    painter.setWorldTransform(world);
}

QTransform window_to_painter(const WindowImpl& impl)
{
    return impl.layer_origin ? QTransform::fromTranslate(-impl.layer_origin->x, -impl.layer_origin->y)
                             : QTransform();
}

void apply_clip(WindowImpl& impl)
{
    if (!impl.painter)
        return;
    QTransform world = impl.painter->worldTransform();
    impl.painter->setWorldTransform(window_to_painter(impl));
    // The painter clips to the innermost mask that asked for it (a mask that did not leaves the clip as it
    // was), within the part of the window the frame repaints.
    size_t index = impl.masks.size();
    while (index > 0 && !impl.masks_clip_painter[index - 1])
        --index;
    // Never unclipped: the raster engine steps a thin stroke's antialiased pixels otherwise with no clip
    // than with one, and a frame of an area must draw what a whole frame draws there.
    Bounds clip = impl.frame_area.value_or(impl.whole_clip());
    if (index > 0)
        clip = clip.intersect(impl.masks[index - 1]);
    impl.painter->setClipRect(QRectF(clip.origin.x, clip.origin.y, clip.size.width, clip.size.height));
    if (impl.frame_area && !impl.frame_parts.empty())
        clip_to_parts(*impl.painter, impl.frame_parts, clip);
    impl.painter->setWorldTransform(world);
    impl.clip_part = -1;
}

void clip_to_part_of(WindowImpl& impl, const Bounds& area)
{
    if (impl.frame_parts.empty() || !impl.frame_area || !impl.painter)
        return;
    const std::optional<Bounds> clip = impl.painter_clip();
    if (!clip)
        return;
    // The raster engine blends images and glyphs through a region of several rectangles by other means
    // than through one rectangle, a level off here and there: a paint within one part is clipped as a
    // frame of that part alone would clip it.
    int meeting = 0, wanted = -1, touched = 0;
    for (size_t index = 0; index < impl.frame_parts.size(); ++index)
        if (impl.frame_parts[index].intersects(*clip)) {
            ++meeting;
            if (impl.frame_parts[index].intersects(area)) {
                ++touched;
                wanted = int(index);
            }
        }
    if (meeting < 2)
        return; // apply_clip made it one rectangle already
    if (touched != 1)
        wanted = -1;
    if (wanted == impl.clip_part)
        return;
    if (wanted < 0)
        return apply_clip(impl);
    QPainter& painter = *impl.painter;
    const QTransform world = painter.worldTransform();
    painter.setWorldTransform(window_to_painter(impl));
    const Bounds rect = clip->intersect(impl.frame_parts[size_t(wanted)]);
    painter.setClipRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
    painter.setWorldTransform(world);
    impl.clip_part = wanted;
}
void apply_transform(WindowImpl& impl)
{
    if (!impl.painter)
        return;
    const Transform& t = impl.transforms.back();
    impl.painter->setWorldTransform(
        QTransform(t.scale, 0, 0, t.scale, t.translation.x, t.translation.y) * window_to_painter(impl));
}
} // namespace detail

namespace detail {

void (*frame_phase_hook)(int phase) = nullptr;

void FrameData::clear()
{
    tooltip_hitboxes.clear();
    hitboxes.clear();
    listeners.clear();
    cursors.clear();
    hovers.clear();
    control_areas.clear();
    records.clear();
    sites.clear();
    drop_targets.clear();
    texts.clear();
    editables.clear();
    entities.clear();
    confinements.clear();
    confined.clear();
    dispatch.clear();
}

std::optional<Bounds> FrameData::confined_bounds(EntityId id) const
{
    auto found = std::lower_bound(confined.begin(), confined.end(), id,
        [](const std::pair<EntityId, Bounds>& entry, EntityId key) { return entry.first < key; });
    if (found == confined.end() || found->first != id)
        return std::nullopt;
    return found->second;
}

WindowImpl::WindowImpl(AppState& app_in, WindowId id_in, const WindowOptions& options_in)
    : app(app_in)
    , id(id_in)
    , options(options_in)
    , viewport(options_in.bounds.restore.size)
{
}

uint64_t child_id_hash(uint64_t parent, const ElementId& id)
{
    uint64_t hash = std::hash<ElementId>()(id);
    return (parent ^ (hash + 0x9e3779b97f4a7c15ull + (parent << 6) + (parent >> 2))) | 1;
}

Result<Window*> open_window(AppState& app, WindowOptions options)
{
    if (app.quitting)
        return Error(APP_IS_QUITTING);
    WindowId id = app.next_window_id();
    Window& window = app.add_window(std::make_unique<Window>(app, id, options));
    auto platform = app.host.create_window(window);
    if (!platform) {
        app.remove_window(id);
        return Error("cannot create the window " + options.title);
    }
    window.attach_platform(std::move(platform));
    window.refresh();
    return &window;
}

namespace {

Bounds union_of(const Bounds& a, const Bounds& b)
{
    float x0 = std::min(a.left(), b.left()), y0 = std::min(a.top(), b.top());
    float x1 = std::max(a.right(), b.right()), y1 = std::max(a.bottom(), b.bottom());
    return { { x0, y0 }, { x1 - x0, y1 - y0 } };
}

} // namespace

bool same_transform(const Transform& a, const Transform& b)
{
    return a.scale == b.scale && a.translation == b.translation;
}

QRect device_rect_in(const Bounds& area, float scale)
{
    const float s = scale > 0 ? scale : 1.0f;
    const int x0 = int(std::ceil(area.left() * s - 1e-3f)), y0 = int(std::ceil(area.top() * s - 1e-3f));
    const int x1 = int(std::floor(area.right() * s + 1e-3f)), y1 = int(std::floor(area.bottom() * s + 1e-3f));
    return QRect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
}
QRect device_rect_out(const Bounds& area, float scale)
{
    const float s = scale > 0 ? scale : 1.0f;
    const int x0 = int(std::floor(area.left() * s + 1e-3f)), y0 = int(std::floor(area.top() * s + 1e-3f));
    const int x1 = int(std::ceil(area.right() * s - 1e-3f)), y1 = int(std::ceil(area.bottom() * s - 1e-3f));
    return QRect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

namespace {

/// The kept ground's pixels over `pixels` of the frame's image.
void copy_ground(QImage& image, const WindowImpl::KeptGround& ground, QRect pixels)
{
    // constBits: the engine writes to this very buffer; bits() could detach a shared image away from it.
    uchar* bits = const_cast<uchar*>(image.constBits());
    const int depth = image.depth() / 8;
    for (int row = 0; row < pixels.height(); ++row)
        std::memcpy(bits + qsizetype(pixels.top() + row) * image.bytesPerLine() + pixels.left() * depth,
            ground.pixels.constScanLine(pixels.top() - ground.valid.top() + row)
                + (pixels.left() - ground.valid.left()) * depth,
            size_t(pixels.width() * depth));
}

} // namespace

void restore_ground(Window& window)
{
    auto& impl = window.impl();
    impl.under_ground = false;
    WindowImpl::KeptGround& ground = *impl.ground_ready;
    QPaintEngine* engine = impl.painter->paintEngine();
    auto* image = static_cast<QImage*>(engine->paintDevice()); // as keep_ground found it
    copy_ground(*image, ground, device_rect_out(*impl.frame_area, impl.scale).intersected(image->rect()));
    // The window's ground waiting to be filled is in those pixels.
    impl.pending_fill.reset();
    ground.touched = true;
    impl.ground_restored = true;
    ++impl.grounds_put_back;
}

std::optional<uint64_t> restore_waiting_ground(Window& window, const CanvasBase& canvas)
{
    auto& impl = window.impl();
    WindowImpl::GroundWait& wait = *impl.ground_wait;
    WindowImpl::KeptGround& ground = *wait.ground;
    const Transform& transform = impl.transforms.back();
    if (!same_transform(ground.transform, transform) || ground.canvas != transform.apply(canvas.bounds)
        || ground.site.line() != canvas.location.line() || ground.site.column() != canvas.location.column()
        || std::strcmp(ground.site.file_name(), canvas.location.file_name()) != 0)
        return std::nullopt;
    // What the rest of the frame left waiting goes there first.
    paint_pending_fill(window);
    auto* image = static_cast<QImage*>(impl.painter->paintEngine()->paintDevice());
    copy_ground(*image, ground, device_rect_out(wait.part, impl.scale).intersected(image->rect()));
    // Fills of the rest said nothing of these pixels; what lies there now is not one colour.
    impl.painted.push_back({ wait.part, std::nullopt });
    note_over_kept(impl, wait.part);
    impl.frame_area = wait.area;
    impl.frame_parts = std::move(wait.parts);
    apply_clip(impl);
    ground.touched = true;
    impl.ground_restored = true;
    ++impl.grounds_put_back;
    const uint64_t key = ground.key;
    impl.ground_wait.reset();
    return key;
}

void settle_grounds(WindowImpl& impl, std::optional<Bounds> area)
{
    const QRect repainted = area ? device_rect_out(*area, impl.scale) : QRect();
    std::erase_if(impl.grounds, [&](WindowImpl::KeptGround& ground) {
        const bool stale = !std::exchange(ground.touched, false)
            && (!area || ground.valid.intersects(repainted) || ground.scale != impl.scale);
        return stale;
    });
}

namespace {

/// `area` out to whole device pixels: a frame repaints every pixel its area touches.
Bounds on_device_pixels(const Bounds& area, float scale)
{
    const float s = scale > 0 ? scale : 1.0f;
    const float x0 = std::floor(area.left() * s + 1e-3f) / s, y0 = std::floor(area.top() * s + 1e-3f) / s;
    const float x1 = std::ceil(area.right() * s - 1e-3f) / s, y1 = std::ceil(area.bottom() * s - 1e-3f) / s;
    return { { x0, y0 }, { std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0) } };
}

/// The damaged areas on whole device pixels, those that overlap merged, when they leave enough of their
/// bounding box `all` out that repainting the box would redraw much that did not change; otherwise none.
std::vector<Bounds> apart(const std::vector<Bounds>& damage, Bounds all, float scale)
{
    std::vector<Bounds> parts;
    for (const Bounds& area : damage) {
        Bounds part = area.intersect(all);
        if (part.size.width <= 0 || part.size.height <= 0)
            continue;
        part = on_device_pixels(part, scale);
        // Merged until no two overlap (parts that only touch stay apart, as a stage and the line below).
        for (size_t index = 0; index < parts.size();) {
            const Bounds& other = parts[index];
            if (part.intersects(other)) {
                part = union_of(part, other);
                parts.erase(parts.begin() + std::ptrdiff_t(index));
                index = 0;
            } else {
                ++index;
            }
        }
        parts.push_back(part);
    }
    double covered = 0;
    for (const Bounds& part : parts)
        covered += double(part.size.width) * double(part.size.height);
    // A tenth of the box left out is worth the region clip (a stage and a panel with another between).
    if (parts.size() < 2 || covered > 0.9 * double(all.size.width) * double(all.size.height))
        return {};
    return parts;
}

/// The part of a frame built for other damage that the one canvas asking for its ground repaints alone:
/// the part of its area, which no other damage meets.
std::optional<WindowImpl::GroundPart> ground_part(const WindowImpl& impl, const std::vector<Bounds>& parts)
{
    if (impl.damage_grounds.empty() || impl.damage_ground_areas.size() != impl.damage_grounds.size()
        || impl.damage_keys.size() != impl.damage.size())
        return std::nullopt;
    const std::pair<uint64_t, uint64_t> asked = impl.damage_grounds.front();
    const Bounds area = impl.damage_ground_areas.front();
    for (size_t index = 1; index < impl.damage_grounds.size(); ++index)
        if (impl.damage_grounds[index] != asked || impl.damage_ground_areas[index] != area)
            return std::nullopt;
    const Bounds part = on_device_pixels(area, impl.scale);
    if (std::ranges::find(parts, part) == parts.end())
        return std::nullopt;
    size_t asks = 0;
    for (size_t index = 0; index < impl.damage.size(); ++index) {
        if (impl.damage_keys[index] == asked.first) {
            ++asks;
            if (impl.damage[index] != area)
                return std::nullopt;
        } else if (impl.damage[index].intersects(part)) {
            return std::nullopt;
        }
    }
    // Every area the canvas asked for came with its ground.
    if (asks != impl.damage_grounds.size())
        return std::nullopt;
    return WindowImpl::GroundPart { asked.first, asked.second, part };
}

} // namespace

void schedule_frame(Window& window, std::optional<Instant> wait_until)
{
    auto& impl = window.impl();
    if (impl.frame_timer != 0) {
        if (wait_until || !impl.frame_timer_waits)
            return;
        impl.app.cancel_timer(impl.frame_timer);
        impl.frame_timer = 0;
    }
    Instant now = impl.app.clock->now();
    // A frame asked of the platform and not drawn yet counts as started: what comes after it waits its
    // turn instead of following it at once.
    std::optional<Instant> last = impl.last_frame_start;
    if (impl.requested_frame && (!last || *impl.requested_frame > *last))
        last = impl.requested_frame;
    Instant due = last ? std::max(now, *last + FRAME_INTERVAL) : now;
    if (wait_until)
        due = std::max(due, *wait_until);
    impl.frame_timer_waits = wait_until.has_value();
    WindowId id = impl.id;
    impl.frame_timer = impl.app.schedule_timer(due, [id, due](App& app) {
        Window* target = app.window(id);
        if (!target)
            return;
        auto& target_impl = target->impl();
        target_impl.frame_timer = 0;
        target_impl.frame_timer_waits = false;
        if (!target_impl.dirty || !target_impl.exposed)
            return; // a hidden window keeps its dirty flag and draws when exposed
        target_impl.requested_frame = due;
        // The damage goes with the request; what comes after it waits for the next frame.
        std::optional<Bounds> area;
        target_impl.requested_parts.clear();
        if (!target_impl.damage_whole && !target_impl.damage.empty()) {
            Bounds all = target_impl.damage.front();
            for (const Bounds& part : target_impl.damage)
                all = union_of(all, part);
            area = on_device_pixels(all.intersect({ {}, target_impl.viewport }), target_impl.scale);
            target_impl.requested_parts = apart(target_impl.damage, *area, target_impl.scale);
        }
        target_impl.requested_canvases.clear();
        target_impl.requested_grounds.clear();
        if (area && !target_impl.damage_other) {
            target_impl.requested_canvases = target_impl.damage_canvases;
            target_impl.requested_grounds = target_impl.damage_grounds;
        }
        target_impl.requested_ground_part.reset();
        if (area && !target_impl.requested_parts.empty())
            target_impl.requested_ground_part = ground_part(target_impl, target_impl.requested_parts);
        target_impl.damage_whole = false;
        target_impl.damage.clear();
        target_impl.damage_keys.clear();
        target_impl.damage_canvases.clear();
        target_impl.damage_grounds.clear();
        target_impl.damage_ground_areas.clear();
        target_impl.damage_other = false;
        target_impl.platform->request_frame(app, area);
    });
}

namespace {

/// A presented frame's place in the pacing: the instant it was due when it started within FRAME_SLACK of
/// it, else when it started. Timers and the window system wake a little after the instant asked for;
/// counting from the actual start would add that lateness to every interval (about 18 ms, not 16.667),
/// while a frame late past the slack starts a new cadence rather than crowd the next one.
Instant frame_cadence(std::optional<Instant> requested, Instant started)
{
    if (requested && started >= *requested && started - *requested <= FRAME_SLACK)
        return *requested;
    return started;
}

void run_next_frame_callbacks(Window& window, App& app)
{
    auto& impl = window.impl();
    while (!impl.next_frame_callbacks.empty()) {
        auto callbacks = std::move(impl.next_frame_callbacks);
        impl.next_frame_callbacks.clear();
        app.begin_update();
        for (auto& callback : callbacks)
            callback(window, app);
        app.end_update();
    }
}

void prepaint_deferred(Window& window, App& app)
{
    auto& impl = window.impl();
    std::stable_sort(impl.deferred.begin(), impl.deferred.end(),
        [](const DeferredRecord& a, const DeferredRecord& b) { return a.priority < b.priority; });
    impl.in_deferred = true;
    auto& dispatch_stack = impl.current->dispatch.stack;
    for (DeferredRecord& record : impl.deferred) {
        impl.transforms.push_back(record.transform);
        dispatch_stack.push_back(record.dispatch_parent);
        if (record.tree)
            std::swap(impl.tree, *record.tree);
        record.element->prepaint(record.origin, window, app);
        if (record.tree)
            std::swap(impl.tree, *record.tree);
        dispatch_stack.pop_back();
        impl.transforms.pop_back();
    }
    impl.in_deferred = false;
}

void paint_deferred(Window& window, App& app)
{
    auto& impl = window.impl();
    impl.in_deferred = true;
    auto& dispatch_stack = impl.current->dispatch.stack;
    for (DeferredRecord& record : impl.deferred) {
        window.push_transform(record.transform);
        impl.ids.assign(record.ids.begin(), record.ids.end());
        dispatch_stack.push_back(record.dispatch_parent);
        if (record.tree)
            std::swap(impl.tree, *record.tree);
        record.element->paint(window, app);
        if (record.tree)
            std::swap(impl.tree, *record.tree);
        dispatch_stack.pop_back();
        impl.ids.clear();
        window.pop_transform();
    }
    impl.in_deferred = false;
}

/// The entities whose every read lay inside a confining element, each with the union of the innermost
/// such elements' bounds.
void confine_reads(FrameData& frame)
{
    std::vector<std::pair<EntityId, Bounds>> reads;
    reads.reserve(frame.entities.size());
    for (EntityId id : frame.entities)
        reads.push_back({ id, {} });
    std::vector<bool> inside(frame.entities.size(), false);
    for (const FrameData::Confinement& confinement : frame.confinements)
        for (size_t index = confinement.begin; index < confinement.end && index < reads.size(); ++index)
            if (!inside[index]) {
                inside[index] = true;
                reads[index].second = confinement.bounds;
            }
    std::vector<size_t> order(reads.size());
    for (size_t index = 0; index < order.size(); ++index)
        order[index] = index;
    std::sort(
        order.begin(), order.end(), [&](size_t a, size_t b) { return reads[a].first < reads[b].first; });
    for (size_t at = 0; at < order.size();) {
        EntityId id = reads[order[at]].first;
        bool all_inside = true;
        std::optional<Bounds> bounds;
        for (; at < order.size() && reads[order[at]].first == id; ++at) {
            all_inside = all_inside && inside[order[at]];
            const Bounds& part = reads[order[at]].second;
            bounds = bounds ? union_of(*bounds, part) : part;
        }
        if (all_inside && bounds)
            frame.confined.push_back({ id, *bounds });
    }
}

void commit(Window& window, App& app)
{
    auto& impl = window.impl();
    auto& entities = impl.current->entities;
    impl.current->confined.clear();
    // A tooltip shows what a view inside may change, outside its bounds.
    if (!impl.current->confinements.empty() && !impl.tooltips.request && !impl.tooltips.hover_shown)
        confine_reads(*impl.current);
    std::sort(entities.begin(), entities.end());
    entities.erase(std::unique(entities.begin(), entities.end()), entities.end());
    std::swap(impl.current, impl.committed);
    std::swap(impl.state_previous, impl.state_current);
    impl.state_current.clear();
    impl.hover_states.assign(impl.committed->hovers.size(), 0);
    for (size_t index = 0; index < impl.committed->hovers.size(); ++index)
        impl.hover_states[index] = contains_sorted(impl.hovered, impl.committed->hovers[index].hitbox);
    auto cursor = resolve_cursor(*impl.committed, impl.hovered);
    if (cursor != impl.cursor) {
        impl.cursor = cursor;
        if (impl.platform)
            impl.platform->set_cursor(cursor.value_or(CursorStyle::Arrow));
    }
    app.text_system().finish_frame();
    // The input method asks again while a text client has focus, and once after it lost it.
    bool typing = impl.focus.focused && impl.committed->dispatch.input_of(impl.focus.focused);
    if (impl.platform && (typing || impl.focus.typing))
        impl.platform->input_method_changed();
    impl.focus.typing = typing;
}

} // namespace

/// Paints the prepainted tree under `root` into `painter`: the ground, the tree, its deferred layers and
/// tooltip, within `area` when given.
void paint_tree(Window& window, App& app, QPainter& painter, Element& root, std::optional<Bounds> area,
    std::vector<Bounds> parts)
{
    auto& impl = window.impl();
    impl.painter = &painter;
    impl.frame_area = area;
    impl.frame_parts = std::move(parts);
    apply_clip(impl);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    impl.painted.clear();
    // The ground, unless an element promised to cover all the frame repaints.
    Bounds ground = area ? *area : Bounds { {}, impl.viewport };
    bool covered = std::ranges::any_of(impl.covers, [&](const Bounds& cover) {
        return ground.left() >= cover.left() && ground.top() >= cover.top() && ground.right() <= cover.right()
            && ground.bottom() <= cover.bottom();
    });
    impl.pending_fill.reset();
    bool transparent = impl.options.background == WindowBackground::Transparent;
    if (!covered && transparent) {
        // What the view leaves unpainted shows what lies beneath the window.
        auto mode = painter.compositionMode();
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRectF(0, 0, impl.viewport.width, impl.viewport.height), Qt::transparent);
        painter.setCompositionMode(mode);
        impl.painted.push_back({ { {}, impl.viewport }, std::nullopt });
    } else if (!covered) {
        impl.pending_fill = WindowImpl::PendingFill { { {}, impl.viewport }, impl.frame_area, Qt::white,
            false, 0, impl.covers.size() };
        impl.painted.push_back({ { {}, impl.viewport }, 0xFFFFFFFFu });
        note_left_to_covers(impl, *impl.pending_fill);
    }
    root.paint(window, app);
    paint_deferred(window, app);
    paint_tooltip(window, app);
    paint_pending_fill(window);
    impl.frame_area.reset();
    impl.frame_parts.clear();
    impl.painter = nullptr;
}

namespace {

/// The ground kept for the canvas of `part` as it asked for it, when the frame's surface can take it back.
WindowImpl::KeptGround* waiting_ground(
    WindowImpl& impl, QPainter& painter, const WindowImpl::GroundPart& part, float scale)
{
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image || impl.recording)
        return nullptr;
    const QRect pixels = device_rect_out(part.part, scale);
    for (WindowImpl::KeptGround& ground : impl.grounds)
        if (ground.key == part.key && ground.look == part.look && ground.scale == scale
            && ground.valid.contains(pixels)
            && static_cast<QImage*>(device)->format() == ground.pixels.format())
            return &ground;
    return nullptr;
}

} // namespace

/// Ends a frame that built no tree: it drew `area`, and `kind` counts the frames of its kind.
void end_unbuilt_frame(Window& window, App& app, Window* previous_drawing, Bounds area,
    std::chrono::steady_clock::time_point started, uint64_t& kind)
{
    auto& impl = window.impl();
    impl.drawing = false;
    impl.app.drawing_window = previous_drawing;
    // What a canvas shows changed, and with it perhaps what it answers to a pick under the pointer.
    if (impl.inspector.on)
        inspector_after_frame(window, app);
    auto painted = std::chrono::steady_clock::now();
    impl.timings = { {}, {}, {}, painted - started };
    app.end_update();
    if (impl.dirty)
        schedule_frame(window);
    impl.last_frame_area = area;
    settle_grounds(impl, area);
    ++impl.frames_drawn;
    ++kind;
    impl.app.frame_drawn(impl.id, std::chrono::duration_cast<std::chrono::nanoseconds>(painted - started));
}

/// A frame that repaints only kept canvases, when all it repaints lies in canvases that alone asked for it,
/// with nothing the last built frame painted over them there; false when it cannot.
bool repaint_kept_canvases(Window& window, QPainter& painter, float scale, App& app, Bounds area,
    const std::vector<Bounds>& parts, const std::vector<uint64_t>& keys,
    std::chrono::steady_clock::time_point started)
{
    auto& impl = window.impl();
    if (keys.empty() || impl.kept_canvases.empty() || scale != impl.scale
        || !impl.next_frame_callbacks.empty() || impl.recording)
        return false;
    std::vector<const WindowImpl::KeptCanvas*> shown;
    const std::vector<Bounds> pieces = parts.empty() ? std::vector<Bounds> { area } : parts;
    for (const Bounds& piece : pieces) {
        auto holds = [&](const WindowImpl::KeptCanvas& kept) {
            return kept.alone && kept.complete && std::ranges::find(keys, kept.key) != keys.end()
                && contains_bounds(kept.bounds, piece)
                && std::ranges::none_of(
                    kept.over, [&](const Bounds& over) { return over.intersects(piece); });
        };
        auto found = std::ranges::find_if(impl.kept_canvases, holds);
        if (found == impl.kept_canvases.end())
            return false;
        if (std::ranges::find(shown, &*found) == shown.end())
            shown.push_back(&*found);
    }
    impl.drawing = true;
    Window* previous_drawing = impl.app.drawing_window;
    impl.app.drawing_window = &window;
    app.begin_update();
    impl.painter = &painter;
    impl.frame_area = area;
    impl.frame_parts = parts;
    impl.repainting_canvases = true;
    // What the canvases register for input goes with this frame: events meet the last built frame's.
    impl.replay_arena.reset();
    ArenaScope arena_scope(impl.replay_arena);
    FrameData* building = std::exchange(impl.current, &impl.replay_frame);
    impl.replay_frame.clear();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    impl.painted.clear();
    impl.pending_fill.reset();
    std::vector<Transform> transforms = std::move(impl.transforms);
    std::vector<Bounds> masks = std::move(impl.masks);
    std::vector<uint8_t> masks_clip_painter = std::move(impl.masks_clip_painter);
    for (const WindowImpl::KeptCanvas* kept : shown) {
        impl.transforms = { kept->transform };
        impl.masks = kept->masks;
        impl.masks_clip_painter = kept->masks_clip_painter;
        apply_clip(impl);
        apply_transform(impl);
        painter.save();
        kept->element->run_prepaint(kept->element->bounds, window, app);
        kept->element->run_paint(kept->element->bounds, window, app);
        painter.restore();
        impl.clip_part = -2;
    }
    paint_pending_fill(window);
    impl.transforms = std::move(transforms);
    impl.masks = std::move(masks);
    impl.masks_clip_painter = std::move(masks_clip_painter);
    impl.keep_asked.reset();
    impl.repainting_canvases = false;
    impl.current = building;
    impl.frame_area.reset();
    impl.frame_parts.clear();
    impl.painter = nullptr;
    end_unbuilt_frame(window, app, previous_drawing, area, started, impl.canvas_frames);
    return true;
}

namespace {

/// The frame's parts but the one the canvas standing on `waiting` repaints, and their bounds: the tree
/// paints them first, and that part from where the canvas puts the ground back (restore_waiting_ground).
std::pair<Bounds, std::vector<Bounds>> wait_for_ground(
    WindowImpl& impl, WindowImpl::KeptGround* waiting, Bounds part, Bounds area, std::vector<Bounds> parts)
{
    std::vector<Bounds> rest = parts;
    std::erase(rest, part);
    Bounds rest_area = rest.front();
    for (const Bounds& other : rest)
        rest_area = union_of(rest_area, other);
    impl.ground_wait = WindowImpl::GroundWait { waiting, part, area, std::move(parts) };
    if (rest.size() < 2)
        rest.clear();
    return { rest_area, std::move(rest) };
}

} // namespace

/// A frame that paints the last built tree again within its area, when only canvases that read what
/// they show at paint time asked for it: nothing is built, laid out or prepainted but those canvases, and
/// what the paint registers for input is dropped, so events go on meeting the last built frame's. False
/// when it cannot.
bool replay_tree(Window& window, QPainter& painter, float scale, App& app, Bounds area,
    std::vector<Bounds> parts, const std::vector<uint64_t>& keys,
    const std::vector<std::pair<uint64_t, uint64_t>>& grounds,
    const std::optional<WindowImpl::GroundPart>& ground_part, std::chrono::steady_clock::time_point started)
{
    auto& impl = window.impl();
    if (keys.empty() || !impl.last_root || scale != impl.scale || !impl.next_frame_callbacks.empty()
        || impl.recording)
        return false;
    impl.replayed.clear();
    for (uint64_t key : keys) {
        auto found = std::ranges::find(impl.kept_canvases, key, &WindowImpl::KeptCanvas::key);
        if (found == impl.kept_canvases.end())
            return false;
        impl.replayed.push_back(found->element);
    }
    impl.drawing = true;
    Window* previous_drawing = impl.app.drawing_window;
    impl.app.drawing_window = &window;
    app.begin_update();
    impl.replay_arena.reset();
    ArenaScope arena_scope(impl.replay_arena);
    FrameData* building = impl.current;
    impl.replay_frame.clear();
    // Key listeners go on the nodes the last prepaint made.
    impl.replay_frame.dispatch.nodes = impl.committed->dispatch.nodes;
    impl.current = &impl.replay_frame;
    impl.replaying = true;
    impl.keeping_canvases.clear();
    // One canvas alone, over the ground it kept: those pixels go back, and nothing beneath it paints.
    if (keys.size() == 1 && parts.empty()) {
        auto asked = std::ranges::find(grounds, keys.front(), &std::pair<uint64_t, uint64_t>::first);
        auto kept = std::ranges::find(impl.kept_canvases, keys.front(), &WindowImpl::KeptCanvas::key);
        const QRect pixels = device_rect_out(area, scale);
        auto holds = [&](const WindowImpl::KeptGround& ground) {
            return ground.key == kept->key && ground.look == asked->second && ground.scale == scale
                && same_transform(ground.transform, kept->transform)
                && ground.canvas == kept->transform.apply(kept->element->bounds)
                && ground.valid.contains(pixels);
        };
        if (asked != grounds.end() && kept != impl.kept_canvases.end()) {
            auto ground = std::ranges::find_if(impl.grounds, holds);
            QPaintEngine* engine = painter.paintEngine();
            QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
            if (ground != impl.grounds.end() && device && device->devType() == QInternal::Image
                && static_cast<QImage*>(device)->format() == ground->pixels.format()) {
                impl.ground_canvas = kept->element;
                impl.ground_ready = &*ground;
                impl.ground_ancestors = &kept->ancestors;
                impl.under_ground = true;
            }
        }
    }
    const size_t covers = impl.covers.size(); // what a canvas's prepaint promises again
    // Another canvas's part beside it: as in a built frame, the ground goes back in its own part.
    WindowImpl::KeptGround* waiting
        = ground_part && parts.size() >= 2 && std::ranges::find(keys, ground_part->key) != keys.end()
        ? waiting_ground(impl, painter, *ground_part, scale)
        : nullptr;
    if (waiting) {
        auto [rest_area, rest] = wait_for_ground(impl, waiting, ground_part->part, area, std::move(parts));
        paint_tree(window, app, painter, *impl.last_root, rest_area, std::move(rest));
        if (impl.ground_wait) {
            impl.ground_wait.reset();
            window.refresh(); // the canvas did not paint: its part must show
        }
    } else {
        paint_tree(window, app, painter, *impl.last_root, area, std::move(parts));
    }
    if (std::exchange(impl.under_ground, false))
        window.refresh(); // the canvas did not paint: what was left out must show
    impl.ground_restored = false;
    impl.ground_canvas = nullptr;
    impl.ground_ready = nullptr;
    impl.ground_ancestors = nullptr;
    impl.covers.resize(covers);
    impl.keeping_canvases.clear();
    impl.keep_asked.reset();
    impl.replaying = false;
    impl.replayed.clear();
    impl.current = building;
    // The state the paint took up stays with the last frame's, for the next frame built.
    for (auto& entry : impl.state_current)
        impl.state_previous.insert_or_assign(entry.first, std::move(entry.second));
    impl.state_current.clear();
    end_unbuilt_frame(window, app, previous_drawing, area, started, impl.replay_frames);
    return true;
}

void run_frame(
    Window& window, QPainter& painter, float scale, App& app, bool presented, std::optional<Bounds> area)
{
    auto& impl = window.impl();
    auto started = std::chrono::steady_clock::now();
    impl.presenting = presented;
    if (presented) {
        impl.last_frame_start = frame_cadence(impl.requested_frame, impl.app.clock->now());
        impl.requested_frame.reset();
    }
    // The parts go with the area they were asked with: what else the window system asked for (an
    // exposed strip) is painted whole.
    std::vector<Bounds> parts = std::exchange(impl.requested_parts, {});
    if (area && !parts.empty()) {
        Bounds all = parts.front();
        for (const Bounds& part : parts)
            all = union_of(all, part);
        if (!contains_bounds(all, *area))
            parts.clear();
    }
    if (area && parts.empty() && area->intersect({ {}, impl.viewport }) == Bounds { {}, impl.viewport })
        area.reset();
    if (!presented)
        area.reset();
    if (!area)
        parts.clear();
    std::vector<uint64_t> canvases = std::exchange(impl.requested_canvases, {});
    std::vector<std::pair<uint64_t, uint64_t>> grounds = std::exchange(impl.requested_grounds, {});
    std::optional<WindowImpl::GroundPart> ground_part
        = std::exchange(impl.requested_ground_part, std::nullopt);
    if (area) {
        // Damage noted since the request lies perhaps outside this frame's area: it gets its own frame.
        impl.dirty = impl.damage_whole || !impl.damage.empty();
    } else {
        impl.dirty = false;
        impl.damage_whole = false;
        impl.damage.clear();
        impl.damage_keys.clear();
        impl.damage_canvases.clear();
        impl.damage_other = false;
    }
    if (area && repaint_kept_canvases(window, painter, scale, app, *area, parts, canvases, started))
        return;
    if (area
        && replay_tree(window, painter, scale, app, *area, parts, canvases, grounds, ground_part, started))
        return;
    run_next_frame_callbacks(window, app);

    float previous_scale = impl.scale;
    impl.scale = scale;
    impl.last_root = nullptr; // its layout goes now
    ++impl.built_frames;
    impl.arena_index ^= 1;
    FrameArena& arena = impl.arenas[impl.arena_index];
    arena.reset();
    impl.retired[impl.arena_index].clear();
    ArenaScope arena_scope(arena);
    impl.current->clear();
    impl.site_counts.clear();
    impl.tree.clear();
    impl.deferred.clear();
    impl.deferred_order = 0;
    impl.tooltips.request.reset();
    impl.tooltips.hover_builder = nullptr;
    impl.drawing = true;
    Window* previous_drawing = impl.app.drawing_window;
    impl.app.drawing_window = &window;

    app.begin_update();
    TextStyle base;
    impl.text_styles.assign(1, base);
    AnyElement root = impl.root ? impl.root(window, app) : AnyElement();
    layout::NodeId root_node = root->request_layout(window, app);
    layout::Style viewport_style;
    viewport_style.size = { px(impl.viewport.width), px(impl.viewport.height) };
    viewport_style.display = layout::Display::Block;
    layout::NodeId viewport_node
        = impl.tree.add_node(viewport_style, std::span<const layout::NodeId>(&root_node, 1));
    auto built = std::chrono::steady_clock::now();
    if (frame_phase_hook)
        frame_phase_hook(0);
    impl.tree.compute(viewport_node,
        { layout::AvailableSpace::definite(impl.viewport.width),
            layout::AvailableSpace::definite(impl.viewport.height) });

    auto laid_out = std::chrono::steady_clock::now();
    if (frame_phase_hook)
        frame_phase_hook(1);
    impl.covers.clear();
    impl.prepaint_opacity = 1;
    impl.keeping_canvases.clear();
    root->prepaint({}, window, app);
    prepaint_deferred(window, app);
    prepaint_tooltip(window, app);
    hit_test(impl.current->hitboxes, impl.mouse, impl.hovered, impl.scroll_hovered);
    auto prepainted = std::chrono::steady_clock::now();
    if (frame_phase_hook)
        frame_phase_hook(2);

    // A canvas over its kept ground with a part to itself: the tree paints the other parts, and that
    // part from where the canvas puts the ground back (restore_waiting_ground).
    WindowImpl::KeptGround* waiting = ground_part && presented && area && parts.size() >= 2
        ? waiting_ground(impl, painter, *ground_part, scale)
        : nullptr;
    if (waiting) {
        auto [rest_area, rest] = wait_for_ground(impl, waiting, ground_part->part, *area, std::move(parts));
        paint_tree(window, app, painter, *root.get(), rest_area, std::move(rest));
        if (impl.ground_wait) {
            impl.ground_wait.reset();
            window.refresh(); // the canvas did not paint: its part must show
        }
    } else {
        paint_tree(window, app, painter, *root.get(), area, std::move(parts));
    }
    drop_unreached_layers(impl);
    std::erase_if(impl.subtrees, [&](auto& entry) {
        if (entry.second->frame == impl.built_frames)
            return false;
        impl.retire(std::move(entry.second->arena));
        return true;
    });
    impl.drawing = false;
    impl.app.drawing_window = previous_drawing;
    // A frame that is not shown, or shown at another scale, leaves nothing to repaint alone.
    if (presented) {
        impl.kept_canvases = std::move(impl.keeping_canvases);
        impl.last_root = root.get();
    } else {
        impl.kept_canvases.clear();
    }
    impl.keeping_canvases.clear();
    commit(window, app);
    if (impl.inspector.on)
        inspector_after_frame(window, app);
    auto painted = std::chrono::steady_clock::now();
    if (frame_phase_hook)
        frame_phase_hook(3);
    impl.timings = { built - started, laid_out - built, prepainted - laid_out, painted - prepainted };
    if (!presented)
        impl.scale = previous_scale;
    report_focus_changes(window, app); // the newly painted focus path
    app.end_update();
    if (impl.dirty)
        schedule_frame(window); // refreshed during the frame (animations)

    if (presented) {
        impl.last_frame_area = area;
        settle_grounds(impl, area);
        ++impl.frames_drawn;
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - started);
        impl.app.frame_drawn(impl.id, elapsed);
    }
}

} // namespace detail

Window::Window(detail::AppState& app, WindowId id, const WindowOptions& options)
    : m_impl(std::make_unique<detail::WindowImpl>(app, id, options))
{
}

Window::~Window()
{
    if (m_impl->frame_timer)
        m_impl->app.cancel_timer(m_impl->frame_timer);
    // Elements in the arenas may hold entities: drop them before the platform window.
    m_impl->last_root = nullptr;
    m_impl->replay_arena.reset();
    m_impl->layers.clear();
    m_impl->subtrees.clear();
    m_impl->retired[0].clear();
    m_impl->retired[1].clear();
    m_impl->arenas[0].reset();
    m_impl->arenas[1].reset();
}

WindowId Window::id() const
{
    return m_impl->id;
}
Size Window::viewport_size() const
{
    return m_impl->viewport;
}
float Window::scale_factor() const
{
    return m_impl->scale;
}
Bounds Window::bounds() const
{
    return m_impl->platform ? m_impl->platform->bounds() : Bounds { {}, m_impl->viewport };
}
WindowBounds Window::window_bounds() const
{
    WindowBounds result;
    result.restore = bounds();
    if (m_impl->platform) {
        result.state = m_impl->platform->state();
        result.restore = m_impl->platform->restore_bounds();
    }
    return result;
}
std::optional<DisplayInfo> Window::display(const App& app) const
{
    auto id = m_impl->platform ? m_impl->platform->display() : std::nullopt;
    return id ? app.find_display(*id) : std::nullopt;
}
void Window::set_bounds(Bounds bounds, std::optional<DisplayId> display)
{
    if (m_impl->platform)
        m_impl->platform->set_bounds(bounds, display);
}
void Window::set_kind(WindowKind kind)
{
    if (m_impl->options.kind == kind)
        return;
    m_impl->options.kind = kind;
    if (m_impl->platform)
        m_impl->platform->set_kind(m_impl->options);
}
bool Window::is_window_active() const
{
    return m_impl->active;
}
bool Window::is_exposed() const
{
    return m_impl->exposed;
}
bool Window::is_minimized() const
{
    return m_impl->minimized;
}
const WindowOptions& Window::options() const
{
    return m_impl->options;
}
void Window::activate_window()
{
    if (m_impl->platform)
        m_impl->platform->activate();
}
void Window::minimize_window()
{
    if (m_impl->platform)
        m_impl->platform->minimize();
}
void Window::restore_window()
{
    if (m_impl->platform)
        m_impl->platform->restore();
}
void Window::zoom_window()
{
    if (m_impl->platform)
        m_impl->platform->toggle_maximize();
}
void Window::toggle_fullscreen()
{
    if (m_impl->platform)
        m_impl->platform->toggle_fullscreen();
}
void Window::resize(Size size)
{
    if (m_impl->platform)
        m_impl->platform->resize(size);
}
void Window::set_window_title(std::string_view title)
{
    m_impl->options.title = std::string(title);
    if (m_impl->platform)
        m_impl->platform->set_title(title);
}
void Window::start_window_move()
{
    if (m_impl->platform)
        m_impl->platform->start_move();
}
void Window::start_window_resize(ResizeEdge edge)
{
    if (m_impl->platform)
        m_impl->platform->start_resize(edge);
}
void Window::titlebar_double_click()
{
    zoom_window();
}
void Window::remove_window()
{
    if (m_impl->closing)
        return;
    m_impl->closing = true;
    if (m_impl->platform)
        m_impl->platform->close();
    // Posted, not deferred: a close from the window's own Qt event (its close button, a click on a
    // drawn caption button) must not destroy that window while the event is still on the stack.
    WindowId window_id = m_impl->id;
    m_impl->app.queue->post([window_id](App& later) { later.state().remove_window(window_id); });
}
bool Window::is_closing() const
{
    return m_impl->closing;
}

bool Window::request_close(App& app)
{
    if (m_impl->closing)
        return true;
    if (m_impl->should_close) {
        app.begin_update();
        bool allowed = m_impl->should_close(*this, app);
        app.end_update();
        if (!allowed)
            return false;
    }
    remove_window();
    return true;
}
void Window::on_should_close(UniqueFn<bool(Window&, App&)> handler)
{
    m_impl->should_close = std::move(handler);
}

namespace {
using ObserverMap = std::map<uint64_t, UniqueFn<bool(Window&, App&)>>;
ObserverMap& observers_of(detail::WindowImpl& impl, bool bounds)
{
    return bounds ? impl.bounds_observers : impl.activation_observers;
}
Subscription observe(detail::WindowImpl& impl, bool bounds, UniqueFn<bool(Window&, App&)> callback)
{
    uint64_t key = ++impl.next_observer;
    observers_of(impl, bounds).emplace(key, std::move(callback));
    WindowId id = impl.id;
    return Subscription([weak = impl.app.weak_from_this(), id, key, bounds] {
        auto state = weak.lock();
        if (Window* window = state ? state->window(id) : nullptr)
            observers_of(window->impl(), bounds).erase(key);
    });
}
/// Runs after the current update, so an observer never re-enters the entity whose update moved or
/// activated the window. Observers may add or drop observers while they run.
void notify_observers(Window& window, bool bounds)
{
    App app = window.impl().app.app();
    app.defer([id = window.id(), bounds](App& later) {
        Window* target = later.window(id);
        if (!target)
            return;
        std::vector<uint64_t> keys;
        for (auto& entry : observers_of(target->impl(), bounds))
            keys.push_back(entry.first);
        for (uint64_t key : keys) {
            target = later.window(id);
            if (!target)
                return;
            ObserverMap& map = observers_of(target->impl(), bounds);
            auto entry = map.find(key);
            if (entry == map.end())
                continue;
            auto callback = std::move(entry->second);
            bool keep = callback(*target, later);
            target = later.window(id);
            if (!target)
                return;
            ObserverMap& after = observers_of(target->impl(), bounds);
            entry = after.find(key);
            if (entry == after.end())
                continue;
            if (keep)
                entry->second = std::move(callback);
            else
                after.erase(entry);
        }
    });
}
UniqueFn<bool(Window&, App&)> kept(UniqueFn<void(Window&, App&)> callback)
{
    return [callback = std::move(callback)](Window& window, App& app) mutable {
        callback(window, app);
        return true;
    };
}
} // namespace

Subscription Window::observe_bounds(UniqueFn<void(Window&, App&)> callback)
{
    return observe(*m_impl, true, kept(std::move(callback)));
}
Subscription Window::observe_activation(UniqueFn<void(Window&, App&)> callback)
{
    return observe(*m_impl, false, kept(std::move(callback)));
}
Subscription Window::add_bounds_observer(UniqueFn<bool(Window&, App&)> callback)
{
    return observe(*m_impl, true, std::move(callback));
}
Subscription Window::add_activation_observer(UniqueFn<bool(Window&, App&)> callback)
{
    return observe(*m_impl, false, std::move(callback));
}

void Window::refresh()
{
    m_impl->dirty = true;
    m_impl->damage_whole = true;
    m_impl->damage.clear();
    m_impl->damage_keys.clear();
    m_impl->damage_other = true;
    if (m_impl->drawing)
        return; // asked during the frame: the next frame is scheduled after it
    detail::schedule_frame(*this);
}
void Window::cover(Bounds local)
{
    auto& impl = *m_impl;
    if (impl.prepaint_opacity < 1)
        return;
    Bounds area = impl.transforms.back().apply(local);
    if (!impl.masks.empty())
        area = area.intersect(impl.masks.back());
    if (area.size.width > 0 && area.size.height > 0)
        impl.covers.push_back(area);
}
namespace {

/// `area` joins the next frame's damage, as what `key` repaints; the caller asks for the frame.
void note_damage(detail::WindowImpl& impl, uint64_t key, Bounds area)
{
    impl.dirty = true;
    if (impl.damage_whole)
        return;
    impl.damage.push_back(area);
    impl.damage_keys.push_back(key);
    if (std::ranges::find(impl.damage_canvases, key) == impl.damage_canvases.end())
        impl.damage_canvases.push_back(key);
}

} // namespace

void Window::refresh_area(Bounds area)
{
    if (area.size.width <= 0 || area.size.height <= 0)
        return;
    m_impl->damage_other = true;
    refresh_canvas(0, area);
}
void Window::expect_frame(Instant at)
{
    m_impl->expected_frame = at;
}
void Window::refresh_area_joining(Bounds area)
{
    if (area.size.width <= 0 || area.size.height <= 0)
        return;
    m_impl->damage_other = true;
    refresh_canvas_joining(0, area);
}
void Window::refresh_canvas_joining(uint64_t key, Bounds area)
{
    auto& impl = *m_impl;
    if (area.size.width <= 0 || area.size.height <= 0)
        return;
    const Instant now = impl.app.clock->now();
    std::optional<Instant> expected = impl.expected_frame;
    if (!expected || *expected < now || *expected - now > JOIN_WAIT || impl.drawing || impl.damage_whole) {
        refresh_canvas(key, area);
        return;
    }
    note_damage(impl, key, area);
    // A little past it: the animation's own timer wakes first and asks for the frame, which takes this.
    detail::schedule_frame(*this, *expected + JOIN_SLACK);
}
void Window::refresh_canvas(uint64_t key, Bounds area)
{
    if (area.size.width <= 0 || area.size.height <= 0)
        return;
    note_damage(*m_impl, key, area);
    if (m_impl->drawing)
        return;
    detail::schedule_frame(*this);
}
void Window::keep_canvas(uint64_t key, bool opaque)
{
    m_impl->keep_asked = detail::WindowImpl::KeepAsk { key, opaque };
}
void Window::refresh_canvas(uint64_t key, Bounds area, uint64_t ground)
{
    refresh_canvas(key, area);
    if (area.size.width > 0 && area.size.height > 0 && !m_impl->damage_whole) {
        m_impl->damage_grounds.emplace_back(key, ground);
        m_impl->damage_ground_areas.push_back(area);
    }
}
void Window::keep_ground(uint64_t ground, Bounds within)
{
    auto& impl = *m_impl;
    if (!impl.painting_canvas || !impl.keep_asked || !impl.painter)
        return;
    const uint64_t key = impl.keep_asked->key;
    auto found = std::ranges::find(impl.grounds, key, &detail::WindowImpl::KeptGround::key);
    if (impl.ground_restored) {
        if (found != impl.grounds.end())
            found->touched = true;
        return;
    }
    // Only pixels this frame painted in the window's own surface, one to one.
    QPainter& painter = *impl.painter;
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!impl.presenting || impl.recording || impl.in_deferred || impl.repainting_canvases
        || impl.layer_origin || impl.opacity < 1 || painter.opacity() < 1 || !impl.frame_parts.empty()
        || !device || engine->type() != QPaintEngine::Raster || device->devType() != QInternal::Image)
        return;
    auto& image = *static_cast<QImage*>(device);
    if (std::abs(image.devicePixelRatio() - impl.scale) > 1e-6
        || (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32))
        return;
    // Every pixel `within` touches, of those this frame painted wholly under the canvas.
    std::optional<Bounds> clip = impl.painter_clip();
    const Bounds painted = clip ? impl.painting_bounds.intersect(*clip) : impl.painting_bounds;
    const QRect pixels = detail::device_rect_out(within, impl.scale)
                             .intersected(detail::device_rect_in(painted, impl.scale))
                             .intersected(image.rect());
    if (pixels.isEmpty())
        return;
    detail::paint_pending_fill(*this); // its pixels are the ground's
    const Transform& transform = impl.transforms.back();
    if (found != impl.grounds.end() && found->look == ground && found->scale == impl.scale
        && detail::same_transform(found->transform, transform) && found->canvas == impl.painting_bounds
        && found->valid.contains(pixels)) {
        // A part of what it holds painted again: the rest stands as it was.
        const int depth = image.depth() / 8;
        for (int row = 0; row < pixels.height(); ++row)
            std::memcpy(found->pixels.scanLine(pixels.top() - found->valid.top() + row)
                    + (pixels.left() - found->valid.left()) * depth,
                image.constScanLine(pixels.top() + row) + pixels.left() * depth,
                size_t(pixels.width() * depth));
        found->touched = true;
        return;
    }
    if (found == impl.grounds.end())
        found = impl.grounds.insert(impl.grounds.end(), detail::WindowImpl::KeptGround {});
    *found = { key, ground, impl.painting_bounds, transform, impl.scale, pixels, image.copy(pixels), true,
        impl.painting_canvas->location };
    found->pixels.setDevicePixelRatio(1);
}
bool Window::ground_restored() const
{
    return m_impl->ground_restored;
}
uint64_t Window::canvas_frames() const
{
    return m_impl->canvas_frames;
}
uint64_t Window::replay_frames() const
{
    return m_impl->replay_frames;
}
void Window::on_next_frame(UniqueFn<void(Window&, App&)> callback)
{
    m_impl->next_frame_callbacks.push_back(std::move(callback));
    refresh();
}
void Window::defer(App& app, UniqueFn<void(Window&, App&)> callback)
{
    WindowId window_id = m_impl->id;
    app.defer([window_id, callback = std::move(callback)](App& later) mutable {
        if (Window* window = later.window(window_id))
            callback(*window, later);
    });
}
Point Window::mouse_position() const
{
    return m_impl->mouse;
}
Modifiers Window::modifiers() const
{
    return m_impl->modifiers;
}
TextStyle Window::text_style() const
{
    return TextStyle {};
}
float Window::current_scale() const
{
    float scale = m_impl->transforms.back().scale;
    if (!std::isfinite(scale) || scale <= 0)
        return 1;
    return std::clamp(scale, 1.0f / 64, 64.0f);
}

Hitbox Window::insert_hitbox(Bounds local, HitboxBehavior behavior)
{
    Bounds bounds = m_impl->transforms.back().apply(local);
    if (!m_impl->masks.empty())
        bounds = bounds.intersect(m_impl->masks.back());
    HitboxId id = m_impl->next_hitbox++;
    m_impl->current->hitboxes.push_back({ id, bounds, behavior });
    return { id, bounds };
}
void Window::request_tooltip(TooltipRequest request)
{
    m_impl->tooltips.request = std::move(request);
}
bool Window::is_hitbox_hovered(HitboxId id) const
{
    return detail::contains_sorted(m_impl->hovered, id);
}
void Window::set_cursor_style(CursorStyle style, const Hitbox& hitbox)
{
    m_impl->current->cursors.push_back({ hitbox.id, style });
}

void Window::add_mouse_listener(detail::MouseEventType type, void* target, detail::MouseThunk thunk)
{
    m_impl->current->listeners.push_back({ type, false, target, thunk });
}
void Window::add_element_listener(void* target, detail::MouseThunk thunk)
{
    m_impl->current->listeners.push_back({ detail::MouseEventType::Down, true, target, thunk });
}

void Window::add_key_listener(detail::WindowKeyListener<KeyDownEvent>* listener)
{
    m_impl->current->dispatch.add_listener(m_impl->current->dispatch.current(), listener);
}
void Window::add_key_listener(detail::WindowKeyListener<KeyUpEvent>* listener)
{
    m_impl->current->dispatch.add_listener(m_impl->current->dispatch.current(), listener);
}
void Window::add_key_listener(detail::WindowKeyListener<ModifiersChangedEvent>* listener)
{
    m_impl->current->dispatch.add_listener(m_impl->current->dispatch.current(), listener);
}
void Window::handle_input(const FocusHandle& handle, std::shared_ptr<InputHandler> handler)
{
    auto& tree = m_impl->current->dispatch;
    tree.inputs.push_back({ std::move(handler), tree.current(), handle.id() });
}

void Window::push_content_mask(Bounds local, bool clip_painter)
{
    Bounds mask = m_impl->transforms.back().apply(local);
    if (!m_impl->masks.empty())
        mask = mask.intersect(m_impl->masks.back());
    m_impl->masks.push_back(mask);
    m_impl->masks_clip_painter.push_back(clip_painter);
    if (clip_painter)
        detail::apply_clip(*m_impl);
}
void Window::pop_content_mask()
{
    m_impl->masks.pop_back();
    bool clipped = m_impl->masks_clip_painter.back();
    m_impl->masks_clip_painter.pop_back();
    if (clipped)
        detail::apply_clip(*m_impl);
}
std::optional<Bounds> Window::content_mask() const
{
    if (m_impl->masks.empty())
        return std::nullopt;
    return m_impl->masks.back();
}
std::optional<Bounds> Window::paint_clip() const
{
    if (!m_impl->frame_area
        && !std::ranges::any_of(m_impl->masks_clip_painter, [](uint8_t on) { return on; }))
        return std::nullopt;
    return m_impl->painter_clip();
}
bool Window::frame_meets(Bounds area) const
{
    return m_impl->frame_meets(area);
}
void Window::push_transform(Transform transform)
{
    m_impl->transforms.push_back(m_impl->transforms.back().then(transform));
    detail::apply_transform(*m_impl);
}
void Window::pop_transform()
{
    m_impl->transforms.pop_back();
    detail::apply_transform(*m_impl);
}
const Transform& Window::transform() const
{
    return m_impl->transforms.back();
}
float Window::push_opacity(float opacity)
{
    float previous = m_impl->opacity;
    m_impl->opacity = previous * std::clamp(opacity, 0.0f, 1.0f);
    if (m_impl->painter && m_impl->opacity != previous)
        m_impl->painter->setOpacity(m_impl->opacity);
    return previous;
}
void Window::pop_opacity(float previous)
{
    if (m_impl->painter && m_impl->opacity != previous)
        m_impl->painter->setOpacity(previous);
    m_impl->opacity = previous;
}

void Window::draw(App& app, std::optional<Bounds> area)
{
    if (!m_impl->surface
        || m_impl->surface->size()
            != QSize(int(std::ceil(m_impl->viewport.width * m_impl->scale)),
                int(std::ceil(m_impl->viewport.height * m_impl->scale)))) {
        m_impl->surface = std::make_unique<QImage>(int(std::ceil(m_impl->viewport.width * m_impl->scale)),
            int(std::ceil(m_impl->viewport.height * m_impl->scale)), QImage::Format_ARGB32_Premultiplied);
        m_impl->surface->setDevicePixelRatio(m_impl->scale);
        detail::drop_held_grounds(*m_impl);
    }
    QPainter painter(m_impl->surface.get());
    detail::run_frame(*this, painter, m_impl->scale, app, true, area);
}
void Window::draw_into(QPainter& painter, float scale, App& app)
{
    detail::run_frame(*this, painter, scale, app, false);
}
uint64_t Window::frames_drawn() const
{
    return m_impl->frames_drawn;
}
bool Window::is_dirty() const
{
    return m_impl->dirty;
}
void Window::set_exposed(bool exposed)
{
    m_impl->exposed = exposed;
    // Shown again or uncovered, the window system may have handed the surface over anew.
    detail::drop_held_grounds(*m_impl);
    if (exposed && m_impl->dirty)
        detail::schedule_frame(*this);
}
void Window::set_viewport(Size size, float scale)
{
    bool changed = size != m_impl->viewport || scale != m_impl->scale;
    m_impl->viewport = size;
    m_impl->scale = scale;
    if (!changed)
        return;
    detail::drop_held_grounds(*m_impl); // a surface of another size holds nothing of the last
    refresh();
    notify_observers(*this, true);
}
void Window::notify_moved()
{
    notify_observers(*this, true);
}
void Window::set_active(bool active)
{
    if (active == m_impl->active)
        return;
    m_impl->active = active;
    notify_observers(*this, false);
}
void Window::set_recording(bool on)
{
    m_impl->recording = on;
}
const std::vector<ElementRecord>& Window::element_records() const
{
    return m_impl->committed->records;
}
const std::vector<TextRecord>& Window::text_records() const
{
    return m_impl->committed->texts;
}
const FrameTimings& Window::last_frame_timings() const
{
    return m_impl->timings;
}
std::optional<Bounds> Window::last_frame_area() const
{
    return m_impl->last_frame_area;
}
std::optional<CursorStyle> Window::current_cursor() const
{
    return m_impl->cursor;
}
void Window::attach_platform(std::unique_ptr<detail::PlatformWindow> platform)
{
    m_impl->platform = std::move(platform);
}
detail::PlatformWindow* Window::platform() const
{
    return m_impl->platform.get();
}
void Window::set_root(UniqueFn<AnyElement(Window&, App&)> root)
{
    m_impl->root = std::move(root);
    refresh();
}

bool Hitbox::is_hovered(const Window& window) const
{
    return window.is_hitbox_hovered(id);
}

} // namespace gui
