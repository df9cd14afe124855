// The other elements: icons, images, canvases, deferred layers, zoomed worlds and animations.
#pragma once

#include "gui/element/div.hpp"
#include "gui/paint/primitives.hpp"

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

class QImage;

namespace gui {

namespace detail {
class SvgElement;
class ImgElement;
class DeferredElement;
} // namespace detail

/// A monochrome icon from the asset source, tinted with its text colour.
class Svg : public Styled<Svg> {
public:
    explicit Svg(std::source_location location = std::source_location::current());
    StyleData& style();
    Element* into_element() const;
    Svg& path(SharedString asset_path);
    Svg& with_transformation(Transformation transformation);

private:
    detail::SvgElement* m_element;
};
Svg svg(std::source_location location = std::source_location::current());

/// Where an image comes from: an asset path (SVG drawn in full colour, or a raster format), a file,
/// RGBA bytes, or an image already decoded.
struct ImageSource {
    enum class Kind { Asset, File, Rgba, Image } kind = Kind::Asset;
    std::string path;
    std::shared_ptr<const QImage> image;
    static ImageSource asset(std::string path) { return { Kind::Asset, std::move(path), nullptr }; }
    static ImageSource file(std::string path) { return { Kind::File, std::move(path), nullptr }; }
    static ImageSource rgba(const uint8_t* bytes, int width, int height);
    static ImageSource from_image(const QImage& image);
};

class Img : public Styled<Img> {
public:
    Img(ImageSource source, std::source_location location);
    StyleData& style();
    Element* into_element() const;
    Img& object_fit(ObjectFit fit);

private:
    detail::ImgElement* m_element;
};
Img img(ImageSource source, std::source_location location = std::source_location::current());

namespace detail {
class CanvasBase : public Element {
public:
    explicit CanvasBase(std::source_location location);
    layout::NodeId request_layout(Window& window, App& app) override;
    void prepaint(Point parent_origin, Window& window, App& app) override;
    void paint(Window& window, App& app) override;
    bool paints_as_placed() const override { return true; }
    virtual void run_prepaint(Bounds bounds, Window& window, App& app) = 0;
    virtual void run_paint(Bounds bounds, Window& window, App& app) = 0;
    StyleData style;
    std::source_location location;
};
template <class T> class CanvasElement final : public CanvasBase {
public:
    CanvasElement(UniqueFn<T(Bounds, Window&, App&)> prepaint_fn,
        UniqueFn<void(Bounds, T&, Window&, App&)> paint_fn, std::source_location location_in)
        : CanvasBase(location_in)
        , m_prepaint(std::move(prepaint_fn))
        , m_paint(std::move(paint_fn))
    {
    }
    void run_prepaint(Bounds bounds_in, Window& window, App& app) override
    {
        m_state.emplace(m_prepaint(bounds_in, window, app));
    }
    void run_paint(Bounds bounds_in, Window& window, App& app) override
    {
        if (m_state)
            m_paint(bounds_in, *m_state, window, app);
    }

private:
    UniqueFn<T(Bounds, Window&, App&)> m_prepaint;
    UniqueFn<void(Bounds, T&, Window&, App&)> m_paint;
    std::optional<T> m_state;
};
} // namespace detail

/// Custom drawing: `prepaint` runs with the canvas bounds and returns state that `paint` draws from.
class Canvas : public Styled<Canvas> {
public:
    explicit Canvas(detail::CanvasBase* element)
        : m_element(element)
    {
    }
    StyleData& style() { return m_element->style; }
    Element* into_element() const { return m_element; }

private:
    detail::CanvasBase* m_element;
};

template <class T>
Canvas canvas(UniqueFn<T(Bounds, Window&, App&)> prepaint, UniqueFn<void(Bounds, T&, Window&, App&)> paint,
    std::source_location location = std::source_location::current())
{
    return Canvas(
        current_arena().make<detail::CanvasElement<T>>(std::move(prepaint), std::move(paint), location));
}
template <class P, class D>
requires(!std::is_same_v<std::decay_t<P>, UniqueFn<void(Bounds, Window&, App&)>>) auto canvas(
    P&& prepaint, D&& paint, std::source_location location = std::source_location::current())
{
    using T = std::invoke_result_t<P&, Bounds, Window&, App&>;
    return canvas<T>(UniqueFn<T(Bounds, Window&, App&)>(std::forward<P>(prepaint)),
        UniqueFn<void(Bounds, T&, Window&, App&)>(std::forward<D>(paint)), location);
}

/// Paints after the whole tree, above it, in ascending priority (equal ones in tree order).
class Deferred {
public:
    explicit Deferred(AnyElement child);
    Deferred& priority(int value);
    Element* into_element() const;

private:
    detail::DeferredElement* m_element;
};
Deferred deferred(AnyElement child);

/// Lays `child` out at exactly `world_size` and paints it scaled by `zoom`, so text wraps at the same
/// words at any zoom. Hitboxes and event positions go through the same transform.
class Zoomed {
public:
    Zoomed(AnyElement child, Size world_size, float zoom);
    Element* into_element() const { return m_element; }

private:
    Element* m_element;
};
Zoomed zoomed(AnyElement child, Size world_size, float zoom);

using Easing = float (*)(float);
float linear(float t);
float ease_out_cubic(float t);
float ease_in_out(float t);

struct Animation {
    explicit Animation(std::chrono::nanoseconds duration_in)
        : duration(duration_in)
    {
    }
    Animation& easing(Easing function) { return ease = function, *this; }
    Animation& repeat() { return repeats = true, *this; }
    std::chrono::nanoseconds duration;
    Easing ease = linear;
    bool repeats = false;
};

namespace detail {
/// The eased progress of the animation `key` under the current element, requesting frames while it runs.
float animation_delta(Window& window, App& app, const ElementId& key, const Animation& animation);

template <class E, class F> class AnimationElement final : public ProxyElement {
public:
    AnimationElement(E element, ElementId key, Animation animation, F function)
        : m_element(std::move(element))
        , m_key(std::move(key))
        , m_animation(animation)
        , m_function(std::move(function))
    {
    }
    layout::NodeId request_layout(Window& window, App& app) override
    {
        float delta = animation_delta(window, app, m_key, m_animation);
        return lay_out(AnyElement(m_function(std::move(m_element), delta)), window, app);
    }

private:
    E m_element;
    ElementId m_key;
    Animation m_animation;
    F m_function;
};
} // namespace detail

/// `element` rebuilt each frame by F(E, float delta) -> E while the animation runs (delta 1 with
/// reduced motion). The start time is kept per id.
template <class E, class F>
AnyElement with_animation(E element, ElementId key, Animation animation, F function)
{
    return AnyElement(current_arena().make<detail::AnimationElement<E, std::decay_t<F>>>(
        std::move(element), std::move(key), animation, std::move(function)));
}

} // namespace gui
