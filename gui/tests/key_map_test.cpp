// The main window's key map and input routing, on a test view with the same key contexts ("ORVILAN",
// "ORVILAN_TITLEBAR", "CHAT", "ORVILAN_INSPECTOR", plus the canvas's and the terminal's): one table of
// key sequences and the effects they must have.
#include "gui/kit/input.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace app {
// Makes a type per action so that handlers can be chosen by type, while the name is built from the
// same token: Visual gets "orvilan_desktop::Visual". The macro is undefined after the list and
// does not reach the rest of the file.
#define ORVILAN_ACTION(Name)                                                                                 \
    struct Name : gui::Action<Name> {                                                                        \
        static constexpr std::string_view NAME = "orvilan_desktop::" #Name;                                  \
    };
ORVILAN_ACTION(Visual)
ORVILAN_ACTION(Auditory)
ORVILAN_ACTION(Language)
ORVILAN_ACTION(Attention)
ORVILAN_ACTION(Global)
ORVILAN_ACTION(Retrigger)
ORVILAN_ACTION(TogglePause)
ORVILAN_ACTION(ClearActivity)
ORVILAN_ACTION(ResetCamera)
ORVILAN_ACTION(CycleStageModel)
ORVILAN_ACTION(CycleStageModelBack)
ORVILAN_ACTION(ResetSimulation)
ORVILAN_ACTION(FocusNext)
ORVILAN_ACTION(FocusPrevious)
ORVILAN_ACTION(SelectPrevious)
ORVILAN_ACTION(SelectNext)
ORVILAN_ACTION(Quit)
ORVILAN_ACTION(ToggleInspector)
ORVILAN_ACTION(ToggleRuntimeLog)
ORVILAN_ACTION(ToggleLiveDiff)
ORVILAN_ACTION(ToggleBrain)
ORVILAN_ACTION(ToggleGit)
ORVILAN_ACTION(TogglePlan)
ORVILAN_ACTION(ToggleMemory)
ORVILAN_ACTION(ToggleCanvas)
ORVILAN_ACTION(ExitInspector)
ORVILAN_ACTION(CopyInspector)
ORVILAN_ACTION(MoveInspector)
ORVILAN_ACTION(ToggleInspectorPin)
#undef ORVILAN_ACTION
} // namespace app

namespace {

using namespace gui;
using Log = std::shared_ptr<std::vector<std::string>>;

// Holds where ORVILAN encloses the focus and neither the chat nor the title bar does. That is why
// "1" does nothing from the search field and is typed as text in the composer.
constexpr std::string_view STAGE = "ORVILAN && !CHAT && !ORVILAN_TITLEBAR";

/// The key map, in its two batches; the second only outside a measurement run.
void install_key_map(App& cx, bool measurement)
{
    using K = KeyBinding;
    // Tab, Shift-Tab and the quit keys carry no context, so they match wherever the focus is and
    // the handler nearest to it decides what they do. The others are bare letters, digits and
    // arrows for the most part, which need STAGE to keep out of the chat and the title bar.
    auto always = cx.bind_keys({
        K::make<app::Visual>("1", STAGE),
        K::make<app::Auditory>("2", STAGE),
        K::make<app::Language>("3", STAGE),
        K::make<app::Attention>("4", STAGE),
        K::make<app::Global>("5", STAGE),
        K::make<app::Retrigger>("enter", STAGE),
        K::make<app::TogglePause>("space", STAGE),
        K::make<app::ClearActivity>("escape", STAGE),
        K::make<app::ResetCamera>("r", STAGE),
        K::make<app::CycleStageModel>("m", STAGE),
        K::make<app::CycleStageModelBack>("shift-m", STAGE),
        K::make<app::ResetSimulation>("cmd-r", STAGE),
        K::make<app::FocusNext>("tab"),
        K::make<app::FocusPrevious>("shift-tab"),
        K::make<app::SelectPrevious>("left", STAGE),
        K::make<app::SelectPrevious>("up", STAGE),
        K::make<app::SelectNext>("right", STAGE),
        K::make<app::SelectNext>("down", STAGE),
        K::make<app::Quit>("cmd-q"),
        K::make<app::Quit>("ctrl-q"),
        K::make<app::Quit>("alt-f4"),
    });
    // A fatal assertion returns from the enclosing function, which therefore has to be void. That
    // is one reason the bindings are installed here and not in the constructor of the rig.
    ASSERT_TRUE(always) << always.error().text();
    if (measurement)
        return;
    // Escape is now bound twice, to ClearActivity under STAGE and to ExitInspector under the
    // inspector's context. The two contexts sit in different windows, so one press cannot match
    // both.
    auto windows = cx.bind_keys({
        K::make<app::ToggleInspector>("cmd-shift-e"),
        K::make<app::ToggleRuntimeLog>("cmd-shift-l"),
        K::make<app::ToggleLiveDiff>("cmd-shift-d"),
        K::make<app::ToggleBrain>("cmd-shift-b"),
        K::make<app::ToggleGit>("cmd-shift-g"),
        K::make<app::TogglePlan>("cmd-shift-p"),
        K::make<app::ToggleMemory>("cmd-shift-m"),
        K::make<app::ToggleCanvas>("cmd-shift-k"),
        K::make<app::ExitInspector>("escape", "ORVILAN_INSPECTOR"),
        K::make<app::CopyInspector>("cmd-c", "ORVILAN_INSPECTOR"),
    });
    ASSERT_TRUE(windows) << windows.error().text();
    // The terminal card's mask: these keys reach it as plain keys.
    ASSERT_TRUE(cx.bind_keys(
        { K::no_action("tab", "ORVILAN_TERMINAL"), K::no_action("escape", "ORVILAN_TERMINAL") }));
}

// The order matters: the numeric value is also the index of the mode's button and of its entry in
// MODE_NAMES. Moving to button 4, for instance, selects Canvas through a plain cast.
enum class Mode { Dashboard, Virality, Brain, Chat, Canvas };
// The two passing states matter to the settings shortcut, which treats Closing like Closed and
// opens the modal again. Escape makes no such difference and closes from any state but Closed.
enum class Settings { Closed, Opening, Open, Closing };
constexpr const char* MODE_NAMES[] = { "Dashboard", "Virality", "Brain", "Chat", "Canvas" };

std::string fixed2(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", double(value));
    return text;
}

/// The main window's state as far as its keys and pointer guards reach, every effect logged.
struct Desk : Render<Desk> {
    Log log;
    bool measurement = false;
    // The one key a measurement run lets through to the bindings. While it is empty, every key
    // that reaches the end of the router is reported as unexpected.
    std::optional<Keystroke> scripted;
    Mode mode = Mode::Brain;
    // Where ToggleCanvas goes back to. It is written on entering the canvas from another mode and
    // left alone otherwise.
    Mode mode_before_canvas = Mode::Brain;
    int selected = 0;
    // Runs from 0 to 7, further than the selection does: 0 to 4 are the presets, 5 resets the
    // simulation, 6 resets the camera and 7 opens or closes the picker. Enter acts on this value,
    // not on the selected preset.
    int highlighted = 0;
    int stage_brain = 0; // Classic, then the seven atlas models
    std::string status = "READY";
    bool picker_open = false;
    bool tour = false;
    bool tooltip = false;
    Settings settings = Settings::Closed;
    bool attention = false;
    int attention_index = 0;
    int attention_count = 3;
    bool palette = false;
    bool emoji_picker = false;
    bool auto_scroll = false;
    int view = 0;
    float yaw = 0, pitch = 0;
    bool orbiting = false;
    // The pointer position at the last press or handled drag move, from which the next move's
    // distance is measured.
    Point last_pointer;

