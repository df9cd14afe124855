// Identities of nodes and groups: plain numbers in types of their own, so they cannot be mixed up.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace orvilan_canvas_core::scene {

/// The identity of a node, unique within its scene; nodes refer to each other only through ids.
struct NodeId {
    uint64_t value = 0;
    auto operator<=>(const NodeId&) const = default;
};

/// The identity of a group: the set of nodes carrying the same id. Drawn from the scene's id counter.
struct GroupId {
    uint64_t value = 0;
    auto operator<=>(const GroupId&) const = default;
};

} // namespace orvilan_canvas_core::scene

template <> struct std::hash<orvilan_canvas_core::scene::NodeId> {
    size_t operator()(orvilan_canvas_core::scene::NodeId id) const noexcept
    {
        return std::hash<uint64_t> {}(id.value);
    }
};
