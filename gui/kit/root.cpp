/*
 * Renders an application's view with two layers over it: prompts, shown one at a time from the
 * front of a queue, and toasts. `Root::make` records each root by window id in an app global,
 * where `Root::of` finds it, so `prompt` needs only the window to reach the queue. `prompt`
 * appends an entry whose callback completes a shared pending value, and returns the task waiting
 * on it. Button clicks and captured keys both end in `answer_prompt`, which removes the entry and
 * runs that callback.
 */
#include "gui/kit/root.hpp"

#include "gui/core/pending.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/theme.hpp"

#include <map>

namespace palette = gui::kit::palette;

namespace gui::kit {

namespace detail {
AnyElement toast_layer(Root& root, Window& window, Context<Root>& cx);
}

namespace {

struct RootRegistry {
    // Weak, so the registry does not keep the root of a closed window alive.
    std::map<uint64_t, WeakEntity<Root>> roots; // by window id
};

// Critical leaves the switch and shares the final return, which also gives a value outside the
// enum a colour.
Color level_color(PromptLevel level)
{
    switch (level) {
    case PromptLevel::Info:
        return rgb(palette::ACCENT);
    case PromptLevel::Warning:
        return rgb(palette::WARNING);
    case PromptLevel::Critical:
        break;
    }
    return rgb(palette::DANGER);
}

// Removes the prompt inside the update but calls its callback after it, so the callback is free to
// update the root again, for example to ask another question. The lookup goes by id because
// positions shift as prompts are answered. A second answer to the same prompt finds nothing and
// has no effect.
void answer_prompt(WeakEntity<Root> weak, uint64_t id, size_t choice, App& app)
{
    std::function<void(size_t, App&)> answer;
    (void)weak.update(app, [&](Root& root, Context<Root>& cx) {
        auto found = std::find_if(root.prompts.begin(), root.prompts.end(),
            [&](const Root::Prompt& prompt) { return prompt.id == id; });
        if (found == root.prompts.end())
            return;
        // Moved out before the erase, which destroys the prompt that holds it.
        answer = std::move(found->answer);
        root.prompts.erase(found);
        cx.notify();
    });
    if (answer)
        answer(choice, app);
}

// The front prompt's keys, seen before anything in the window: the prompt is modal.
void prompt_key(WeakEntity<Root> weak, const KeyDownEvent& event, App& app)
{
    const std::string key = event.keystroke.unparse();
    // Filled in during the update and acted on after it, because `answer_prompt` updates the same
    // root itself.
    std::optional<std::pair<uint64_t, size_t>> chosen;
    bool taken = false;
    (void)weak.update(app, [&](Root& root, Context<Root>& cx) {
        if (root.prompts.empty())
            return;
        Root::Prompt& prompt = root.prompts.front();
        // The count guards the modulo below and keeps moves in range. With 3 answers and the first
        // selected, left gives (0 + 3 - 1) % 3 = 2, the last; right from 2 gives 0. With no
        // answers only Escape is taken.
        const size_t count = prompt.answers.size();
        taken = true;
        // Dismissal is reported as one past the last index: with 3 answers it gives 3, the
        // `answers.size()` that callers of `prompt` test for.
        if (key == "escape")
            chosen.emplace(prompt.id, count);
        else if ((key == "enter" || key == "space") && prompt.selected < count)
            chosen.emplace(prompt.id, prompt.selected);
        else if (count > 0 && (key == "tab" || key == "right"))
            prompt.selected = (prompt.selected + 1) % count;
        else if (count > 0 && (key == "shift-tab" || key == "left"))
            prompt.selected = (prompt.selected + count - 1) % count;
        else
            taken = false;
        if (taken)
            cx.notify();
    });
    if (!taken)
        return;
    // Reached only for keys the prompt used; the others returned above and carry on to the window.
    app.stop_propagation();
    if (chosen)
        answer_prompt(weak, chosen->first, chosen->second, app);
}

// Needs at least one queued prompt, since it reads the front one unchecked; `render` tests for
// that before calling.
AnyElement prompt_layer(Root& root, const Theme& theme, Context<Root>& cx)
{
    const Root::Prompt& prompt = root.prompts.front();
    WeakEntity<Root> weak = cx.weak_entity();
    // Long answers keep to one line each; the row wraps instead.
    Div buttons = div().flex_row().flex_wrap().justify_end().gap(px(8));
    for (size_t index = 0; index < prompt.answers.size(); ++index) {
        // The first answer gets the accent colours by position. The keyboard selection is separate
        // and shows only as a border colour, so it can move while the primary button keeps its
        // look.
        bool primary = index == 0;
        buttons.child(
            div()
                .id(ElementId("prompt-answer", index))
                .role(Role::Button)
                .aria_label(prompt.answers[index])
                .h(px(28))
                .p_x(px(12))
                .flex()
                .items_center()
                .rounded(px(6))
                .border_1()
                .border_color(primary ? theme.accent : theme.border)
                .bg(primary ? theme.accent : theme.popover)
                .text_color(primary ? rgb(palette::BACKGROUND) : theme.foreground)
                .text_size(px(13))
                .whitespace_nowrap()
                .flex_none()
                .cursor_pointer()
                .hover([&](Style& style) { style.opacity(0.85f); })
                .when(index == prompt.selected, [&](Div d) { return d.border_color(theme.foreground); })
                .child(prompt.answers[index])
                .on_click([weak, id = prompt.id, index](const ClickEvent&, Window&, App& app) {
                    // Carries the prompt's id, so a late click on a prompt already answered does
                    // not answer the next one in the queue.
                    answer_prompt(weak, id, index, app);
                }));
    }
    // The prompt's id is part of the element id, so the next prompt counts as a different element
    // instead of taking over this one's state.
    Div box
        = popover_surface(theme, px(12))
              .id(ElementId("prompt", prompt.id))
              .role(prompt.level == PromptLevel::Info ? Role::Dialog : Role::AlertDialog)
              .aria_label(prompt.title)
              .w(px(400))
              .max_w(percent(90))
              .flex_col()
              .gap(px(12))
              .p(px(20))
              .occlude()
              .child(
                  div()
                      .flex_row()
                      .items_center()
                      .gap(px(8))
                      .child(div().flex_none().size(px(8)).rounded_full().bg(level_color(prompt.level)))
                      .child(div().text_size(px(16)).font_weight(FontWeight::SEMIBOLD).child(prompt.title)));
    if (!prompt.detail.empty())
        box.child(div().text_size(px(14)).text_color(theme.muted).child(prompt.detail));
    box.child(buttons);
    // The scrim takes every press and wheel, so nothing under a prompt reacts while it waits.
    return deferred(
        div()
            .id("prompt-layer")
            .absolute()
            .inset_0()
            .bg(rgba(palette::SHADOW_DEEP))
            .occlude()
            .flex()
            .items_center()
            .justify_center()
            .on_any_mouse_down([](const MouseDownEvent&, Window&, App& app) { app.stop_propagation(); })
            .on_scroll_wheel([](const ScrollWheelEvent&, Window&, App& app) { app.stop_propagation(); })
            .child(box))
        .priority(200);
}

} // namespace

Entity<Root> Root::make(Window& window, App& app, std::function<AnyElement(Window&, App&)> content)
{
    Entity<Root> root = app.new_entity<Root>([&](Context<Root>&) {
        Root value;
        value.m_content = std::move(content);
        return value;
    });
    if (!app.has_global<RootRegistry>())
        app.set_global(RootRegistry {});
    // Assignment replaces an earlier entry, so a window given a second root is from then on found
    // with the newer one.
    app.global<RootRegistry>().roots[window.id().value] = root.downgrade();
    return root;
}

std::optional<Entity<Root>> Root::of(Window& window, App& app)
{
    if (!app.has_global<RootRegistry>())
        return std::nullopt;
    auto& roots = app.global<RootRegistry>().roots;
    auto found = roots.find(window.id().value);
    if (found == roots.end())
        return std::nullopt;
    auto root = found->second.upgrade();
    // The entry has outlived its root: it is removed here, and the empty result tells the caller
    // there is no root.
    if (!root)
        roots.erase(found);
    return root;
}

void Root::set_background(std::optional<Color> background)
{
    // Only stores the colour, which appears when the root next renders.
    m_background = background;
}

AnyElement Root::render(Window& window, Context<Root>& cx)
{
    const Theme& current = theme(cx);
    Div root = div()
                   .id("root")
                   .size_full()
                   .relative()
                   .bg(m_background.value_or(current.background))
                   .text_color(current.foreground)
                   .font_family(current.ui_font.family)
                   .child(m_content(window, cx));
    if (!prompts.empty()) {
        // Installed only while a prompt waits, so at other times keys reach the view without
        // passing through `prompt_key`.
        root.capture_key_down([weak = cx.weak_entity()](const KeyDownEvent& event, Window&, App& app) {
            prompt_key(weak, event, app);
        });
        // The layer is deferred at priority 200, over the default of 100 that `context_menu_at`
        // uses, so a prompt also covers an open context menu.
        root.child(prompt_layer(*this, current, cx));
    }
    if (!toasts.empty())
        root.child(detail::toast_layer(*this, window, cx));
    return root;
}

Task<size_t> prompt(Window& window, App& app, PromptLevel level, SharedString title, SharedString detail,
    std::vector<SharedString> answers)
{
    // Shared between the returned task and the prompt's callback, as either may be the last to
    // need it.
    auto pending = std::make_shared<gui::detail::Pending<size_t>>();
    auto root = Root::of(window, app);
    if (!root) {
        // Without a root nobody could answer, so the value is set before waiting. For 2 answers
        // the task gives 2, which is not a valid index; callers must check before indexing with
        // it.
        pending->value = answers.size();
        return gui::detail::await_pending(std::move(pending));
    }
    root->update(app, [&](Root& value, Context<Root>& cx) {
        // Appended at the back, so it waits until earlier prompts are answered. Ids start at 1 and
        // increase, which keeps a late answer from matching a newer prompt. The final 0 selects
        // the first answer.
        value.prompts.push_back({ ++value.next_id, level, std::move(title), std::move(detail),
            std::move(answers),
            [pending](size_t choice, App& later) { gui::detail::complete_pending(*pending, choice, later); },
            0 });
        cx.notify();
    });
    return gui::detail::await_pending(std::move(pending));
}

} // namespace gui::kit