    // Handles by the names the test cases use, such as "stage" or "view 5". Lookups go through
    // at(), which throws on a misspelt name instead of quietly adding an empty handle.
    std::map<std::string, FocusHandle> focus;
    std::optional<Entity<kit::InputState>> palette_input;
    std::optional<Entity<kit::InputState>> composer;
    std::vector<Subscription> subscriptions;

    Desk(Window& window, Context<Desk>& cx, Log log_in, bool measurement_in)
        : log(std::move(log_in))
        , measurement(measurement_in)
    {
        // The handles are made once here and merely looked up in render. Making them during a
        // render would give the elements new identities on each frame, and the focus could not
        // stay where it was.
        for (std::string name : { "root", "stage", "search", "attention", "canvas", "terminal" })
            focus.emplace(name, cx.focus_handle());
        for (int index = 0; index < 5; ++index)
            focus.emplace("mode " + std::to_string(index), cx.focus_handle());
        for (int index = 0; index < 6; ++index)
            focus.emplace("view " + std::to_string(index), cx.focus_handle());
        palette_input = cx.new_entity<kit::InputState>([&](Context<kit::InputState>& input_cx) {
            return kit::InputState::single_line(window, input_cx);
        });
        composer = cx.new_entity<kit::InputState>([&](Context<kit::InputState>& input_cx) {
            return kit::InputState::multi_line(window, input_cx).submit_on_enter(true);
        });
        // Each change logs the whole text and not just the new character, so typing 1 and then a
        // space gives "composer 1" followed by "composer 1 " with its trailing blank.
        for (auto [input, name] :
            { std::pair { *palette_input, "palette" }, std::pair { *composer, "composer" } })
            subscriptions.push_back(cx.subscribe<kit::InputEvent>(input,
                [name](Desk& self, Entity<kit::InputState> from, const kit::InputEvent& event,
                    Context<Desk>& ecx) {
                    if (event.kind == kit::InputEvent::Kind::Change)
                        self.note(std::string(name) + " " + from.read(ecx).text());
                }));
        // The tour layer sees every keystroke first.
        subscriptions.push_back(cx.intercept_keystrokes(
            [weak = cx.weak_entity()](const KeystrokeEvent& event, Window&, App& app) {
                (void)weak.update(app, [&](Desk& self, Context<Desk>& dcx) {
                    // With no tour running the keystroke goes on untouched. Otherwise it is
                    // stopped below whatever it is, and Escape also ends the tour, so one Escape
                    // cannot end the tour and close the settings as well.
                    if (!self.tour)
                        return;
                    if (event.keystroke.key == "escape") {
                        self.tour = false;
                        self.note("tour ended");
                    }
                    dcx.stop_propagation();
                });
            }));
    }

    void note(std::string text) { log->push_back(std::move(text)); }
    bool unexpected(const std::string& label)
    {
        // Both the test and the report: outside a measurement it returns false and logs nothing,
        // so callers carry on. During one it logs, for example, "unexpected control:quit" and
        // returns true, which tells the caller to give up the action.
        if (measurement)
            note("unexpected " + label);
        return measurement;
    }

