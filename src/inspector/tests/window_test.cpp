/*
 * Exercises the inspector window as a user sees it: its status line, target card, copy and pin
 * buttons, display menu, keys and actions. Input goes to the host window or the inspector window
 * of a harness, a draw or a step of the clock lets it take effect, and the text is then read back
 * from the drawn elements by id. What the window shows is checked along with the shared runtime,
 * since the buttons, keys and actions work by changing it.
 */
#include "inspector/tests/inspector_harness.hpp"

#include "inspector/actions.hpp"
#include "inspector/window.hpp"

#include <gtest/gtest.h>

namespace inspector {
namespace {

using testing::InspectorHarness;

// Returns a marker naming the id when the element is missing, so a failed comparison says which
// one was not drawn instead of stopping on an empty probe.
std::string text_of(InspectorHarness& h, std::string_view id)
{
    auto probe = h.inspector->find(id);
    return probe ? probe->text() : "<missing " + std::string(id) + ">";
}

TEST(InspectorWindowView, ShowsTheTargetThePickAndTheCopy)
{
    InspectorHarness h;
    h.open();
    EXPECT_EQ(text_of(h, "inspector-status"), "Move over a UI element or Brain object, then press Ctrl+C.");
    EXPECT_EQ(text_of(h, "inspector-empty"), "No inspectable target under the pointer.");
    auto copy = h.inspector->find("inspector-copy");
    ASSERT_TRUE(copy);
    EXPECT_FLOAT_EQ(copy->style().opacity, 0.55f) << "drawn disabled without a target";
    // The faded look alone would not stop a click, so the click is made and the runtime checked
    // for a copy.
    h.inspector->click(copy->center());
    EXPECT_FALSE(h.runtime->last_copy) << "a click without a target copies nothing";
    EXPECT_EQ(text_of(h, "inspector-pin"), "PIN");
    EXPECT_EQ(text_of(h, "inspector-mode"), "MODE / BRAIN");

    h.hover("host-button");
    std::string card = text_of(h, "inspector-target");
    EXPECT_NE(card.find("UI ELEMENT"), std::string::npos);
    EXPECT_NE(card.find("GLOBAL / root.host-button"), std::string::npos);
    EXPECT_NE(card.find("CONTENT / "), std::string::npos);

    // The key goes to the inspector window while the pointer rests on the host's button, so the
    // hovered target is copied without a lock.
    h.inspector->key("cmd-c");
    h.draw();
    EXPECT_EQ(text_of(h, "inspector-copy"), "COPIED");
    std::string copied = text_of(h, "inspector-copied");
    EXPECT_EQ(copied.find("COPIED TO CLIPBOARD"), 0u) << copied;
    EXPECT_NE(copied.find("## ORVILAN desktop target"), std::string::npos) << copied;
    // One millisecond past the two seconds for which the button says COPIED.
    h.app.advance(std::chrono::milliseconds(2001));
    h.draw();
    EXPECT_EQ(text_of(h, "inspector-copy"), "COPY FOR AI");

    // Locked: the status of the main host stays the same after a copy.
    gui::Point at = h.center_of("host-button");
    h.host->mouse_down(at);
    h.host->mouse_up(at);
    h.draw();
    EXPECT_EQ(text_of(h, "inspector-status"), "Selection locked. Pick again or copy the current context.");

    // Picking again also clears the last copy, so the card does not go on showing text from the
    // earlier target.
    h.inspector->click(h.inspector->find("inspector-pick-again")->center());
    h.draw();
    EXPECT_TRUE(h.runtime->picking);
    EXPECT_TRUE(gui::is_inspector_picking(h.host_window()));
    EXPECT_FALSE(h.runtime->last_copy);
}

TEST(InspectorWindowView, NothingIsDrawnWhileNothingChanges)
{
    InspectorHarness h;
    h.open();
    h.hover("host-button");
    h.host->mouse_down(h.center_of("host-button"));
    h.host->mouse_up(h.center_of("host-button"));
    h.draw();
    // Leaves time for the frames that the lock itself causes, so the counts taken next are a
    // settled starting point.
    h.app.advance(std::chrono::milliseconds(100));
    uint64_t host = h.host->frames_drawn(), inspector = h.inspector->frames_drawn();
    // Ten seconds without input would reveal a timer or an animation that keeps asking for frames.
    h.app.advance(std::chrono::seconds(10));
    EXPECT_EQ(h.host->frames_drawn(), host) << "locked: the host rests";
    EXPECT_EQ(h.inspector->frames_drawn(), inspector);
}

TEST(InspectorWindowView, OtherHostsSayCopiedAndStartPinned)
{
    InspectorHarness h;
    h.open(InspectorHost::Brain);
    EXPECT_EQ(text_of(h, "inspector-pin"), "PINNED");
    EXPECT_EQ(
        text_of(h, "inspector-status"), "Move over an element: click to select and copy, or press Ctrl+C.");
    h.hover("host-button");
    gui::Point at = h.center_of("host-button");
    h.host->mouse_down(at);
    // For this host one click both locks and copies, which is why the status speaks of the
    // clipboard, where the main host says that the selection is locked.
    EXPECT_TRUE(pick_click(h.runtime, h.host_window(), "brain-inspect", true, h.host_focus, h.app.app()));
    h.draw();
    EXPECT_EQ(text_of(h, "inspector-status"), "Copied to the clipboard. Pick again for another element.");
}

TEST(InspectorWindowView, KeysCloseAndSaveThePlace)
{
    for (const char* key : { "escape", "cmd-shift-e" }) {
        SCOPED_TRACE(key);
        // Each key needs a harness of its own, because the first one closes the window.
        InspectorHarness h;
        h.open();
        h.inspector->key(key);
        h.app.advance(std::chrono::milliseconds(1));
        EXPECT_FALSE(h.runtime->active);
        EXPECT_FALSE(h.app.app().window(h.inspector->id()));
        EXPECT_TRUE(std::filesystem::exists(h.data_root() / "inspector-window.json"));
    }
}

TEST(InspectorWindowView, PinChangesTheWindowInPlaceAndTheMenuListsDisplaysLeftToRight)
{
    InspectorHarness h;
    h.open();
    gui::WindowId before = *h.runtime->detached_window;
    // The bounds are kept to prove that changing the kind of window neither moves nor resizes it.
    gui::Bounds bounds = h.inspector->window().bounds();
    // The window starts unpinned, so the first click pins it and the second undoes that.
    for (const bool pin : { true, false }) {
        SCOPED_TRACE(pin ? "pinned" : "unpinned");
        // The button is looked up again on each pass, since its label changes with the pin; the
        // draw at the end of the loop brings the new one up to date.
        h.inspector->click(h.inspector->find("inspector-pin")->center());
        h.app.advance(std::chrono::milliseconds(1));
        ASSERT_EQ(h.runtime->detached_window, before) << "the same window, changed in place";
        gui::Window* changed = h.app.app().window(before);
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->options().kind, pin ? gui::WindowKind::Floating : gui::WindowKind::Normal);
        EXPECT_EQ(changed->bounds(), bounds);
        // The pins are stored by host, and slot 0 belongs to the host opened here.
        EXPECT_EQ(h.runtime->pinned[0], pin);
        EXPECT_TRUE(h.runtime->detached_focus->is_focused(*changed));
        h.inspector->draw();
    }

