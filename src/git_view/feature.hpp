// What the git feature offers the application.
#pragma once

namespace registry {
class Registry;
}

namespace git_view::feature {

/// The git window's kind, the git card ("git"), which the brain window hosts in its HUD, and the
/// canvas's git card.
void offers(registry::Registry& registry);

} // namespace git_view::feature