    // Key map handlers.
    void trigger(int preset, Window& window)
    {
        // Besides selecting the preset this makes the activity pausable, by setting the status to
        // ACTIVE, and moves the focus to the stage. The highlight stays where it was, so a later
        // Enter may act on another control.
        note("trigger " + std::to_string(preset));
        selected = preset;
        status = "ACTIVE";
        focus.at("stage").focus(window);
    }
    void select_step(int step)
    {
        if (unexpected(step > 0 ? "control:select_next" : "control:select_previous"))
            return;
        // Adding 5 before the remainder keeps the sum from going negative: from 0 a step of -1
        // gives 4, and from 4 a step of 1 gives 0. The highlight is then pulled along, which also
        // takes it off the controls beyond the presets.
        selected = (selected + step + 5) % 5;
        highlighted = selected;
        note("select " + std::to_string(selected));
    }
    void reset_camera()
    {
        note("camera reset to native default");
        note("camera 36 20 -10 3 1");
    }
    void retrigger(Window& window)
    {
        // Values up to 4 are presets and trigger just as their number keys do. The tests that
        // follow take 5 and 6, which leaves 7 for the picker at the end.
        if (highlighted <= 4)
            return trigger(highlighted, window);
        if (highlighted == 5)
            return note("reset simulation");
        if (highlighted == 6)
            return reset_camera();
        picker_open = !picker_open;
        note(picker_open ? "picker opened" : "picker closed");
    }
    void toggle_pause()
    {
        // READY and IDLE match neither branch, so Space sends nothing until something has been
        // triggered. There is no measurement check here, which lets a scripted Space through to
        // "send pause".
        if (status == "ACTIVE") {
            status = "PAUSED";
            note("send pause");
        } else if (status == "PAUSED") {
            status = "ACTIVE";
            note("send resume");
        }
    }
    void clear_activity()
    {
        // The picker comes first and uses up the key, leaving the status as it was. With the
        // picker open and the status ACTIVE it takes a second Escape to reach IDLE.
        if (picker_open) {
            picker_open = false;
            return note("picker closed");
        }
        if (unexpected("control:clear_activity"))
            return;
        status = "IDLE";
        note("status IDLE");
    }
    void focus_step(int step, Window& window, App& cx)
    {
        if (unexpected(step > 0 ? "control:focus_next" : "control:focus_previous"))
            return;
        if (mode == Mode::Canvas) {
            // This covers elements inside the canvas too. Propagating marks the action as not
            // handled, so the key goes on to the canvas's own key listener; simply returning would
            // swallow the Tab here.
            if (focus.at("canvas").contains_focused(window, cx))
                return cx.propagate(); // the canvas takes Tab itself
            return step > 0 ? window.focus_next() : window.focus_prev();
        }
        if (mode == Mode::Chat)
            return step > 0 ? window.focus_next() : window.focus_prev();
        // Outside the canvas and the chat, Tab moves a highlight over eight controls and leaves
        // the real focus alone. Adding 8 keeps a backward step from 0 in range, giving 7. The
        // selection follows on the presets alone: going from 4 to 5 keeps preset 4, and wrapping
        // from 7 to 0 selects preset 0.
        highlighted = (highlighted + step + 8) % 8;
        if (highlighted <= 4)
            selected = highlighted;
        note("highlight " + std::to_string(highlighted) + " preset " + std::to_string(selected));
    }
    void cycle_stage(int step)
    {
        if (unexpected(step > 0 ? "control:cycle_stage_model" : "control:cycle_stage_model_back"))
            return;
        // Eight values, wrapped the same way as the highlight: back from 0 gives 7, the last atlas
        // model, and forward from 7 gives 0.
        stage_brain = (stage_brain + step + 8) % 8;
        note("stage brain " + std::to_string(stage_brain));
    }
    void set_mode(Mode next)
    {
        // Remembered only on the way in. If asking for the canvas while already there overwrote
        // it, the stored mode would become Canvas and the toggle could no longer lead out.
        if (next == Mode::Canvas && mode != Mode::Canvas)
            mode_before_canvas = mode;
        mode = next;
        note(std::string("mode ") + MODE_NAMES[int(mode)]);
    }

    // The capture-phase router of the root element.
    void capture_key_down(const KeyDownEvent& event, Window& window, Context<Desk>& cx)
    {
        const Keystroke& key = event.keystroke;
        const Modifiers& held = key.modifiers;
        // Escape counts here only with no modifier held. A combination such as Shift-Escape closes
        // none of the layers below and goes on to whatever is bound or listening.
        bool plain = !held.control && !held.alt && !held.shift && !held.platform;
        bool escape = plain && key.key == "escape";
        // Both calls are made so that a key the router has used neither travels on to the elements
        // nor triggers its default effect, such as a character typed into a focused input.
        auto consume = [&] {
            window.prevent_default();
            cx.stop_propagation();
        };
        // The layers are tried from the top down, and a branch that closes one returns at once, so
        // a press closes the tooltip before it can touch the settings. Since this runs in the
        // capture phase, it comes ahead of the elements' own key listeners.
        if (!measurement && escape && tooltip) {
            tooltip = false;
            note("tooltip dismissed");
            return consume();
        }
        if (!measurement && escape && settings != Settings::Closed) {
            settings = Settings::Closed;
            note("settings closed");
            return consume();
        }
        // Both flags are cleared together, though the log names the attention list when both were
        // set. The focus goes back to the stage because the palette's input leaves the tree on the
        // next draw and could not keep it.
        if (!measurement && escape && (attention || palette)) {
            note(attention ? "attention closed" : "palette closed");
            attention = palette = false;
            focus.at("stage").focus(window);
            return consume();
        }
        // True for the terminal inside the canvas as well. It holds back just the palette
        // shortcut, which then reaches the canvas as a key; the settings shortcut below ignores
        // it.
        bool canvas_focused = mode == Mode::Canvas && focus.at("canvas").contains_focused(window, cx);
        // Ctrl and Cmd are taken as the same key. Shift rules the shortcut out, which leaves
        // Cmd-Shift-K to the binding that toggles the canvas.
        bool primary = (held.control || held.platform) && !held.shift && !held.alt;
        if (!measurement && primary && key.key.size() == 1) {
            if (key.key == "k" && !canvas_focused) {
                palette = !palette;
                note(palette ? "palette opened" : "palette closed");
                (palette ? palette_input->read(cx).focus_handle() : focus.at("stage")).focus(window);
                return consume();
            }
            if (key.key == ",") {
                // A modal that is still closing counts as closed, so the shortcut turns it round
                // and logs "settings opened". While opening or open, it starts closing.
                bool opens = settings == Settings::Closed || settings == Settings::Closing;
                settings = opens ? Settings::Opening : Settings::Closing;
                note(opens ? "settings opened" : "settings closed");
                return consume();
            }
        }
        // The count check keeps the last index at 0 or more, which the limits below need. The list
        // must hold the focus itself; having it open is not enough.
        if (!measurement && attention && focus.at("attention").is_focused(window) && attention_count > 0) {
            int last = attention_count - 1;
            int before = attention_index;
            if (key.key == "up")
                attention_index = std::max(0, attention_index - 1);
            else if (key.key == "down")
                attention_index = std::min(attention_index + 1, last);
            else if (key.key == "home")
                attention_index = 0;
            else if (key.key == "end")
                attention_index = last;
            // The keys are named again because at either end the index does not change and the key
            // must still be used up. Up at index 0 logs "attention 0" and stops here, where it
            // would otherwise move the preset selection through the stage's arrow binding.
            if (attention_index != before || key.key == "up" || key.key == "down" || key.key == "home"
                || key.key == "end") {
                note("attention " + std::to_string(attention_index));
                return consume();
            }
        }
        // The exchange is reached for a plain Escape alone, so other keys leave the scrolling on.
        // It clears the flag and reports whether it had been set in one step.
        bool stopped_scroll = escape && std::exchange(auto_scroll, false);
        if (stopped_scroll)
            note("auto-scroll stopped");
        if (!measurement && escape && emoji_picker) {
            emoji_picker = false;
            note("emoji picker closed");
            return consume();
        }
        // Placed after the emoji picker, so one Escape can both stop the scrolling and close that
        // picker. If it only stopped the scrolling it is still used up here and does not reach the
        // composer.
        if (stopped_scroll)
            return consume();
        if (!measurement)
            return;
        // An exact match, modifiers included. The key then travels on normally and its handler may
        // still refuse it, as Quit does.
        if (scripted && key == *scripted)
            return; // the bindings see it
        note("unexpected keyboard " + key.unparse());
        cx.stop_propagation();
    }

