// What the memory feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace memory_view::feature {

/// The memory window's kind and the canvas's memory card.
void offers(registry::Registry& registry);

} // namespace memory_view::feature
