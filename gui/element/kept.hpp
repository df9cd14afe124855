// kept(): a subtree built again only when what it shows changes.
#pragma once

#include "gui/element/element.hpp"
#include "gui/element/style.hpp"

#include <cstdint>
#include <source_location>
#include <type_traits>
#include <utility>

namespace gui {

namespace detail {
struct KeptSubtree;
class KeptElement;
/// The element for `key`: the subtree kept under it when `digest` holds, else `build`'s, made in the
/// subtree's own arena.
KeptElement* make_kept(Window& window, uint64_t key, uint64_t digest, AnyElement (*build)(void*),
    void* context, std::source_location location);
StyleData& kept_style(KeptElement& element);
} // namespace detail

/// A box whose content is built once and kept while `digest` holds: a later frame with the same key and
/// digest reuses the elements `build` made, their layout at the same size, the views rendered inside,
/// and builds nothing; their prepaint and paint run again, so hit testing, hover, cursors, listeners and
/// focus are what a fresh build would make. The digest must change whenever anything the content shows
/// changes (what views inside it render included), but for the hover, press and focus state styles
/// follow. The content is laid out as the only child of this box, which takes the style given to it (its
/// layout only) and paints nothing itself.
class Kept : public Styled<Kept> {
public:
    explicit Kept(detail::KeptElement* element)
        : m_element(element)
    {
    }
    StyleData& style() { return detail::kept_style(*m_element); }
    Element* into_element() const;
    /// Its pixels are kept too (see Div::kept_layer), under its key and digest: what it paints must lie
    /// within its box.
    Kept& keep_pixels();
    /// It is built afresh too once an entity read or a view rendered as it was laid out notifies, so the
    /// digest need cover only what it shows from elsewhere.
    Kept& follow_reads();

private:
    detail::KeptElement* m_element;
};

/// F() returns what converts to AnyElement; it runs now, and only when the content is built afresh.
template <class F>
Kept kept(Window& window, uint64_t key, uint64_t digest, F&& build,
    std::source_location location = std::source_location::current())
{
    auto thunk = [](void* context) -> AnyElement {
        return AnyElement((*static_cast<std::remove_reference_t<F>*>(context))());
    };
    return Kept(detail::make_kept(window, key, digest, thunk, static_cast<void*>(&build), location));
}

namespace detail {
AnyElement over_layer_element(AnyElement child);
} // namespace detail

/// `element` inside a kept layer (Div::kept_layer) paints over the layer's pixels rather than into them,
/// as it stands each time: for what moves without a build (what reads eased values as it paints). Nothing
/// painted after it within the layer may overlap it. Outside a kept layer it paints as it would.
template <class C> AnyElement over_layer(C&& element)
{
    return detail::over_layer_element(AnyElement(std::forward<C>(element)));
}

} // namespace gui
