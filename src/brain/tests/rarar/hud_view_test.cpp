/*
 * Drives the agent card through a test app and its windows, and checks what it draws, how it
 * reacts to clicks and which settings it stores. Most card tests go through one harness: they
 * change the brain, the card or the identity, draw a frame, then look parts up by id and compare
 * text, labels or presence. Pure helpers such as summaries, tooltips and mask bars are called
 * directly, without a window. The pixel tests compare images, to prove that a partial repaint
 * happens when it is needed and leaves the same picture as a full frame.
 */
#include "brain/rarar/hud_view.hpp"

#include "agents/tests/rarar/events.hpp"
#include "brain/rarar/hud_widgets.hpp"
#include "brain/rarar/panel_cards.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/scene.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace rarar::hud {
namespace {

using agent::ActivityKind;

/// A host of one card, as the brain window holds its own.
struct CardHost : gui::Render<CardHost> {
    // The card that clicks and tests change. It lives in the host entity, so changes go through an
    // entity update followed by a notify for the next draw to show them.
    HudCard card;
    HudScrolls scrolls;
    std::shared_ptr<const HudAccess> access;
    // Height limit handed to the card on each render. One test lowers it to 260 so that the
    // sections no longer fit and the list has to scroll.
    float max_height = 900;

    // The card starts from default settings, whatever the store holds. The store is optional, so a
    // card can also be made with nowhere to save.
    explicit CardHost(std::optional<settings::BrainSettingsStore> store)
        : card(settings::HudSettings {}, std::move(store))
    {
    }
    gui::AnyElement render(gui::Window&, gui::Context<CardHost>& cx) override
    {
        // Made on the first render, because the weak handle needs this entity's context, and then
        // reused. The handle is weak since the host itself holds the closure: a strong one would
        // keep the host alive through its own member.
        if (!access)
            access = std::make_shared<const HudAccess>(
                [weak = cx.weak_entity()](gui::App& app, const HudChange& change) {
                    (void)weak.update(app, [&](CardHost& host, gui::Context<CardHost>& hcx) {
                        // The change is applied before the notify, so the draw that follows
                        // already sees the card's new state.
                        change(host.card);
                        hcx.notify();
                    });
                });
        return gui::div().size_full().child(
            render_agent_card(card, gui::div().id("brain-hud-agent"), 280, max_height, scrolls, access));
    }
};

// Member order matters here. The store is initialised from the folder's path, so the folder must
// be declared first, and the app comes before everything else so that it is destroyed last, after
// the window and the entity handle.
struct CardHarness {
    gui::test::TestApp app;
    platform::TempFolder folder;
    // The card gets its own copy of this store for the same folder. A test can therefore call
    // load() here and see what a click made the card save, independently of the card's state in
    // memory.
    settings::BrainSettingsStore store = settings::BrainSettingsStore::in_folder(folder.path());
    // Empty until the window's root callback runs in the constructor, because the entity can only
    // be created with the context passed there.
    std::optional<gui::Entity<CardHost>> host;
    std::optional<gui::test::TestWindow> window;
    agent::AgentBrain brain;
    HudWho who;

    CardHarness()
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        // The callback keeps the new entity in the host member as well as returning it as the
        // window's root, so tests change the very card that is drawn.
        window.emplace(app.open_window({ 400, 1000 }, [&](gui::Window&, gui::App& cx) {
            host = cx.new_entity<CardHost>([&](gui::Context<CardHost>&) { return CardHost(store); });
            return *host;
        }));
        // Draws once with an empty brain and a default identity, so parts can be looked up as soon
        // as the harness exists. A test that then changes the brain or the identity must call
        // frame() again.
        frame();
    }
    const HudCard& card() { return host->read(app.app()).card; }
    /// Rebuilds the card from the brain, ends every animation and draws twice (heights are measured on the
    /// first).
    void frame()
    {
        // The steps run in a fixed order: clear the record of the last refresh, read the brain,
        // then let the animations finish toward the values just read. Advancing before the refresh
        // would finish them toward the old values.
        host->update(app.app(), [&](CardHost& h, gui::Context<CardHost>& cx) {
            h.card.refreshed.reset();
            h.card.refresh_hud(brain, std::nullopt, who, platform::time::Instant::now());
            h.card.advance(true, 0.016f);
            cx.notify();
        });
        window->draw();
        window->draw();
    }
    void click(std::string_view id)
    {
        // The fatal assertion returns from this helper only. With an unknown id the test is marked
        // as failed but carries on with its next statement, without a click and without a new
        // frame.
        auto probe = window->find(id);
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        frame();
    }
    // Tells whether the last drawn frame contains the part, so a folded or hidden part counts as
    // missing.
    bool has(std::string_view id) { return window->find(id).has_value(); }
    std::string text(std::string_view id)
    {
        // A missing part gives a marker text instead of reading an empty optional, so a comparison
        // fails with a readable message. A check that some word is absent passes on the marker
        // too, so it needs a positive check of the same part beside it.
        return window->find(id) ? window->find(id)->text() : "<missing>";
    }
    void think(int count)
    {
        // Thoughts are numbered from 0, so think(7) leaves "idea 6" as the newest. Nothing is
        // drawn here: the caller has to call frame() before looking at the card.
        for (int n = 0; n < count; ++n)
            brain.observe(test::activity({ .kind = ActivityKind::Thinking,
                .at = platform::time::unix_time_ms(),
                .thought = "idea " + std::to_string(n) }));
    }
};