    void mode_key_down(int index, const KeyDownEvent& event, Window& window, Context<Desk>& cx)
    {
        const Modifiers& held = event.keystroke.modifiers;
        // Shift is refused here, unlike on the view buttons, so Shift-Right leaves the modes
        // alone.
        if (measurement || held.control || held.alt || held.shift || held.platform)
            return;
        const std::string& key = event.keystroke.key;
        // Starts as the button's own index, which is what Space and Enter keep. The arrows stop at
        // the ends instead of wrapping: Left on button 0 stays at 0.
        int target = index;
        if (key == "home")
            target = 0;
        else if (key == "end")
            target = 4;
        else if (key == "left" || key == "up")
            target = std::max(0, index - 1);
        else if (key == "right" || key == "down")
            target = std::min(4, index + 1);
        else if (key != "space" && key != "enter")
            return;
        // The mode is set and logged only when it changes, whereas the focus is set in either
        // case. Left on the first button therefore logs just "focus mode 0", while End from there
        // logs "mode Canvas" and then "focus mode 4".
        if (Mode(target) != mode)
            set_mode(Mode(target));
        focus.at("mode " + std::to_string(target)).focus(window);
        note("focus mode " + std::to_string(target));
        cx.stop_propagation();
    }

    void select_view(int target, Window& window, App& cx)
    {
        // Shared by the key listener and the action handlers of the view buttons. It stops
        // propagation so that the root's own SelectNext and SelectPrevious do not also step the
        // presets for the same key.
        view = target;
        focus.at("view " + std::to_string(view)).focus(window);
        note("view " + std::to_string(view));
        cx.stop_propagation();
    }
    void activity_key_down(int index, const KeyDownEvent& event, Window& window, Context<Desk>& cx)
    {
        const Modifiers& held = event.keystroke.modifiers;
        // Plain arrows are bound under STAGE, which holds in this rail, and arrive as actions on
        // the button. What this listener adds is the unbound keys, such as Shift-Right, Home and
        // End.
        if (measurement || held.control || held.alt || held.platform)
            return;
        const std::string& key = event.keystroke.key;
        // Views wrap round, and adding 5 is one step back modulo 6: from 0 it gives 5, and from 3
        // it gives 2.
        if (key == "left" || key == "up")
            return select_view((index + 5) % 6, window, cx);
        if (key == "right" || key == "down")
            return select_view((index + 1) % 6, window, cx);
        if (key == "home")
            return select_view(0, window, cx);
        if (key == "end")
            return select_view(5, window, cx);
    }

    template <class A, class F> static Div handle(Div element, Context<Desk>& cx, F&& function)
    {
        // Lets a handler be written without the action argument, which none of them uses. The
        // function is copied into the listener, so what it captures must still be valid after this
        // call returns.
        return element.on_action<A>(
            cx.listener([function](Desk& self, const A&, Window& window, Context<Desk>& dcx) mutable {
                function(self, window, dcx);
            }));
    }

