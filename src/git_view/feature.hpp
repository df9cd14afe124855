// What the git feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace git_view::feature {

/// The git window's kind.
void offers(registry::Registry& registry);

} // namespace git_view::feature
