// The element tree built each frame: the element interface, type-erased children and text leaves.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/arena.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/layout/tree.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/text/text_style.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

class Window;

/// One node of a frame's tree, made in the frame arena. Phases run in order: `request_layout` returns
/// the layout node, `prepaint` gets the parent's origin (in the current transform's coordinates) and
/// places hitboxes, `paint` draws and registers listeners.
class Element {
public:
    virtual ~Element() = default;
    virtual layout::NodeId request_layout(Window& window, App& app) = 0;
    virtual void prepaint(Point parent_origin, Window& window, App& app) = 0;
    virtual void paint(Window& window, App& app) = 0;
    /// Whether it paints what it holds where their prepaint placed them and as opaque as it knew: only
    /// then are their promises to paint opaquely (Window::cover, opaque boxes) taken. An element that
    /// fades or moves what it holds as it paints keeps false.
    virtual bool paints_as_placed() const { return false; }

    layout::NodeId node = layout::NO_NODE;
    Bounds bounds; // after prepaint, in the current transform's coordinates
    /// Within a div: all that its paint in the last built frame could reach (window coordinates), unless
    /// something in it moves or shows what it holds by its own means as it paints. A replay whose area
    /// this misses leaves it out.
    std::optional<Bounds> paint_reach;
    bool holds_wrap = false; // a WrapElement lies within it, as the last prepaint found
};

/// Any element by pointer into the frame arena; cheap to copy.
class AnyElement {
public:
    AnyElement();
    AnyElement(std::nullopt_t)
        : AnyElement()
    {
    }
    explicit AnyElement(Element* element)
        : m_element(element)
    {
    }
    AnyElement(SharedString text);
    template <size_t N>
    AnyElement(const char (&literal)[N])
        : AnyElement(SharedString(literal))
    {
    }
    AnyElement(std::string text)
        : AnyElement(SharedString(std::move(text)))
    {
    }
    AnyElement(std::string_view text)
        : AnyElement(SharedString(text))
    {
    }
    template <class E>
    requires requires(const E& e)
    {
        {
            e.into_element()
            } -> std::convertible_to<Element*>;
    }
    AnyElement(const E& element)
        : m_element(element.into_element())
    {
    }
    template <class V> AnyElement(const Entity<V>& view);
    template <class E>
    requires std::is_constructible_v<AnyElement, const E&> AnyElement(const std::optional<E>& element)
        : AnyElement(element ? AnyElement(*element) : AnyElement())
    {
    }

    Element* get() const { return m_element; }
    Element* operator->() const { return m_element; }

private:
    Element* m_element;
};

AnyElement empty();

/// A text leaf that reads `text` as it is laid out and again each time it paints, a repaint of the last
/// built frame included: a view whose text alone changed repaints its area without building. The box
/// stays what the layout gave it, so the text must fit the same box (a stretched or truncated line).
AnyElement live_text(std::shared_ptr<const SharedString> text);

/// A text with highlight runs over UTF-8 byte ranges.
class StyledText {
public:
    StyledText(SharedString text, std::span<const HighlightRun> runs);
    Element* into_element() const { return m_element; }
    const SharedString& text() const { return m_text; }
    std::span<const HighlightRun> runs() const { return m_runs; } // in the frame arena

private:
    Element* m_element;
    SharedString m_text;
    std::span<const HighlightRun> m_runs;
};
StyledText styled_text(SharedString text, std::vector<HighlightRun> runs);

/// An element around one child that lays it out and prepaints it as its own, and paints it its own way.
class WrapElement : public Element {
public:
    explicit WrapElement(AnyElement child)
        : m_child(child)
    {
    }
    layout::NodeId request_layout(Window& window, App& app) override
    {
        node = m_child->request_layout(window, app);
        return node;
    }
    void prepaint(Point parent_origin, Window& window, App& app) override;

protected:
    Element& child() { return *m_child.get(); }

private:
    AnyElement m_child;
};

namespace detail {
void record_rendered_entity(Window& window, EntityId id);
/// Prepaints `child`, taking no promise to paint opaquely from within it unless it paints as placed.
void prepaint_child(Element& child, Point parent_origin, Window& window, App& app);

/// An element that makes its one child when layout asks for it, then hands every phase to it.
class ProxyElement : public Element {
public:
    void prepaint(Point parent_origin, Window& window, App& app) override
    {
        prepaint_child(*m_child.get(), parent_origin, window, app);
        bounds = m_child->bounds;
    }
    bool paints_as_placed() const override { return true; }
    void paint(Window& window, App& app) override { m_child->paint(window, app); }

protected:
    layout::NodeId lay_out(AnyElement child, Window& window, App& app)
    {
        m_child = child;
        node = m_child->request_layout(window, app);
        return node;
    }

private:
    AnyElement m_child;
};

/// Renders a view in place: its tree becomes this element's only child.
template <class V> class ViewElement final : public ProxyElement {
public:
    explicit ViewElement(Entity<V> view)
        : m_view(std::move(view))
    {
    }
    layout::NodeId request_layout(Window& window, App& app) override
    {
        record_rendered_entity(window, m_view.entity_id());
        return lay_out(m_view.update(app, [&](V& view, Context<V>& cx) { return view.render(window, cx); }),
            window, app);
    }

private:
    Entity<V> m_view;
};
} // namespace detail

template <class V>
AnyElement::AnyElement(const Entity<V>& view)
    : m_element(current_arena().make<detail::ViewElement<V>>(view))
{
}

} // namespace gui
