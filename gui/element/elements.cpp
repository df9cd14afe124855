#include "gui/element/elements.hpp"

#include "gui/paint/image_cache.hpp"
#include "gui/platform/window_detail.hpp"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace gui {

namespace detail {

namespace {
/// The box elements' common first steps: node from the style, bounds from the layout.
Bounds place(Element& element, Point parent_origin, Window& window)
{
    const auto& layout = window.impl().tree.layout(element.node);
    element.bounds = { parent_origin + layout.bounds.origin, layout.bounds.size };
    return element.bounds;
}
} // namespace

class SvgElement final : public Element {
public:
    explicit SvgElement(std::source_location location_in)
        : location(location_in)
    {
    }
    layout::NodeId request_layout(Window& window, App&) override
    {
        color = window.impl().text_styles.back().color;
        if (style.text.color)
            color = *style.text.color;
        node = window.impl().tree.add_node(style.layout);
        return node;
    }
    void prepaint(Point parent_origin, Window& window, App&) override { place(*this, parent_origin, window); }
    void paint(Window& window, App&) override
    {
        if (path.empty() || !style.visible.value_or(true))
            return;
        float previous = window.push_opacity(style.opacity.value_or(1));
        const auto& colors = window.impl().paint_text_colors;
        Color tint = style.text.color || colors.empty() ? color : colors.back();
        window.paint_svg(bounds, path, tint, transformation);
        window.pop_opacity(previous);
    }

    StyleData style;
    SharedString path;
    Transformation transformation;
    Color color;
    std::source_location location;
};

class ImgElement final : public Element {
public:
    ImgElement(ImageSource source_in, std::source_location location_in)
        : source(std::move(source_in))
        , location(location_in)
    {
    }
    layout::NodeId request_layout(Window& window, App&) override
    {
        node = window.impl().tree.add_node(style.layout);
        return node;
    }
    void prepaint(Point parent_origin, Window& window, App&) override { place(*this, parent_origin, window); }
    void paint(Window& window, App& app) override
    {
        // Held for the life of this frame, so an image the cache does not keep stays found while shown.
        shown = source.image;
        if (!shown)
            shown = image_cache().get(source, bounds.size, window.scale_factor(), window.id(), app);
        if (!shown || shown->isNull())
            return; // still decoding: the window is refreshed when it is ready
        float previous = window.push_opacity(style.opacity.value_or(1));
        window.paint_image(bounds, *shown, style.corner_radii, fit);
        window.pop_opacity(previous);
    }