TEST(HudCardView, ACodexCardIsIdleOnceItsTurnEndsAndNamesCodex)
{
    CardHarness h;
    // The constructor has already drawn the card for the default identity, so the Codex hints only
    // appear after another frame.
    h.who = HudWho { .lanes = 1, .agent = AgentKind::Codex };
    h.frame();
    EXPECT_NE(h.text("brain-hud-sequence").find("Steps appear as Codex works"), std::string::npos)
        << h.text("brain-hud-sequence");
    EXPECT_EQ(h.text("brain-hud-speed"), "Model and tool times appear as Codex works");

    // One base time with offsets of 0, 10 and 20 milliseconds keeps the prompt, the running step
    // and the closing reply in a definite order.
    const int64_t at = platform::time::unix_time_ms();
    h.brain.observe(test::prompt(at));
    h.brain.observe(test::activity({ .kind = ActivityKind::Running, .at = at + 10 }));
    h.frame();
    EXPECT_NE(h.text("brain-hud-state").find("RUNNING"), std::string::npos) << h.text("brain-hud-state");
    // Codex marks the end of a turn with a reply of its own.
    h.brain.observe(test::activity({ .kind = ActivityKind::Responding,
        .at = at + 20,
        .stop = live_diff::transcript::StopReason::EndTurn }));
    h.frame();
    EXPECT_NE(h.text("brain-hud-state").find("IDLE"), std::string::npos) << h.text("brain-hud-state");
    // The last event is itself a Responding activity, so this proves that its end-of-turn reason
    // wins over its kind when the state is chosen.
    EXPECT_EQ(h.text("brain-hud-state").find("RESPONDING"), std::string::npos);
}

/// The pixels of `image` (`scale` device pixels a unit) about `at`, a pixel around for edges.
QImage pixels_about(const QImage& image, const HudLive::Area& at, float scale)
{
    // Rounds outward so that no partly covered pixel is lost. With x 10.3, width 5 and scale 2,
    // the left edge is floor(18.6) = 18 and the right edge ceil(32.6) = 33, which gives 15 pixels.
    // An area at the rim may reach past the image: QImage::copy accepts that and fills the excess
    // with blank pixels.
    const int x0 = int(std::floor((at.x - 1) * scale)), y0 = int(std::floor((at.y - 1) * scale));
    const int x1 = int(std::ceil((at.x + at.width + 1) * scale)),
              y1 = int(std::ceil((at.y + at.height + 1) * scale));
    return image.copy(QRect(x0, y0, x1 - x0, y1 - y0));
}

