// Element ids: a name ("chat-send"), a name and an index ("chat-message", 3), or an integer.
#pragma once

#include "gui/core/shared_string.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace gui {

// A value key built from an optional name and an optional index. Equality compares both fields, so
// "row" with no index and "row" with index 0 are different ids.
class ElementId {
public:
    // Taking the literal's array type makes it one conversion, so a literal can be passed where an
    // id is expected. Going through SharedString or std::string would need two.
    template <size_t N>
    ElementId(const char (&name)[N])
        : m_name(name)
    {
    }
    ElementId(SharedString name)
        : m_name(std::move(name))
    {
    }
    ElementId(std::string name)
        : m_name(std::move(name))
    {
    }
    ElementId(SharedString name, uint64_t index)
        : m_name(std::move(name))
        , m_index(index)
    {
    }
    // A negative integer wraps in the cast: -1 becomes the largest uint64_t.
    ElementId(int integer)
        : m_index(static_cast<uint64_t>(integer))
    {
    }
    ElementId(uint64_t integer)
        : m_index(integer)
    {
    }

    /// "chat-send", "chat-message-3" or "42".
    std::string text() const;
    const SharedString& name() const { return m_name; }
    std::optional<uint64_t> index() const { return m_index; }

    bool operator==(const ElementId&) const = default;

private:
    SharedString m_name;
    std::optional<uint64_t> m_index;
};

} // namespace gui

template <> struct std::hash<gui::ElementId> {
    size_t operator()(const gui::ElementId& id) const noexcept
    {
        // A missing index is hashed as all ones, so it shares a hash with that largest index, but
        // the two still compare unequal.
        size_t seed = std::hash<gui::SharedString>()(id.name());
        return seed
            ^ (std::hash<uint64_t>()(id.index().value_or(~uint64_t(0))) + 0x9e3779b97f4a7c15ull
                + (seed << 6));
    }
};
