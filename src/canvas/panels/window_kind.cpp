#include "canvas/panels/window_kind.hpp"

#include "agents/live_diff/hub.hpp"
#include "agents/rarar/lanes_hub.hpp"
#include "canvas/browser/view/kind.hpp"
#include "canvas/panels/live_agents.hpp"
#include "canvas/terminal/card/kind.hpp"

namespace canvas::panels {

void plug_own(canvas::view::cards::Cards& cards)
{
    canvas::terminal::card::plug_terminals(cards);
    canvas::browser::view::plug_browsers(cards);
}

canvas::view::ViewOptions view_options(bool standalone, const std::optional<std::filesystem::path>& data_root)
{
    canvas::view::ViewOptions options = canvas::view::CanvasView::profile_options(standalone);
    if (data_root)
        options.data_root = data_root;
    options.cards = plug_own;
    follow_agents(options, live_diff::hub::shared(), rarar::lanes_hub::shared());
    return options;
}

const window_host::Kind WINDOW_KIND = [] {
    window_host::Kind kind = canvas::window::KIND;
    kind.make_record = [](const window_host::Services& services) -> window_host::RecordHandle {
        auto record = std::static_pointer_cast<canvas::window::CanvasRuntime>(
            canvas::window::KIND.make_record(services));
        std::weak_ptr<canvas::window::CanvasRuntime> weak = record;
        record->view_options = [weak](bool standalone) {
            auto held = weak.lock();
            return view_options(standalone, held ? held->data_root : std::nullopt);
        };
        return record;
    };
    return kind;
}();

} // namespace canvas::panels