// An eased number draws other pixels in its part of the card exactly when `draws_anew` says so: swept
// through fractions of a pixel a step, at one and two device pixels a unit, none of its pixel steps is
// missed and no step within a pixel repaints. The ripple's growth repaints on every step while it shows
// (`exact` false: some steps draw the same), and on none once its alpha is gone.
TEST(HudCardView, EasedPartsDrawOtherPixelsExactlyWhenTheyRepaint)
{
    // One eased number moved in small equal steps while one painted part is watched. The setter is
    // a plain function pointer, so the lambdas in the table cannot capture anything.
    struct Sweep {
        const char* name;
        // Index of the part, used both to ask draws_anew and to find the painted area. The vitals'
        // bars use their own index, 0 and 1, and the other parts use named constants.
        size_t part;
        void (*set)(HudCard&, float);
        float from, step;
        // When true, pixels must change if and only if a repaint is announced. When false, only
        // one direction is checked: without an announced repaint the pixels must stay the same.
        bool exact = true;
    };
    // Each sweep covers 59 steps after its start. The first bar goes from 0.31 to about 0.351,
    // slowly enough that many steps stay within one pixel. The ripple goes from 0.7 to about 0.995
    // and reaches 0.81 near step 22, so it has both a visible stretch and a long silent one.
    const Sweep sweeps[] = {
        { "first vital's bar", 0, [](HudCard& c, float v) { c.vitals_shown[0] = v; }, 0.31f, 0.0007f },
        { "second vital's bar", 1, [](HudCard& c, float v) { c.vitals_shown[1] = v; }, 0.61f, 0.0009f },
        { "mood dot across", HudLive::MOOD_FIELD, [](HudCard& c, float v) { c.mood_shown[0] = v; }, 0.2f,
            0.003f },
        { "mood dot up", HudLive::MOOD_FIELD, [](HudCard& c, float v) { c.mood_shown[1] = v; }, 0.2f,
            0.003f },
        { "badge ring", HudLive::BADGE_RING, [](HudCard& c, float v) { c.mood_shown[1] = v; }, 0.2f,
            0.0013f },
        // Past about 0.81 the ripple's alpha is none: it paints nothing until the next reveal.
        { "ripple", HudLive::RIPPLE, [](HudCard& c, float v) { c.pill_reveal = v; }, 0.7f, 0.005f, false },
    };
    for (float scale : { 1.0f, 2.0f })
        for (const Sweep& sweep : sweeps) {
            SCOPED_TRACE(std::string(sweep.name) + " at " + std::to_string(scale));
            // A new harness for every sweep and scale, so no number left over from an earlier
            // sweep can affect the pixels.
            CardHarness h;
            QImage last;
            int moves = 0, holds = 0;
            for (int step = 0; step < 60; ++step) {
                bool anew = true;
                // The question is put after the number is set and before the frame is drawn, so
                // the answer concerns the difference from the previous frame. The harness's
                // frame() is not used in this loop, because it refreshes the card from the brain
                // and advances its animations, which could move the swept number.
                h.host->update(h.app.app(), [&](CardHost& host, gui::Context<CardHost>& cx) {
                    sweep.set(host.card, sweep.from + float(step) * sweep.step);
                    anew = draws_anew(host.card, sweep.part);
                    host.card.published.reset(); // the frame hands every number over
                    cx.notify();
                });
                const QImage frame = h.window->render_image(scale);
                // Read after rendering, since the part may have moved with its number. The
                // optional must be filled, or there is no area to cut out.
                const std::optional<HudLive::Area> at = h.card().live->painted[sweep.part];
                ASSERT_TRUE(at);
                const QImage part = pixels_about(frame, *at, scale);
                // The first step only supplies a picture to compare with.
                if (step > 0) {
                    if (sweep.exact || !anew) {
                        EXPECT_EQ(part != last, anew) << "step " << step;
                    }
                    // The bool adds 0 or 1, so moves and holds together count the 59 compared
                    // steps.
                    moves += anew;
                    holds += !anew;
                }
                last = part;
            }
            // Guards against an empty proof: a sweep that never repainted, or repainted at every
            // step, could pass the comparisons without testing both answers.
            EXPECT_GE(moves, 3);
            EXPECT_GE(holds, 10);
        }
}