    Div root_handlers(Div root, Context<Desk>& cx)
    {
        for (int preset = 0; preset < 5; ++preset) {
            auto trigger_preset
                = [preset](Desk& self, Window& window, Context<Desk>&) { self.trigger(preset, window); };
            // The action type is a template argument and must be known when compiling, while the
            // preset is a running number, hence a case for each. The default stands for preset 4.
            switch (preset) {
            case 0:
                root = handle<app::Visual>(root, cx, trigger_preset);
                break;
            case 1:
                root = handle<app::Auditory>(root, cx, trigger_preset);
                break;
            case 2:
                root = handle<app::Language>(root, cx, trigger_preset);
                break;
            case 3:
                root = handle<app::Attention>(root, cx, trigger_preset);
                break;
            default:
                root = handle<app::Global>(root, cx, trigger_preset);
            }
        }
        root = handle<app::Retrigger>(root, cx, [](Desk& d, Window& w, Context<Desk>&) { d.retrigger(w); });
        root = handle<app::TogglePause>(root, cx, [](Desk& d, Window&, Context<Desk>&) { d.toggle_pause(); });
        root = handle<app::ClearActivity>(
            root, cx, [](Desk& d, Window&, Context<Desk>&) { d.clear_activity(); });
        root = handle<app::ResetCamera>(root, cx, [](Desk& d, Window&, Context<Desk>&) { d.reset_camera(); });
        root = handle<app::CycleStageModel>(
            root, cx, [](Desk& d, Window&, Context<Desk>&) { d.cycle_stage(1); });
        root = handle<app::CycleStageModelBack>(
            root, cx, [](Desk& d, Window&, Context<Desk>&) { d.cycle_stage(-1); });
        root = handle<app::ResetSimulation>(root, cx, [](Desk& d, Window&, Context<Desk>&) {
            // Leaves the highlight on the reset control, so that Enter right after this repeats
            // the reset.
            d.highlighted = 5;
            d.note("reset simulation");
        });
        root = handle<app::FocusNext>(
            root, cx, [](Desk& d, Window& w, Context<Desk>& c) { d.focus_step(1, w, c); });
        root = handle<app::FocusPrevious>(
            root, cx, [](Desk& d, Window& w, Context<Desk>& c) { d.focus_step(-1, w, c); });
        root = handle<app::SelectNext>(root, cx, [](Desk& d, Window&, Context<Desk>&) { d.select_step(1); });
        root = handle<app::SelectPrevious>(
            root, cx, [](Desk& d, Window&, Context<Desk>&) { d.select_step(-1); });
        root = handle<app::Quit>(root, cx, [](Desk& d, Window&, Context<Desk>&) {
            if (!d.unexpected("control:quit"))
                d.note("quit");
        });
        root = handle<app::ToggleInspector>(
            root, cx, [](Desk& d, Window&, Context<Desk>&) { d.note("toggle inspector"); });
        root = handle<app::ToggleRuntimeLog>(
            root, cx, [](Desk& d, Window&, Context<Desk>&) { d.note("toggle runtime log"); });
        root = handle<app::ToggleLiveDiff>(
            root, cx, [](Desk& d, Window&, Context<Desk>&) { d.note("toggle live diff"); });
        root = handle<app::ToggleBrain>(
            root, cx, [](Desk& d, Window&, Context<Desk>&) { d.note("toggle brain"); });
        root = handle<app::ToggleGit>(
            root, cx, [](Desk& d, Window&, Context<Desk>&) { d.note("toggle git"); });
        root = handle<app::TogglePlan>(
            root, cx, [](Desk& d, Window&, Context<Desk>&) { d.note("toggle plan"); });
        root = handle<app::ToggleMemory>(
            root, cx, [](Desk& d, Window&, Context<Desk>&) { d.note("toggle memory"); });
        root = handle<app::ToggleCanvas>(root, cx, [](Desk& d, Window&, Context<Desk>&) {
            // From Brain the first press stores Brain and enters the canvas, and the second reads
            // it back, which logs "mode Canvas" and then "mode Brain".
            d.set_mode(d.mode == Mode::Canvas ? d.mode_before_canvas : Mode::Canvas);
        });
        root = handle<app::ExitInspector>(
            root, cx, [](Desk&, Window&, Context<Desk>&) {}); // no inspector open here
        root = handle<app::CopyInspector>(root, cx, [](Desk&, Window&, Context<Desk>&) {});
        return root;
    }

    Div pointer_guards(Div root, Context<Desk>& cx)
    {
        auto guard = [](const char* label) {
            // The event parameter is generic so that one guard serves presses, releases, moves and
            // the wheel. In normal use the check is false and the event passes through unseen.
            return [label](Desk& self, const auto&, Window&, Context<Desk>& dcx) {
                if (self.unexpected(label))
                    dcx.stop_propagation();
            };
        };
        // Presses and releases are caught in the capture phase, before the elements beneath hear
        // them. In a measurement run the stage therefore starts no orbit, and a press leaves just
        // the two "unexpected pointer" entries.
        return root.capture_any_mouse_down(cx.listener(guard("pointer:down")))
            .capture_any_mouse_up(cx.listener(guard("pointer:up")))
            .on_mouse_move(cx.listener(guard("pointer:move")))
            .on_scroll_wheel(cx.listener(guard("wheel")));
    }

    Div focusable(const char* id, const std::string& name)
    {
        // The size is a default that callers may replace by setting it again, as the stage does.
        // The name must be one of the handles made in the constructor.
        return div().id(std::string(id)).track_focus(focus.at(name)).h(px(20)).w(px(40));
    }