    StyleData style;
    ImageSource source;
    std::shared_ptr<const QImage> shown;
    ObjectFit fit = ObjectFit::Fill;
    std::source_location location;
};

CanvasBase::CanvasBase(std::source_location location_in)
    : location(location_in)
{
}

layout::NodeId CanvasBase::request_layout(Window& window, App&)
{
    node = window.impl().tree.add_node(style.layout);
    return node;
}

void CanvasBase::prepaint(Point parent_origin, Window& window, App& app)
{
    run_prepaint(place(*this, parent_origin, window), window, app);
}

namespace {
/// Whether the canvas being painted can later repaint alone what it painted: at full opacity, drawn
/// straight into the window's pixels, in the tree and not a layer painted after it.
bool keeps(const detail::WindowImpl& impl)
{
    return !impl.repainting_canvases && !impl.recording && !impl.in_deferred && impl.opacity >= 1
        && impl.painter && impl.painter->opacity() >= 1;
}
void keep(detail::WindowImpl& impl, uint64_t key, bool alone, CanvasBase& element, Bounds drawn)
{
    std::optional<Bounds> clip = impl.painter_clip();
    Bounds shown = clip ? drawn.intersect(*clip) : drawn;
    if (shown.size.width <= 0 || shown.size.height <= 0)
        return;
    // Everything painted after it over its bounds is noted only where this frame repaints.
    bool complete = !impl.frame_area
        || (impl.frame_parts.empty() ? detail::contains_bounds(*impl.frame_area, shown)
                                     : std::ranges::any_of(impl.frame_parts, [&](const Bounds& part) {
                                           return detail::contains_bounds(part, shown);
                                       }));
    std::erase_if(impl.keeping_canvases, [&](const auto& kept) { return kept.key == key; });
    impl.keeping_canvases.push_back({ key, &element, shown, impl.transforms.back(), impl.masks,
        impl.masks_clip_painter, {}, complete, alone, impl.painting_divs });
}
} // namespace

void CanvasBase::paint(Window& window, App& app)
{
    auto& impl = window.impl();
    const bool on_ground = impl.under_ground && impl.ground_canvas == this;
    if (on_ground)
        detail::restore_ground(window);
    const std::optional<uint64_t> waited
        = impl.ground_wait ? detail::restore_waiting_ground(window, *this) : std::nullopt;
    // Its reach: its bounds and what a glow or a stroke may spill past them.
    constexpr float SPILL = 64;
    impl.note_reach(window.transform().apply(bounds).inset(-SPILL));
    if (impl.frame_area && !impl.recording) {
        // Where the frame repaints nothing a canvas could reach, its pixels stand as they are, within the
        // painter's clip.
        Bounds reach = window.transform().apply(bounds).inset(-SPILL);
        if (std::optional<Bounds> clip = impl.painter_clip())
            reach = reach.intersect(*clip);
        if (reach.size.width <= 0 || reach.size.height <= 0 || !impl.frame_shows(reach))
            return;
    }
    // The painter's state is kept around the canvas, but the painter is not asked for: a canvas that
    // starts with an opaque fill (as a stage's ground) lets the fill waiting under it be left out.
    QPainter& painter = *impl.painter;
    if (!impl.keeping_canvases.empty()) {
        Bounds reach = window.transform().apply(bounds).inset(-64);
        if (std::optional<Bounds> clip = impl.painter_clip())
            reach = reach.intersect(*clip);
        detail::note_over_kept_canvases(impl, reach); // what it paints notes itself for held grounds
    }
    impl.keep_asked.reset();
    painter.save();
    // A canvas that asked for a replay reads what it shows again.
    if (impl.replaying && std::ranges::find(impl.replayed, this) != impl.replayed.end())
        run_prepaint(bounds, window, app);
    const CanvasBase* outer = std::exchange(impl.painting_canvas, this);
    const Bounds outer_bounds = std::exchange(impl.painting_bounds, window.transform().apply(bounds));
    run_paint(bounds, window, app);
    impl.painting_canvas = outer;
    impl.painting_bounds = outer_bounds;
    impl.ground_restored = false;
    painter.restore();
    impl.clip_part = -2; // what the canvas narrowed the clip to is undone
    std::optional<detail::WindowImpl::KeepAsk> asked = std::exchange(impl.keep_asked, std::nullopt);
    if (waited && (!asked || asked->key != *waited))
        window.refresh(); // another canvas stood there: what the ground left out must show
    // A replay's keeping list goes when it ends: the last built frame's stands.
    if (asked && !impl.repainting_canvases && !impl.replaying)
        keep(impl, asked->key, asked->opaque && keeps(impl), *this, window.transform().apply(bounds));
}

class DeferredElement final : public Element {
public:
    bool paints_as_placed() const override { return true; }
    explicit DeferredElement(AnyElement child_in)
        : child(child_in)
    {
    }
    layout::NodeId request_layout(Window& window, App& app) override
    {
        // Copies: kept content (gui::kept) paints this element again in later frames, after the elements
        // above it went with their frame.
        const auto& ids = window.impl().ids;
        ancestor_copies.clear();
        for (const ElementId* id : ids)
            ancestor_copies.push_back(*id);
        ancestor_ids.clear();
        for (const ElementId& id : ancestor_copies)
            ancestor_ids.push_back(&id);
        node = child->request_layout(window, app);
        return node;
    }
    void prepaint(Point parent_origin, Window& window, App& app) override
    {
        auto& impl = window.impl();
        if (impl.in_deferred) {
            child->prepaint(parent_origin, window, app); // nested: part of the outer layer
            bounds = child->bounds;
            return;
        }
        impl.deferred.push_back({ this, parent_origin, priority, impl.deferred_order++,
            impl.transforms.back(), ancestor_ids, impl.current->dispatch.current() });
    }
    void paint(Window& window, App& app) override
    {
        if (window.impl().in_deferred)
            child->paint(window, app);
    }