TEST(HudCardView, StartsExpandedWithThreeSectionsOpen)
{
    CardHarness h;
    // The label names what a click will do, not the present state: "Fold" means the section is
    // open and "Open" means it is folded.
    EXPECT_EQ(h.window->find("brain-hud-fold-now")->label(), "Fold NOW");
    EXPECT_EQ(h.window->find("brain-hud-fold-outlook")->label(), "Open OUTLOOK");
    EXPECT_TRUE(h.has("brain-hud-sequence")) << "NOW's body";
    EXPECT_NE(h.text("brain-hud-sequence").find("Steps appear as Claude works"), std::string::npos);
    EXPECT_EQ(h.text("brain-hud-turn"), "No turn yet");
    EXPECT_TRUE(h.has("brain-hud-think-turn")) << "OUTPUT's body";
    EXPECT_FALSE(h.has("brain-hud-outlook")) << "OUTLOOK is folded";
    EXPECT_EQ(h.window->find("brain-hud-collapse")->label(), "Collapse card (U)");
    EXPECT_NE(h.text("brain-hud-state").find("IDLE"), std::string::npos);

    h.click("brain-hud-fold-outlook");
    // Sections are addressed by position, and OUTLOOK is index 3. The click is checked in three
    // places: the card's settings, the drawn body and the stored file.
    EXPECT_TRUE(h.card().settings.open[3]);
    EXPECT_TRUE(h.has("brain-hud-outlook"));
    EXPECT_TRUE(h.store.load().hud.open[3]) << "kept in brain-settings.json";

    h.click("brain-hud-collapse");
    EXPECT_TRUE(h.card().settings.collapsed);
    EXPECT_FALSE(h.has("brain-hud-sections")) << "a collapsed card builds no sections";
    EXPECT_FALSE(h.has("brain-hud-feels"));
    EXPECT_EQ(h.window->find("brain-hud-collapse")->label(), "Expand card (U)");
    EXPECT_TRUE(h.store.load().hud.collapsed);
}

TEST(HudCardView, ThoughtReaderPagesMasksAndHides)
{
    CardHarness h;
    h.think(7);
    h.frame();
    EXPECT_NE(h.text("brain-hud-fold-thought").find("THOUGHT"), std::string::npos);
    // The position counts from the oldest thought, while thought_back counts from the newest. With
    // seven thoughts, 0 back is "7 of 7" and "idea 6", and 1 back is "6 of 7" and "idea 5".
    EXPECT_NE(h.window->find_text("7 of 7"), std::nullopt);
    EXPECT_EQ(h.text("brain-hud-thought-text"), "idea 6");
    EXPECT_EQ(h.window->find("brain-hud-thought-newer")->style().opacity, 0.35f) << "nothing newer";
    h.click("brain-hud-thought-older");
    EXPECT_EQ(h.card().thought_back, 1u);
    EXPECT_EQ(h.text("brain-hud-thought-text"), "idea 5");
    EXPECT_NE(h.window->find_text("6 of 7"), std::nullopt);

    h.click("brain-hud-thought-toggle");
    EXPECT_EQ(h.card().settings.thought, settings::ThoughtMode::Mask);
    // An empty text differs from the "<missing>" marker, so this also proves that the masked
    // reader is still on the card.
    EXPECT_EQ(h.text("brain-hud-thought-text"), "") << "no letters while masked";
    h.click("brain-hud-thought-toggle");
    EXPECT_EQ(h.card().settings.thought, settings::ThoughtMode::Hide);
    EXPECT_NE(h.window->find_text("Hidden. S shows it again."), std::nullopt);
    EXPECT_FALSE(h.has("brain-hud-thought-older")) << "no paging while hidden";
    EXPECT_EQ(h.store.load().hud.thought, settings::ThoughtMode::Hide);
}

TEST(HudCardView, MoreBelowUntilTheListIsScrolledToItsEnd)
{
    CardHarness h;
    // Both changes are needed to make the list overflow: a low height limit and all five sections
    // open. The host is changed directly, so a frame has to follow.
    h.host->update(h.app.app(), [](CardHost& host, auto&) {
        host.max_height = 260;
        host.card.settings.open = { true, true, true, true, true };
    });
    h.frame();
    ASSERT_TRUE(h.has("brain-hud-more"));
    EXPECT_EQ(h.window->find("brain-hud-more")->label(), "More below");
    h.click("brain-hud-more");
    h.frame();
    EXPECT_FALSE(h.has("brain-hud-more")) << "scrolled to the end";
}