    AnyElement render(Window&, Context<Desk>& cx) override
    {
        std::vector<AnyElement> modes, views;
        for (int index = 0; index < 5; ++index)
            modes.push_back(
                focusable("mode-button", "mode " + std::to_string(index))
                    .on_key_down(cx.listener([index](Desk& d, const KeyDownEvent& e, Window& w,
                                                 Context<Desk>& c) { d.mode_key_down(index, e, w, c); })));
        for (int index = 0; index < 6; ++index) {
            Div item = focusable("view-button", "view " + std::to_string(index))
                           .on_key_down(
                               cx.listener([index](Desk& d, const KeyDownEvent& e, Window& w,
                                               Context<Desk>& c) { d.activity_key_down(index, e, w, c); }));
            // Plain arrows on a view button arrive here as SelectNext and SelectPrevious. Without
            // these two handlers they would go up to the root and change the preset instead of the
            // view.
            item = handle<app::SelectNext>(item, cx, [index](Desk& d, Window& w, Context<Desk>& c) {
                if (!d.measurement)
                    d.select_view((index + 1) % 6, w, c);
            });
            item = handle<app::SelectPrevious>(item, cx, [index](Desk& d, Window& w, Context<Desk>& c) {
                if (!d.measurement)
                    d.select_view((index + 5) % 6, w, c);
            });
            views.push_back(item);
        }
        // Here the mode buttons sit in the title bar, where the stage's arrow bindings do not hold.
        Div titlebar = div()
                           .id("titlebar")
                           .key_context("ORVILAN_TITLEBAR")
                           .flex()
                           .flex_row()
                           .child(focusable("search", "search"))
                           .children(modes);
        // Closer to the focused search field or mode button than the root's handlers, so Tab in
        // the title bar ends here and the highlight does not move.
        titlebar = handle<app::FocusNext>(
            titlebar, cx, [](Desk& d, Window&, Context<Desk>&) { d.note("titlebar focus next"); });
        titlebar = handle<app::FocusPrevious>(
            titlebar, cx, [](Desk& d, Window&, Context<Desk>&) { d.note("titlebar focus previous"); });

        Div stage
            = focusable("stage", "stage")
                  .w(px(600))
                  .h(px(1100))
                  .on_mouse_down(MouseButton::Left,
                      cx.listener([](Desk& d, const MouseDownEvent& e, Window&, Context<Desk>&) {
                          d.orbiting = true;
                          d.last_pointer = e.position;
                      }))
                  .on_mouse_move(cx.listener([](Desk& d, const MouseMoveEvent& e, Window&, Context<Desk>&) {
                      // Both conditions are needed: the drag must have begun with a press on the
                      // stage, and the left button must still be down during this move.
                      if (!d.orbiting || e.pressed_button != MouseButton::Left)
                          return;
                      // A quarter of a unit per pixel. The pitch is held between -80 and 80, so a
                      // 1000 pixel drag, worth 250, stops at 80; the yaw has no limit.
                      d.yaw += (e.position.x - d.last_pointer.x) * 0.25f;
                      d.pitch
                          = std::clamp(d.pitch + (e.position.y - d.last_pointer.y) * 0.25f, -80.0f, 80.0f);
                      // Each move adds just the distance since the one before. Leaving the
                      // position at the press would count the earlier part of the drag again on
                      // each move.
                      d.last_pointer = e.position;
                  }))
                  .on_mouse_up(MouseButton::Left,
                      cx.listener([](Desk& d, const MouseUpEvent&, Window&, Context<Desk>&) {
                          // Logs only if a press on the stage began the drag, and clears the flag
                          // so that a second release adds nothing.
                          if (std::exchange(d.orbiting, false))
                              d.note("camera orbit yaw=" + fixed2(d.yaw) + " pitch=" + fixed2(d.pitch));
                      }));

        auto key_logger = [this](const char* what) {
            // Records keys that arrive as plain key events, which is how the cases tell a key that
            // was passed on from one a binding used. The listener takes a copy of the log pointer
            // and does not refer to the view.
            return [log = log, what](const KeyDownEvent& e, Window&, App&) {
                log->push_back(std::string(what) + " key " + e.keystroke.unparse());
            };
        };
        Div root = div()
                       .id("root")
                       .key_context("ORVILAN")
                       .track_focus(focus.at("root"))
                       .size_full()
                       .flex()
                       .flex_col();
        root = pointer_guards(
            root_handlers(root.capture_key_down(cx.listener(&Desk::capture_key_down)), cx), cx);
        // The result of this chain is dropped and root itself is returned below, so the builder
        // calls have to change root in place.
        root.child(titlebar)
            .child(div().id("rail").flex().flex_row().children(views))
            .child(focusable("attention-list", "attention"))
            .when(palette,
                [&](Div d) {
                    // No context around this input rules STAGE out, yet the palette case expects
                    // "r" to be typed here and not to reset the camera.
                    return d.child(kit::text_input(*palette_input).id("palette-input").w(px(300)));
                })
            .when(mode == Mode::Chat,
                [&](Div d) {
                    return d.child(div()
                                       .id("chat")
                                       .key_context("CHAT")
                                       .on_key_down(key_logger("chat"))
                                       .child(kit::text_input(*composer).id("composer").w(px(300))));
                })
            .when(mode == Mode::Canvas,
                [&](Div d) {
                    // The terminal is a child of the canvas, so a key it gets goes on to the
                    // canvas afterwards: a masked Tab logs "terminal key tab" and then "canvas key
                    // tab".
                    return d.child(focusable("canvas", "canvas")
                                       .key_context("ORVILAN_CANVAS")
                                       .w(px(300))
                                       .h(px(100))
                                       .on_key_down(key_logger("canvas"))
                                       .child(focusable("terminal", "terminal")
                                                  .key_context("ORVILAN_TERMINAL")
                                                  .on_key_down(key_logger("terminal"))));
                })
            .child(stage);
        return root;
    }
};

/// The inspector window: only its own context and handlers.
struct Inspector : Render<Inspector> {
    Inspector(Log log_in, FocusHandle focus_in)
        : log(std::move(log_in))
        , focus(std::move(focus_in))
    {
    }
    Log log;
    FocusHandle focus;
    AnyElement render(Window&, Context<Inspector>&) override
    {
        // This root has neither the ORVILAN context nor the key router, so Escape can match the
        // inspector's binding here, while in the main window it clears the activity.
        return div()
            .id("inspector")
            .key_context("ORVILAN_INSPECTOR")
            .track_focus(focus)
            .size_full()
            .on_action<app::ExitInspector>(
                [log = log](const app::ExitInspector&, Window&, App&) { log->push_back("inspector exit"); })
            .on_action<app::CopyInspector>(
                [log = log](const app::CopyInspector&, Window&, App&) { log->push_back("inspector copy"); });
    }
};

struct Rig {
    test::TestApp test;
    Log log = std::make_shared<std::vector<std::string>>();
    std::optional<test::TestWindow> main;
    std::optional<test::TestWindow> inspector;
    std::optional<Entity<Desk>> desk;

