/*
 * Fits the git card's model to the panel interface, as a column of the card's own elements or as a
 * single row. `tick` is the one place the model changes; `element` and `line` draw what the last
 * tick left, so before the first tick the title is empty.
 */
#include "git_view/card/git_panel.hpp"

#include "git_view/card/git_card.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"

#include <optional>
#include <utility>

namespace rarar::git_card {

namespace {

namespace palette = gui::kit::palette;
using gui::px;
using gui::rgb;

class HostedGit final : public registry::Panel {
public:
    // The lease is on the same shared hub that the model's `refresh(now)` pumps.
    HostedGit()
        : m_lease(git_view::hub::shared().lease())
    {
    }

    gui::AnyElement element(gui::Window&, gui::App&) override
    {
        gui::Div column = gui::div().id("brain-hud-git-facts").flex().flex_col().gap(px(4));
        // The elements are moved out of the temporary vector, which lives until the loop ends.
        for (gui::AnyElement& part : facts(m_model))
            column.child(std::move(part));
        return column;
    }

    gui::AnyElement line(gui::Window&, gui::App&, float width) override
    {
        gui::Div row = gui::div()
                           .id("brain-hud-git-line")
                           .flex_1()
                           .min_w_0()
                           .flex()
                           .flex_row()
                           .items_center()
                           .gap(px(8))
                           .child(gui::div()
                                      .flex_1()
                                      .min_w_0()
                                      .truncate()
                                      .text_xs()
                                      .text_color(rgb(palette::TEXT))
                                      .child(m_model.title));
        // The state may take at most 40 percent of the width, 120 px of 300, and does not shrink,
        // so a long title gives way first.
        if (m_model.state)
            row.child(fact(m_model.state->text, palette::WARNING).flex_none().max_w(px(0.4f * width)));
        return row;
    }

    bool tick(gui::App& app) override { return m_model.refresh(app.now()); }

private:
    GitCardModel m_model;
    git_view::hub::Lease m_lease;
};

} // namespace

std::unique_ptr<registry::Panel> make_hosted(gui::App&, registry::PanelHost)
{
    return std::make_unique<HostedGit>();
}

} // namespace rarar::git_card