    AnyElement child;
    int priority = 0;
    ArenaVector<ElementId> ancestor_copies;
    ArenaVector<const ElementId*> ancestor_ids;
};

/// A leaf in its parent's layout (world size × zoom) whose child is a separate layout root.
class ZoomedElement final : public Element {
public:
    bool paints_as_placed() const override { return true; }
    ZoomedElement(AnyElement child_in, Size world_in, float zoom_in)
        : child(child_in)
        , world(world_in)
        , zoom(std::isfinite(zoom_in) && zoom_in > 0 ? zoom_in : 1)
    {
    }
    layout::NodeId request_layout(Window& window, App& app) override
    {
        auto& tree = window.impl().tree;
        layout::NodeId child_node = child->request_layout(window, app);
        layout::Style root_style;
        root_style.size = { px(world.width), px(world.height) };
        world_root = tree.add_node(root_style, std::span<const layout::NodeId>(&child_node, 1));
        tree.compute(world_root,
            { layout::AvailableSpace::definite(world.width),
                layout::AvailableSpace::definite(world.height) });
        layout::Style style;
        style.size = { px(world.width * zoom), px(world.height * zoom) };
        style.flex_shrink = 0;
        node = tree.add_node(style);
        return node;
    }
    void prepaint(Point parent_origin, Window& window, App& app) override
    {
        place(*this, parent_origin, window);
        window.with_transform(local_transform(), [&] { child->prepaint({}, window, app); });
    }
    void paint(Window& window, App& app) override
    {
        window.with_transform(local_transform(), [&] { child->paint(window, app); });
    }

    AnyElement child;
    Size world;
    float zoom;
    layout::NodeId world_root = layout::NO_NODE;

private:
    Transform local_transform() const { return { zoom, bounds.origin }; }
};

float animation_delta(Window& window, App& app, const ElementId& key, const Animation& animation)
{
    if (app.reduced_motion())
        return 1;
    auto& impl = window.impl();
    uint64_t state_key = child_id_hash(impl.id_hashes.back(), key);
    auto& start = impl.element_state<std::optional<Instant>>(state_key);
    Instant now = app.now();
    if (!start)
        start = now;
    double duration = double(std::max<int64_t>(1, animation.duration.count()));
    double progress = double((now - *start).count()) / duration;
    if (animation.repeats) {
        progress = std::fmod(progress, 1.0);
        window.request_animation_frame();
    } else if (progress < 1) {
        window.request_animation_frame();
    }
    return animation.ease(float(std::clamp(progress, 0.0, 1.0)));
}

} // namespace detail

Svg::Svg(std::source_location location)
    : m_element(current_arena().make<detail::SvgElement>(location))
{
}
StyleData& Svg::style()
{
    return m_element->style;
}
Element* Svg::into_element() const
{
    return m_element;
}
Svg& Svg::path(SharedString asset_path)
{
    m_element->path = std::move(asset_path);
    return *this;
}
Svg& Svg::with_transformation(Transformation transformation)
{
    m_element->transformation = transformation;
    return *this;
}
Svg svg(std::source_location location)
{
    return Svg(location);
}

ImageSource ImageSource::rgba(const uint8_t* bytes, int width, int height)
{
    QImage image(bytes, width, height, width * 4, QImage::Format_RGBA8888);
    return { Kind::Rgba, {}, std::make_shared<const QImage>(image.copy()) };
}

ImageSource ImageSource::from_image(const QImage& image)
{
    return { Kind::Image, {}, std::make_shared<const QImage>(image) };
}

Img::Img(ImageSource source, std::source_location location)
    : m_element(current_arena().make<detail::ImgElement>(std::move(source), location))
{
}
StyleData& Img::style()
{
    return m_element->style;
}
Element* Img::into_element() const
{
    return m_element;
}
Img& Img::object_fit(ObjectFit fit)
{
    m_element->fit = fit;
    return *this;
}
Img img(ImageSource source, std::source_location location)
{
    return Img(std::move(source), location);
}

Deferred::Deferred(AnyElement child)
    : m_element(current_arena().make<detail::DeferredElement>(child))
{
}
Deferred& Deferred::priority(int value)
{
    m_element->priority = value;
    return *this;
}
Element* Deferred::into_element() const
{
    return m_element;
}
Deferred deferred(AnyElement child)
{
    return Deferred(child);
}

Zoomed::Zoomed(AnyElement child, Size world_size, float zoom)
    : m_element(current_arena().make<detail::ZoomedElement>(child, world_size, zoom))
{
}
Zoomed zoomed(AnyElement child, Size world_size, float zoom)
{
    return Zoomed(child, world_size, zoom);
}

float linear(float t)
{
    return t;
}
float ease_out_cubic(float t)
{
    float inverse = 1 - t;
    return 1 - inverse * inverse * inverse;
}
float ease_in_out(float t)
{
    return t < 0.5f ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2.0f) / 2;
}

} // namespace gui