    explicit Rig(bool measurement)
    {
        install_key_map(test.app(), measurement);
        // The bindings are already installed by now. The desk's entity is kept aside as the window
        // is created, because the cases need to set its fields directly.
        main = test.open_window({ 800, 1300 }, [&](Window& window, App& cx) {
            desk = cx.new_entity<Desk>(
                [&](Context<Desk>& dcx) { return Desk(window, dcx, log, measurement); });
            return *desk;
        });
        main->draw();
        inspector = test.open_window({ 300, 200 }, [&](Window&, App& cx) {
            return cx.new_entity<Inspector>(
                [&](Context<Inspector>& icx) { return Inspector(log, icx.focus_handle()); });
        });
        inspector->draw();
    }
    Desk& state()
    {
        Desk* out = nullptr;
        // Carries a pointer out of the update so that a case can write fields in plain statements.
        // A changed mode shows in the element tree after the next draw, so setups that focus
        // something in the canvas or chat draw in between.
        desk->update(test.app(), [&](Desk& d, Context<Desk>&) { out = &d; });
        return *out;
    }
    void focus(const std::string& name)
    {
        main->window().focus(state().focus.at(name));
        main->draw();
    }
    std::string focused()
    {
        auto handle = main->window().focused(test.app());
        // Compares against the named handles. The palette and the composer have handles of their
        // own that are not in the map, so focus on either is reported as "input".
        for (auto& [name, candidate] : state().focus)
            if (handle && *handle == candidate)
                return name;
        return handle ? "input" : "none";
    }
    /// "key", "inspector:key" (sent to the inspector window), "?focus", "drag:dy", "press".
    void step(const std::string& what)
    {
        if (what == "?focus") {
            log->push_back("focused " + focused());
        } else if (what.starts_with("inspector:")) {
            // Ten is the length of the "inspector:" prefix, and the five used for drags is that of
            // "drag:".
            inspector->key(what.substr(10));
        } else if (what.starts_with("drag:")) {
            // The stage is 1100 pixels high, so 500 above its centre is 50 below its top edge. A
            // drag of 1000 then ends 50 above the bottom edge, and the release still lands on the
            // stage, whose listener ends the orbit.
            Point from = main->find("stage")->center();
            from.y -= 500;
            main->mouse_move(from);
            main->mouse_down(from);
            // Sent by hand so that the move carries the left button as pressed, which the stage's
            // move listener asks for.
            main->window().dispatch_event(
                MouseMoveEvent { { from.x, from.y + std::stof(what.substr(5)) }, MouseButton::Left, {} },
                test.app());
            main->mouse_up({ from.x, from.y + std::stof(what.substr(5)) });
        } else if (what == "press") {
            Point at = main->find("stage")->center();
            main->mouse_down(at);
            main->mouse_up(at);
        } else {
            main->key(what);
        }
        // Drawn after each step so that the next one meets the changed tree. After Cmd-K, for
        // example, the palette's input has to exist before "r" can be typed into it.
        main->draw();
    }
};

struct Case {
    // Shown as the trace of a failure, so it states the rule being tested. The setup's own effects
    // are not part of the expected log, which covers the steps alone.
    const char* name;
    bool measurement;
    std::function<void(Rig&)> setup;
    std::vector<std::string> steps;
    std::vector<std::string> log;
};

auto brain_on_stage = [](Rig& rig) { rig.focus("stage"); };

TEST(MainWindowKeys, KeyMapAndRoutingEdgeCases)
{
    const Case cases[] = {
        // The key map.
        { "3 triggers Language; right walks the presets and wraps without triggering", false, brain_on_stage,
            { "3", "right", "right", "right" }, { "trigger 2", "select 3", "select 4", "select 0" } },
        { "left with Visual selected selects Global", false, brain_on_stage, { "left" }, { "select 4" } },
        { "Tab in Brain mode moves the highlight, not the focus", false,
            [](Rig& rig) {
                rig.focus("stage");
                // Begins on the last preset so that five Tabs cross the whole range beyond it: 5,
                // 6 and 7 keep preset 4, then 0 and 1 carry the selection along again.
                rig.state().highlighted = rig.state().selected = 4;
            },
            { "tab", "tab", "tab", "tab", "tab", "?focus" },
            { "highlight 5 preset 4", "highlight 6 preset 4", "highlight 7 preset 4", "highlight 0 preset 0",
                "highlight 1 preset 1", "focused stage" } },
        { "Enter on the reset control resets the simulation", false,
            [](Rig& rig) {
                rig.focus("stage");
                rig.state().highlighted = 5;
            },
            { "enter" }, { "reset simulation" } },
        { "Enter on the camera control resets the camera", false,
            [](Rig& rig) {
                rig.focus("stage");
                rig.state().highlighted = 6;
            },
            { "enter" }, { "camera reset to native default", "camera 36 20 -10 3 1" } },
        { "Escape closes the open picker only; a second clears the activity", false,
            [](Rig& rig) {
                rig.focus("stage");
                // With a picker open and an activity running, the first Escape must leave the
                // status alone and the second must reach it.
                rig.state().picker_open = true;
                rig.state().status = "ACTIVE";
            },
            { "escape", "escape" }, { "picker closed", "status IDLE" } },
        { "Space while READY or IDLE sends nothing", false, [](Rig& rig) { rig.focus("stage"); },
            { "space", "escape", "space" }, { "status IDLE" } },
        { "m from Classic selects the first atlas model", false, brain_on_stage, { "m" },
            { "stage brain 1" } },
        { "shift-m from Classic selects the last", false, brain_on_stage, { "shift-m" },
            { "stage brain 7" } },
        { "measurement: the scripted cmd-q is refused as control:quit; cmd-shift-g is not bound", true,
            [](Rig& rig) {
                // The scripted key gets past the router and is then refused by Quit's own check.
                // The second key is stopped in the router, so the two log entries come from
                // different places.
                rig.focus("stage");
                rig.state().scripted = Keystroke::parse("cmd-q").value();
            },
            { "cmd-q", "cmd-shift-g" }, { "unexpected control:quit", "unexpected keyboard ctrl-shift-g" } },
        { "cmd-c and escape reach the inspector actions only in the inspector window", false, brain_on_stage,
            { "cmd-c", "escape", "inspector:escape", "inspector:cmd-c" },
            { "status IDLE", "inspector exit", "inspector copy" } },
        { "window toggles work from anywhere", false, [](Rig& rig) { rig.focus("search"); },
            { "cmd-shift-g", "ctrl-shift-l", "cmd-shift-k", "cmd-shift-k" },
            { "toggle git", "toggle runtime log", "mode Canvas", "mode Brain" } },
        { "the title bar handles Tab before the root", false, [](Rig& rig) { rig.focus("search"); },
            { "tab", "shift-tab", "1" }, { "titlebar focus next", "titlebar focus previous" } },

        // The routing.
        { "a running tour takes Escape; the settings modal stays open", false,
            [](Rig& rig) {
                // The tour's interceptor runs ahead of the router, so the settings are still open
                // after the first Escape and close on the second.
                rig.focus("stage");
                rig.state().tour = true;
                rig.state().settings = Settings::Open;
            },
            { "escape", "escape" }, { "tour ended", "settings closed" } },
        { "Escape dismisses the tooltip first, then closes the settings", false,
            [](Rig& rig) {
                // Two layers are open at once: the third Escape finds both gone and falls through
                // to the stage's binding.
                rig.focus("stage");
                rig.state().tooltip = true;
                rig.state().settings = Settings::Open;
            },
            { "escape", "escape", "escape" }, { "tooltip dismissed", "settings closed", "status IDLE" } },
        { "cmd-k and ctrl-k toggle the palette; cmd-shift-k toggles the canvas instead", false,
            brain_on_stage, { "cmd-k", "ctrl-k", "cmd-shift-k" },
            { "palette opened", "palette closed", "mode Canvas" } },
        { "with the canvas focused cmd-k reaches it, cmd-, still toggles the settings", false,
            [](Rig& rig) {
                // Written directly and not through set_mode, so nothing is logged. The draw that
                // follows puts the canvas into the tree before it is given the focus.
                rig.state().mode = Mode::Canvas;
                rig.main->draw();
                rig.focus("canvas");
            },
            { "cmd-k", "cmd-," }, { "canvas key ctrl-k", "settings opened" } },
        { "cmd-, on a closing settings modal opens it again", false,
            [](Rig& rig) {
                rig.focus("stage");
                rig.state().settings = Settings::Closing;
            },
            { "cmd-," }, { "settings opened" } },
        { "the attention list stops at both ends", false,
            [](Rig& rig) {
                // With three items and the index at 0, Up stays at 0, End goes to 2 and Down stays
                // at 2; all three are logged although only one of them moves.
                rig.state().attention = true;
                rig.focus("attention");
            },
            { "up", "end", "down" }, { "attention 0", "attention 2", "attention 2" } },
        { "left on the first mode button keeps Dashboard and the focus", false,
            [](Rig& rig) {
                rig.state().mode = Mode::Dashboard;
                rig.focus("mode 0");
            },
            { "left", "?focus", "end" },
            { "focus mode 0", "focused mode 0", "mode Canvas", "focus mode 4" } },
        { "left on the first view button selects the last view", false, [](Rig& rig) { rig.focus("view 0"); },
            { "left", "?focus" }, { "view 5", "focused view 5" } },
        { "shift-right moves along the views", false, [](Rig& rig) { rig.focus("view 0"); },
            { "shift-right" }, { "view 1" } },
        { "shift-right does nothing on the mode buttons", false, [](Rig& rig) { rig.focus("mode 0"); },
            { "shift-right" }, {} },
        { "dragging the stage down 1000 px stops the pitch at 80", false, brain_on_stage, { "drag:1000" },
            { "camera orbit yaw=0.00 pitch=80.00" } },
        { "measurement: pointer and unscripted keys are recorded and stopped, the scripted key passes", true,
            [](Rig& rig) {
                rig.focus("stage");
                // Needed because Space sends a pause only from ACTIVE; from the initial READY the
                // last step would log nothing and could not show that the scripted key had passed.
                rig.state().status = "ACTIVE";
                rig.state().scripted = Keystroke::parse("space").value();
            },
            { "x", "press", "space" },
            { "unexpected keyboard x", "unexpected pointer:down", "unexpected pointer:up", "send pause" } },
        { "Escape with a transcript auto-scroll stops it and reaches no composer", false,
            [](Rig& rig) {
                rig.state().mode = Mode::Chat;
                // The first Escape is used up by stopping the scroll. The second finds nothing to
                // close, and as STAGE does not hold in the chat it arrives there as a plain key.
                rig.state().auto_scroll = true;
                rig.main->draw();
                rig.main->window().focus(rig.state().composer->read(rig.test.app()).focus_handle());
                rig.main->draw();
            },
            { "escape", "escape" }, { "auto-scroll stopped", "chat key escape" } },

        // How bindings meet focused inputs and masks.
        { "r types into the palette, and resets the camera on the stage", false, brain_on_stage,
            { "cmd-k", "r", "escape", "r" },
            { "palette opened", "palette r", "palette closed", "camera reset to native default",
                "camera 36 20 -10 3 1" } },
        { "the stage bindings do not hold in the chat", false,
            [](Rig& rig) {
                // For each character the chat's key listener logs first and the composer's change
                // after it, which is why the expected entries come in pairs.
                rig.state().mode = Mode::Chat;
                rig.main->draw();
                rig.main->window().focus(rig.state().composer->read(rig.test.app()).focus_handle());
                rig.main->draw();
            },
            { "1", "space", "m" },
            { "chat key 1", "composer 1", "chat key space", "composer 1 ", "chat key m", "composer 1 m" } },
        { "the terminal masks Tab and Escape: they arrive as plain keys", false,
            [](Rig& rig) {
                rig.state().mode = Mode::Canvas;
                rig.main->draw();
                // With the terminal focused the masks take Tab and Escape away from FocusNext and
                // ClearActivity, so neither action may appear in the log.
                rig.focus("terminal");
            },
            { "tab", "escape" },
            { "terminal key tab", "canvas key tab", "terminal key escape", "canvas key escape" } },
        { "Tab on the focused canvas passes the FocusNext handler by and reaches the canvas", false,
            [](Rig& rig) {
                rig.state().mode = Mode::Canvas;
                rig.main->draw();
                // Tab is not masked on the canvas itself. FocusNext does fire, finds the focus in
                // the canvas and hands the key on, leaving just the canvas's own entry.
                rig.focus("canvas");
            },
            { "tab" }, { "canvas key tab" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps focus, mode and log from leaking into the next, so the
        // cases do not depend on their order.
        Rig rig(c.measurement);
        c.setup(rig);
        rig.main->draw();
        // Cleared after the setup and its draw, so that the log holds the effects of the steps
        // alone.
        rig.log->clear();
        for (const std::string& step : c.steps)
            rig.step(step);
        // The whole log is compared, in order, so an extra effect fails a case just as a missing
        // one does. An empty list, as for Shift-Right on the mode buttons, states that nothing may
        // happen.
        EXPECT_EQ(*rig.log, c.log);
    }
}

} // namespace