    // The right display is listed first, so the expected order can come from the sorting alone.
    std::vector<gui::DisplayInfo> displays { testing::RIGHT_DISPLAY, testing::LEFT_DISPLAY };
    auto entries = display_menu_entries(displays, testing::RIGHT_DISPLAY.id);
    sort_display_entries(entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].display_id, testing::LEFT_DISPLAY.id);
    // The literal is split after the multiplication sign because a hex escape takes in each hex
    // digit that follows: written together, the digits of 1040 would become part of \x97. Numbers
    // in the labels follow the sorted order, so the left display is 1 although it was listed
    // second.
    EXPECT_EQ(entries[0].label,
        "DISPLAY 1 \xc2\xb7 1920\xc3\x97"
        "1040 \xc2\xb7 SECONDARY");
    EXPECT_EQ(entries[1].label,
        "DISPLAY 2 \xc2\xb7 1280\xc3\x97"
        "1024 \xc2\xb7 PRIMARY");
    // Fractional sizes are rounded to the nearest whole number: 1512.4 gives 1512 and 944.6 gives
    // 945. With no primary display known, the entry is called secondary.
    std::vector<gui::DisplayInfo> odd { gui::test::test_display("odd", { { 0, 0 }, { 1512.4f, 944.6f } }) };
    auto rounded = display_menu_entries(odd, std::nullopt);
    sort_display_entries(rounded);
    EXPECT_EQ(rounded[0].label,
        "DISPLAY 1 \xc2\xb7 1512\xc3\x97"
        "945 \xc2\xb7 SECONDARY");
}

TEST(InspectorWindowView, AnswersItsFiveActions)
{
    InspectorHarness h;
    h.open();
    h.hover("host-button");
    // Returns whether the window took the action. A closing or replacing action may leave no
    // window, so drawing is skipped unless the runtime still names one that exists.
    auto dispatch = [&](const gui::AnyAction& action) {
        bool taken = h.inspector->window().dispatch_action(action, h.app.app());
        h.app.advance(std::chrono::milliseconds(1));
        if (h.runtime->detached_window && h.app.app().window(*h.runtime->detached_window))
            h.draw();
        return taken;
    };

    // The two without a key reach the window only as actions.
    EXPECT_TRUE(dispatch(app::MoveInspector {}));
    EXPECT_TRUE(h.inspector->find("inspector-display-menu"));
    EXPECT_TRUE(dispatch(app::MoveInspector {}));
    EXPECT_FALSE(h.inspector->find("inspector-display-menu"));

    EXPECT_TRUE(dispatch(app::CopyInspector {}));
    EXPECT_TRUE(h.runtime->last_copy);

    gui::WindowId before = *h.runtime->detached_window;
    EXPECT_TRUE(dispatch(app::ToggleInspectorPin {}));
    ASSERT_EQ(h.runtime->detached_window, before);
    EXPECT_TRUE(h.runtime->pinned[0]);
    EXPECT_EQ(h.app.app().window(before)->options().kind, gui::WindowKind::Floating);

    // Each closing action ends the inspection.
    for (bool toggle : { false, true }) {
        SCOPED_TRACE(toggle ? "toggle" : "exit");
        // A new harness for each action, as the inspection it ends cannot be used for the next
        // one.
        InspectorHarness fresh;
        fresh.open();
        // Both branches are wrapped in AnyAction because the two actions are unrelated types, and
        // the conditional needs a common one.
        gui::AnyAction closing
            = toggle ? gui::AnyAction(app::ToggleInspector {}) : gui::AnyAction(app::ExitInspector {});
        EXPECT_TRUE(fresh.inspector->window().dispatch_action(closing, fresh.app.app()));
        fresh.app.advance(std::chrono::milliseconds(1));
        EXPECT_FALSE(fresh.runtime->active);
        EXPECT_FALSE(fresh.app.app().window(fresh.inspector->id()));
    }
}

} // namespace
} // namespace inspector
