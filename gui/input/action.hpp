// Actions: data-less structs named like "orvilan_desktop::Quit" that key bindings and menus dispatch.
#pragma once

#include <string_view>
#include <type_traits>

namespace gui {

/// `struct Quit : gui::Action<Quit> { static constexpr std::string_view NAME = "orvilan_desktop::Quit"; };`
template <class A> struct Action {
};

namespace detail {
struct ActionType {
    std::string_view name;
};
template <class A> const ActionType* action_type()
{
    static const ActionType type { A::NAME };
    return &type;
}
} // namespace detail

/// Any action, by its type; two are equal when they are of the same type.
class AnyAction {
public:
    template <class A> static AnyAction of() { return AnyAction(detail::action_type<A>()); }
    template <class A>
    requires std::is_base_of_v<Action<A>, A> AnyAction(const A&)
        : m_type(detail::action_type<A>())
    {
    }
    std::string_view name() const { return m_type->name; }
    template <class A> bool is() const { return m_type == detail::action_type<A>(); }
    const detail::ActionType* type() const { return m_type; }
    bool operator==(const AnyAction&) const = default;

private:
    explicit AnyAction(const detail::ActionType* type)
        : m_type(type)
    {
    }
    const detail::ActionType* m_type;
};

/// Bound in a context, it masks the shallower bindings of its keystroke there and triggers nothing.
struct NoAction : Action<NoAction> {
    static constexpr std::string_view NAME = "gui::NoAction";
};

} // namespace gui