TEST(HudCardView, SummariesShowWhileFolded)
{
    HudCard card(settings::HudSettings {}, std::nullopt);
    // A fixed present makes the ages exact: a thought stamped 12'000 milliseconds earlier must
    // read "12s ago".
    constexpr int64_t NOW = 1'700'000'000'000;
    EXPECT_EQ(section_summary(card, 1, NOW), "--") << "no thoughts";
    card.model.thoughts.push_back({ NOW - 12'000, test::shared_text("x"), std::nullopt, false });
    EXPECT_EQ(section_summary(card, 1, NOW), "12s ago");
    // Only the last thought in the list counts. Although the one before it has a time, the summary
    // falls back to "--" rather than showing that older age.
    card.model.thoughts.push_back({ std::nullopt, test::shared_text("y"), std::nullopt, false });
    EXPECT_EQ(section_summary(card, 1, NOW), "--") << "the newest has no time";
    // Hide mode is decided before any age is looked at, so the summary reads "hidden" and not the
    // "--" of an untimed thought.
    card.settings.thought = settings::ThoughtMode::Hide;
    EXPECT_EQ(section_summary(card, 1, NOW), "hidden");
    card.model.trend = "rising";
    EXPECT_EQ(section_summary(card, 4, NOW), "rising");
    // The first argument says whether the card is collapsed and picks the verb. The second one
    // adds the key hint.
    EXPECT_EQ(collapse_tooltip(false, false), "Collapse card");
    EXPECT_EQ(collapse_tooltip(true, true), "Expand card (U)");
}

TEST(HudCardView, MaskedWordsBecomeBars)
{
    // The expected widths fit 5.5 a letter, at least 6 and at most 66 a word: one letter gives 6
    // instead of 5.5, six give 33, and twenty stop at the width of twelve. Spaces and tabs around
    // a word make no bars.
    EXPECT_EQ(mask_bars("a"), (std::vector<float> { 6.0f }));
    EXPECT_EQ(mask_bars("  sixsix\t"), (std::vector<float> { 33.0f }));
    EXPECT_EQ(mask_bars(std::string(20, 'w')), (std::vector<float> { 66.0f }));
    std::string forty;
    for (int word = 0; word < 40; ++word)
        forty += "word ";
    // Forty words give only 36 bars, so a long thought is cut off at that number.
    EXPECT_EQ(mask_bars(forty).size(), 36u);
    // The no-break space separates words like a plain one. Four letters give 22 and three give
    // 16.5, even though the accented ones take two bytes each in UTF-8.
    EXPECT_EQ(mask_bars("caf\u00e9\u00a0\u00e9t\u00e9"), (std::vector<float> { 22.0f, 16.5f }))
        << "letters, not bytes";
}

TEST(HudCardView, StatesAndThePill)
{
    EXPECT_EQ(state_look(agent::Current::NOTHING).title, "IDLE");
    EXPECT_EQ(state_look(agent::Current::NOTHING).icon, "activity/plan-pause.svg");
    EXPECT_EQ(state_look(agent::Current::PROMPT).title, "LISTENING");
    EXPECT_EQ(state_look(agent::Current::PROMPT).colour, 0xFF8A3Du);
    // Idle and prompt states share one number range with the activity kinds, so a kind is cast to
    // uint8_t to look up its title, icon and colour.
    EXPECT_EQ(state_look(uint8_t(ActivityKind::Editing)).colour, 0xC8F000u);

    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    // Declared before the window because the scene's build function holds a reference to it.
    // Locals are destroyed in reverse order, so the card outlives the window that draws it.
    HudCard card(settings::HudSettings {}, std::nullopt);
    card.face.kind = uint8_t(ActivityKind::Thinking);
    card.face.label = "FOCUSED";
    card.model.cues.push_back({ "Context nearly full", true });
    auto window = app.open_window({ 200, 40 }, [&](gui::Window&, gui::App& cx) {
        return cx.new_entity<gui::test::SceneView>([&](gui::Context<gui::test::SceneView>&) {
            gui::test::SceneView view;
            view.build = [&card](gui::Window&, gui::App&) -> gui::AnyElement {
                return render_pill(card, gui::div().id("brain-hud-agent"), 120);
            };
            return view;
        });
    });
    window.draw();
    // State, mood label and cue are joined in this order with middle dots. The width below stays
    // at the 120 passed in, so a long line does not widen the pill.
    EXPECT_EQ(window.find("brain-hud-agent")->text(), "THINKING \u00b7 FOCUSED \u00b7 Context nearly full");
    EXPECT_EQ(window.find("brain-hud-agent")->bounds().size.width, 120.0f);
}

TEST(HudWidgets, IdentityLineAndVitalTooltips)
{
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    struct Case {
        HudWho who;
        std::string text;
    };
    // One lane without a known agent reads "AGENT", and a known one gives its name. With several
    // lanes the line shows how many are live, or "1 OF 3" once one of them is focused.
    const Case cases[] = {
        { HudWho { .lanes = 1 }, "AGENT" },
        { HudWho { .lanes = 1, .agent = AgentKind::Codex }, "CODEX" },
        { HudWho { .lanes = 3 }, "CLAUDE CODE 3 LIVE" },
        { HudWho { .lanes = 3, .focused = true }, "CLAUDE CODE 1 OF 3" },
    };
    for (const Case& c : cases) {
        auto window = app.open_window({ 300, 30 }, [&](gui::Window&, gui::App& cx) {
            return cx.new_entity<gui::test::SceneView>([&](gui::Context<gui::test::SceneView>&) {
                gui::test::SceneView view;
                // The identity is captured by value, so the scene does not depend on the loop's
                // case.
                view.build = [who = c.who](gui::Window&, gui::App&) -> gui::AnyElement {
                    return gui::div().id("line").child(render_line(who, std::nullopt));
                };
                return view;
            });
        });
        window.draw();
        EXPECT_EQ(window.find("line")->text(), c.text);
    }
    // The share is shown as a whole percentage, 0.5 as "50%". Without a value the percentage is
    // left out and the reason follows the name directly.
    EXPECT_EQ(vital_tooltip({ vitals::VitalKind::Focus, 0.5f, "3 of 6 steps reading" }),
        "Focus 50% \u00b7 3 of 6 steps reading \u00b7 from session events");
    EXPECT_EQ(vital_tooltip({ vitals::VitalKind::Load, std::nullopt, "no usage reported yet" }),
        "Load \u00b7 no usage reported yet \u00b7 from session events");
}

// On a canvas the card's vitals and mood ease toward the agent's: a tick that moved only those repaints
// their parts without building the card again, and what the window shows is then what a whole frame of
// the same state draws.
TEST(AgentCardBody, EasedValuesAloneRepaintTheirPartsAndShowWhatAWholeFrameShows)
{
    using agent_card::AgentCardBody;
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    std::optional<gui::Entity<AgentCardBody>> body;
    gui::test::TestWindow window = app.open_window({ 340, 600 }, [&](gui::Window&, gui::App& cx) {
        // The entity is made once and handed out again if the callback runs another time, so the
        // test and the window always share one card.
        if (!body)
            body = cx.new_entity<AgentCardBody>([](gui::Context<AgentCardBody>&) {
                return AgentCardBody(agent_card::CANVAS_SURFACE, std::nullopt);
            });
        return *body;
    });
    agent::AgentBrain brain;
    brain.mood = { -0.1f, 0.2f };
    HudWho who;
    // As the canvas steps its card: a tick that asks to be drawn notifies.
    auto tick = [&] {
        // The result tells whether the card asked to be built again. False does not mean that
        // nothing happened: the tick may still have marked a part of the window for repainting,
        // which is_dirty() reveals.
        bool asked = false;
        body->update(app.app(), [&](AgentCardBody& card, gui::Context<AgentCardBody>& cx) {
            asked = card.tick(
                brain, std::nullopt, who, platform::time::Instant::now(), false, 0.016f, 300, 560, cx);
            if (asked)
                cx.notify();
        });
        return asked;
    };
    gui::Window& shown = window.window();
    shown.set_recording(false); // as a real window draws
    // Forces a complete redraw and lets it finish. The wait is bounded at 20 extra milliseconds,
    // so a window that keeps asking for frames cannot hang the test.
    auto whole_frame = [&] {
        shown.refresh();
        app.advance(std::chrono::milliseconds(16));
        for (int wait = 0; wait < 20 && shown.is_dirty(); ++wait)
            app.advance(std::chrono::milliseconds(1));
    };
    // Brings the card to a built and fully drawn state first, so that the mood change below has a
    // finished frame to repaint from.
    tick();
    whole_frame();
    whole_frame();
    // The agent turns calm and lively: the ring, the mood dot and nothing else move for a while.
    brain.mood = { 0.5f, 0.9f };
    int alone = 0, replays = 0, stale = 0;
    for (int frame = 0; frame < 40; ++frame) {
        if (tick())
            continue;
        // The two counters are summed because either way of redrawing without a build counts. The
        // sum is taken before time advances, so any growth belongs to this frame.
        const uint64_t replayed = shown.replay_frames() + shown.canvas_frames();
        // Must be read before time advances, since drawing the frame clears the mark.
        const bool asked = shown.is_dirty();
        // Frames keep their own pace: the step waits for the one asked for.
        app.advance(std::chrono::milliseconds(16));
        for (int wait = 0; wait < 20 && shown.is_dirty(); ++wait)
            app.advance(std::chrono::milliseconds(1));
        if (!asked)
            continue;
        ++alone;
        replays += shown.replay_frames() + shown.canvas_frames() > replayed;
        // A deep copy is needed, because the whole frame drawn next goes to the same surface. No
        // tick runs in between, so both pictures show the same card state and must match pixel for
        // pixel.
        const QImage area_frame = shown.impl().surface->copy();
        whole_frame();
        stale += !(area_frame == *shown.impl().surface);
    }
    // Without this lower bound the two checks below would also hold if no partial repaint had ever
    // happened, with 0 equal to 0.
    EXPECT_GT(alone, 10) << "ticks that moved the eased values alone";
    EXPECT_EQ(replays, alone) << "each repainted the last frame without building it";
    EXPECT_EQ(stale, 0);
}

// On a canvas a new step, thought or cue is built once and then fades in: the ticks of the fade repaint
// only what fades, from the last build, and each such frame shows what a whole frame of the same state
// draws.
TEST(AgentCardBody, RevealsAloneRepaintWhatFadesInAndShowWhatAWholeFrameShows)
{
    using agent_card::AgentCardBody;
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    std::optional<gui::Entity<AgentCardBody>> body;
    gui::test::TestWindow window = app.open_window({ 340, 600 }, [&](gui::Window&, gui::App& cx) {
        if (!body)
            body = cx.new_entity<AgentCardBody>([](gui::Context<AgentCardBody>&) {
                return AgentCardBody(agent_card::CANVAS_SURFACE, std::nullopt);
            });
        return *body;
    });
    agent::AgentBrain brain;
    HudWho who;
    auto tick = [&] {
        bool asked = false;
        body->update(app.app(), [&](AgentCardBody& card, gui::Context<AgentCardBody>& cx) {
            asked = card.tick(
                brain, std::nullopt, who, platform::time::Instant::now(), false, 0.016f, 300, 560, cx);
            if (asked)
                cx.notify();
        });
        return asked;
    };
    gui::Window& shown = window.window();
    shown.set_recording(false);
    // Waits in steps of one millisecond, at most 20, until the window has nothing left to draw.
    auto settle = [&] {
        for (int wait = 0; wait < 20 && shown.is_dirty(); ++wait)
            app.advance(std::chrono::milliseconds(1));
    };
    // The card built afresh, as the frame after a change of what it shows builds it.
    auto whole_frame = [&] {
        body->update(app.app(), [](AgentCardBody&, gui::Context<AgentCardBody>& cx) { cx.notify(); });
        shown.refresh();
        app.advance(std::chrono::milliseconds(16));
        settle();
    };
    tick();
    whole_frame();
    whole_frame();
    int built = 0, alone = 0, replays = 0, stale = 0;
    // Each round adds one thought and one reading step, then runs 45 ticks, which makes 135 ticks
    // in all. The frames after the first build of a round are where the fade is watched.
    for (int step = 0; step < 3; ++step) {
        const int64_t at = platform::time::unix_time_ms();
        brain.observe(test::activity(
            { .kind = ActivityKind::Thinking, .at = at, .thought = "idea " + std::to_string(step) }));
        brain.observe(test::activity({ .kind = ActivityKind::Reading, .at = at, .tool = "Read" }));
        for (int frame = 0; frame < 45; ++frame) {
            const bool rebuilt = tick();
            built += rebuilt;
            const uint64_t replayed = shown.replay_frames() + shown.canvas_frames();
            const bool asked = shown.is_dirty();
            app.advance(std::chrono::milliseconds(16));
            settle();
            // A tick that rebuilt the card is left out only after its frame has been drawn, so its
            // pending redraw is not mistaken for a partial repaint on the next tick.
            if (rebuilt || !asked)
                continue;
            ++alone;
            replays += shown.replay_frames() + shown.canvas_frames() > replayed;
            const QImage area_frame = shown.impl().surface->copy();
            whole_frame();
            stale += !(area_frame == *shown.impl().surface);
        }
    }
    // Three rounds must cause at least three builds. More are allowed, because other changes may
    // also ask for one.
    EXPECT_GE(built, 3) << "each new step builds the card";
    EXPECT_GT(alone, 15) << "ticks that moved the reveals alone";
    EXPECT_EQ(replays, alone) << "each repainted the last frame without building it";
    EXPECT_EQ(stale, 0);
}

} // namespace
} // namespace rarar::hud
