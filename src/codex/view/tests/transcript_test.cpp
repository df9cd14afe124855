// The Codex transcript list in an offscreen Qt window, driven by Qt's own wheel and mouse events: it
// follows the tail until the reader scrolls up and again once they are back at the end, keeps the
// reader's row while items arrive, jumps by the message rail and to a row key, measures again only the
// row a delta changed, and draws nothing at rest.
#include "codex/tests/control/control_support.hpp"
#include "codex/tests/test_json.hpp"
#include "codex/view/stage.hpp"

#include "gui/test/test_app.hpp"
#include "gui/text/text_system.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

namespace {

using namespace codex;
using namespace std::chrono_literals;

struct Holder : gui::Render<Holder> {
    std::shared_ptr<control::TaskControl> control;
    std::shared_ptr<view::StageMemory> memory;
    gui::EntityId id = 0;

    gui::AnyElement render(gui::Window&, gui::Context<Holder>& cx) override
    {
        return gui::div().size_full().flex().flex_col().child(view::task_body(control, memory, id, cx));
    }
};

struct Transcript {
    test::ControlRig rig;
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    std::shared_ptr<view::StageMemory> memory = std::make_shared<view::StageMemory>();

    /// `qt`: a real offscreen Qt window, which takes Qt's events but draws only when asked.
    explicit Transcript(size_t exchanges, gui::Size size = { 1000, 700 }, bool qt = true)
        : app(gui::test::TestOptions { .qt_windows = qt })
    {
        rig.control_task("t1");
        for (size_t n = 0; n < exchanges; ++n)
            add_exchange();
        window = app.open_window(size, [&](gui::Window&, gui::App& a) {
            return a.new_entity<Holder>([&](gui::Context<Holder>& cx) {
                Holder h;
                h.control
                    = std::shared_ptr<control::TaskControl>(rig.control.get(), [](control::TaskControl*) {});
                h.memory = memory;
                h.id = cx.weak_entity().entity_id();
                return h;
            });
        });
        app.app().set_reduced_motion(true);
        sync();
    }
    state::CodexThreadState& task() { return *rig.control->servers()->active_thread_mut(); }
    view::CodexTranscriptView& list() { return *memory->transcript; }
    /// A user message and its reply, as a turn of their own.
    void add_exchange()
    {
        size_t n = task().items.size() / 2;
        std::string turn = "turn-" + std::to_string(n);
        auto item = [&](std::string id, state::CodexItemKind kind, std::string text) {
            state::CodexTimelineItem i;
            i.id = std::move(id);
            i.turn_id = turn;
            i.kind = kind;
            i.text = std::move(text);
            i.completed = true;
            task().items.push_back(std::move(i));
        };
        item("u" + std::to_string(n), state::CodexItemKind::UserMessage, "Question " + std::to_string(n));
        item("r" + std::to_string(n), state::CodexItemKind::AgentMessage,
            "Answer " + std::to_string(n) + ": the build passes, the tests run and nothing else changed.");
    }
    /// What task control's host does after events, then a frame.
    void sync()
    {
        view::sync_transcript(*rig.control, *memory, app.app());
        window->draw();
        app.run_until_idle();
        window->draw();
    }
    gui::Bounds bounds(std::string_view id)
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? probe->bounds() : gui::Bounds {};
    }
    gui::Bounds row(size_t index) { return bounds(gui::ElementId("codex-row", index).text()); }
    size_t last_row() { return list().rows().size() - 1; }
    /// Built (in view or within the overdraw) and wholly inside the list.
    bool fully_shown(size_t index)
    {
        gui::Bounds area = bounds("codex-transcript");
        auto probe = window->find(gui::ElementId("codex-row", index).text());
        return probe && probe->bounds().top() >= area.top() - 0.5f
            && probe->bounds().bottom() <= area.bottom() + 0.5f;
    }
    /// Turns of the wheel through the Qt window: positive notches scroll up, towards older rows.
    void wheel(int notches)
    {
        gui::Point at = bounds("codex-transcript").center();
        QWheelEvent event(QPointF(at.x, at.y), QPointF(at.x, at.y), QPoint(), QPoint(0, notches * 120),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window->native_window(), &event);
        window->draw();
    }
    void click(std::string_view id)
    {
        gui::Point at = bounds(id).center();
        QPointF point(at.x, at.y);
        QMouseEvent move(QEvent::MouseMove, point, point, point, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window->native_window(), &move);
        for (QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
            QMouseEvent event(type, point, point, point, Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window->native_window(), &event);
        }
        QCoreApplication::processEvents();
        window->draw();
    }
};

TEST(CodexTranscript, FollowsTheTailUntilTheReaderScrollsUpAndAgainBackAtTheEnd)
{
    Transcript t(30);
    ASSERT_TRUE(t.list().reading().following);
    ASSERT_GT(t.list().reading().max_offset, 0) << "the rows overflow the list";
    EXPECT_TRUE(t.fully_shown(t.last_row()));
    EXPECT_FALSE(t.window->find("codex-scroll-to-bottom"));

    // Arriving rows keep a following reader at the end.
    t.add_exchange();
    t.sync();
    EXPECT_TRUE(t.fully_shown(t.last_row()));
    EXPECT_TRUE(t.list().at_end());

    // Scrolling up stops following; the reader's rows stay put while more arrive.
    t.wheel(6);
    EXPECT_FALSE(t.list().reading().following);
    EXPECT_FALSE(t.list().at_end());
    size_t read = t.last_row() - 6;
    gui::Bounds reading = t.row(read);
    t.add_exchange();
    t.sync();
    EXPECT_EQ(t.row(read), reading);
    EXPECT_FALSE(t.fully_shown(t.last_row()));
    EXPECT_TRUE(t.window->find("codex-scroll-to-bottom")) << "more than 48 px above the end";

    // Back within reach of the end, the list follows again.
    t.wheel(-40);
    EXPECT_TRUE(t.list().reading().following);
    t.add_exchange();
    t.sync();
    EXPECT_TRUE(t.fully_shown(t.last_row()));

    // The scroll-to-end control does the same from anywhere.
    t.wheel(10);
    ASSERT_FALSE(t.list().at_end());
    t.click("codex-scroll-to-bottom");
    EXPECT_TRUE(t.list().reading().following);
    EXPECT_TRUE(t.fully_shown(t.last_row()));
}

TEST(CodexTranscript, TheScrollToEndButtonTakesItsPressAlone)
{
    Transcript t(30);
    // Every row answers a press, as a row's own controls do; the button floats over one of them.
    std::vector<std::string> pressed;
    t.memory->decorate_row = [&pressed](std::string_view key, gui::AnyElement row, gui::App&) {
        return gui::AnyElement(gui::div()
                                   .id(gui::ElementId("pressable-" + std::string(key)))
                                   .w_full()
                                   .child(std::move(row))
                                   .on_click([&pressed, key = std::string(key)](const gui::ClickEvent&,
                                                 gui::Window&, gui::App&) { pressed.push_back(key); }));
    };
    t.wheel(10);
    ASSERT_FALSE(t.list().at_end());
    gui::Point at = t.bounds("codex-scroll-to-bottom").center();
    bool over_row = false;
    for (size_t index = 0; index <= t.last_row(); ++index)
        if (auto probe = t.window->find(gui::ElementId("codex-row", index).text()))
            over_row = over_row || probe->bounds().contains(at);
    ASSERT_TRUE(over_row) << "the button lies over a row";

    t.click("codex-scroll-to-bottom");
    EXPECT_TRUE(t.list().reading().following);
    EXPECT_TRUE(pressed.empty()) << "the row under the button took the press too: " << pressed.front();

    // A press on a row itself still reaches it.
    t.wheel(10);
    t.click(gui::ElementId("codex-row", t.last_row() - 8).text());
    EXPECT_EQ(pressed.size(), 1u);
}

TEST(CodexTranscript, AReplyGrownDeltaByDeltaDrawsWhatAFreshViewOfTheSameItemsDraws)
{
    // Long enough that the reply's view lays out only the pieces in sight; the deltas grow its last
    // line, cross into a new piece, open a second paragraph and bring markup.
    std::string opening = "It starts with **bold**, `code` and a [link](https://example.com).\n";
    const char* words[] = { "the", "build", "passes", "while", "every", "test", "runs", "again", "once" };
    for (size_t n = 0; opening.size() < 440'000; ++n)
        opening += std::string(words[n % std::size(words)]) + (n % 13 == 12 ? "\n" : " ");
    std::string crossing;
    for (size_t n = 0; crossing.size() < 2'600; ++n)
        crossing += std::string(" ") + words[(n * 5) % std::size(words)];
    const std::string deltas[] = { opening, "and a few more words", crossing, "\n\nA second paragraph starts",
        " with `code`", " and ends." };

    using Event = protocol::NormalizedEvent;
    auto normalized = [](Event e) { return runtime::CodexRuntimeEvent::Normalized { std::move(e) }; };
    Transcript streamed(6, { 1000, 700 }, false);
    streamed.rig.deliver(normalized({ Event::ItemStarted {
        "t1", "turn-s", test::json_value(R"({"id": "m1", "type": "agentMessage", "text": ""})") } }));
    for (size_t step = 0; step < std::size(deltas); ++step) {
        streamed.rig.deliver(normalized({ Event::ItemDelta {
            protocol::DeltaKind::AgentMessage, "t1", "turn-s", "m1", std::nullopt, deltas[step] } }));
        // The first frame after the delta already shows it as it should be.
        view::sync_transcript(*streamed.rig.control, *streamed.memory, streamed.app.app());
        QImage grown = streamed.window->render_image(1);
        ASSERT_TRUE(streamed.list().reading().following) << step;

        Transcript fresh(0, { 1000, 700 }, false);
        fresh.task() = streamed.task();
        fresh.sync();
        fresh.sync();
        QImage opened = fresh.window->render_image(1);
        ASSERT_EQ(grown.size(), opened.size());
        size_t differing = 0;
        for (int y = 0; y < grown.height(); ++y)
            for (int x = 0; x < grown.width(); ++x)
                differing += grown.pixel(x, y) != opened.pixel(x, y);
        EXPECT_EQ(differing, 0u) << "after delta " << step;
        // The reply's row is as tall as a whole layout makes it (the list guesses the rows never shown).
        streamed.sync();
        EXPECT_EQ(streamed.row(streamed.last_row()).size.height, fresh.row(fresh.last_row()).size.height)
            << step;
    }
}

TEST(CodexTranscript, TheRailAndRowKeysJumpToTheirRow)
{
    Transcript t(30, { 1100, 700 });
    ASSERT_TRUE(t.list().rail_interactive()) << "wide enough, with many user messages";
    ASSERT_TRUE(t.window->find("codex-user-checkpoints"));

    // The first tick leads to the first user message, which then opens the list.
    t.click("codex-user-checkpoint-" + t.list().rows()[0].key);
    EXPECT_FALSE(t.list().reading().following);
    EXPECT_NEAR(t.row(0).top(), t.bounds("codex-transcript").top() + 8, 1);

    // A jump by key, as a search hit asks: the row with that key opens the list; an unknown key moves
    // nothing.
    const std::string key = t.list().rows()[20].key;
    ASSERT_TRUE(t.list().jump_to_key(key));
    t.window->draw();
    EXPECT_NEAR(t.row(20).top(), t.bounds("codex-transcript").top() + 8, 1);
    EXPECT_FALSE(t.list().jump_to_key("timeline:missing"));
    t.window->draw();
    EXPECT_NEAR(t.row(20).top(), t.bounds("codex-transcript").top() + 8, 1);

    // Too narrow for the rail: no ticks, and rows take the width back.
    Transcript narrow(30, { 700, 700 });
    EXPECT_FALSE(narrow.list().rail_interactive());
    EXPECT_FALSE(narrow.window->find("codex-user-checkpoints"));
}

TEST(CodexTranscript, TheRailsPreviewsFollowTheirRepliesWhileTheRowsStay)
{
    Transcript t(30, { 1100, 700 }, false);
    ASSERT_TRUE(t.list().rail_interactive());
    const std::string tick = "codex-user-checkpoint-" + t.list().rows()[0].key;
    auto described = [&] {
        auto probe = t.window->find(tick);
        EXPECT_TRUE(probe);
        return probe ? probe->description() : std::string();
    };
    EXPECT_EQ(described(),
        "User: Question 0. Agent: Answer 0: the build passes, the tests run and nothing else "
        "changed.");

    // A delta changes a revision but no key: the rail still takes the reply's new start.
    state::CodexTimelineItem& reply = t.task().items[1];
    reply.text = "Rewritten: " + reply.text;
    reply.touch();
    t.sync();
    EXPECT_EQ(described(),
        "User: Question 0. Agent: Rewritten: Answer 0: the build passes, the tests run and "
        "nothing else changed.");

    // Deltas past the preview's reach leave it as it was.
    reply.text += " " + std::string(400, 'x');
    reply.touch();
    t.sync();
    const std::string long_preview = described();
    EXPECT_TRUE(long_preview.starts_with("User: Question 0. Agent: Rewritten: Answer 0:")) << long_preview;
    reply.text += "yyyy";
    reply.touch();
    t.sync();
    EXPECT_EQ(described(), long_preview);
    EXPECT_FALSE(view::sync_transcript(*t.rig.control, *t.memory, t.app.app())) << "nothing changed since";
}

TEST(CodexTranscript, AMiddlePressShowsTheAutoScrollBadgeUntilEscape)
{
    Transcript t(30);
    const gui::Bounds area = t.bounds("codex-transcript");
    EXPECT_EQ(t.window->find("codex-transcript")->label(), "Codex task transcript");
    ASSERT_TRUE(t.window->find("codex-transcript-scrollbar"));
    const gui::Point press = area.center();

    // With shift held the press is not the list's.
    t.window->click(press, gui::MouseButton::Middle, gui::Modifiers { .shift = true });
    t.window->draw();
    EXPECT_FALSE(t.window->find("codex-autoscroll-indicator"));

    t.window->click(press, gui::MouseButton::Middle);
    t.window->draw();
    auto badge = t.window->find("codex-autoscroll-indicator");
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->label(), "Middle-button auto-scroll active");
    EXPECT_NEAR(badge->center().x, press.x, 0.5f) << "centred where the press was";
    EXPECT_NEAR(badge->center().y, press.y, 0.5f);
    EXPECT_EQ(t.window->find("codex-transcript")->style().cursor, gui::CursorStyle::ResizeUpDown);

    EXPECT_TRUE(t.window->key("escape")) << "Escape stops auto-scroll and is consumed";
    t.window->draw();
    EXPECT_FALSE(t.window->find("codex-autoscroll-indicator"));
    EXPECT_FALSE(t.window->key("escape")) << "nothing left to stop";
}

TEST(CodexTranscript, ADeltaMeasuresOnlyItsOwnRowAgain)
{
    Transcript t(30);
    // Every row measured once, so the list's length is known exactly, then back to the top.
    for (size_t index = t.list().rows().size(); index-- > 0;) {
        ASSERT_TRUE(t.list().jump_to_key(t.list().rows()[index].key));
        t.window->draw();
    }
    const float length = t.list().reading().max_offset;
    gui::TextSystem& text = t.app.app().text_system();
    const size_t changed = 3;
    ASSERT_TRUE(t.fully_shown(changed + 2));
    gui::Bounds above = t.row(changed - 1);
    gui::Bounds below = t.row(changed + 1);

    // Nothing changed: the projection hands over the same rows and the frame shapes nothing.
    EXPECT_FALSE(view::sync_transcript(*t.rig.control, *t.memory, t.app.app()));
    text.reset_stats();
    t.window->draw();
    EXPECT_EQ(text.stats().shaped, 0u);

    // A delta grows one reply by a line: that row is shaped and grows, the rows above stay, the rows
    // below move down by the growth.
    t.task().items[changed].text += "\n\nA second paragraph arrived.";
    t.task().items[changed].touch();
    gui::Bounds before = t.row(changed);
    text.reset_stats();
    EXPECT_TRUE(view::sync_transcript(*t.rig.control, *t.memory, t.app.app()));
    t.window->draw();
    EXPECT_GT(text.stats().shaped, 0u);
    EXPECT_LE(text.stats().shaped, 2u) << "only the changed text is shaped";
    float growth = t.row(changed).size.height - before.size.height;
    EXPECT_GT(growth, 0);
    EXPECT_EQ(t.row(changed - 1), above);
    EXPECT_NEAR(t.row(changed + 1).top(), below.top() + growth, 0.01);
    EXPECT_NEAR(t.list().reading().max_offset, length + growth, 0.01) << "the other rows kept their heights";
}

TEST(CodexTranscript, NoFrameIsDrawnAtRestAfterAGlide)
{
    Transcript t(30, { 1000, 700 }, false);
    t.app.app().set_reduced_motion(false);
    t.app.advance(1s);
    uint64_t rest = t.window->frames_drawn();
    t.app.advance(5s);
    EXPECT_EQ(t.window->frames_drawn(), rest);

    // A wheel turn glides over frames for its 140 ms, then the window rests. Both clocks go on past it:
    // the app's, that the glide reads, even on a machine so loaded that the real one passes 400 ms
    // within a few frames.
    // Rows above come into view measured, so the offset alone may grow: read the distance from the end.
    auto from_end = [&t] { return t.list().reading().max_offset - t.list().reading().offset; };
    float gap = from_end();
    t.window->scroll(t.bounds("codex-transcript").center(), gui::lines(0, 3));
    auto started = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 24 || std::chrono::steady_clock::now() - started < 400ms; ++frame)
        t.app.advance(17ms);
    EXPECT_GT(from_end(), gap);
    EXPECT_GT(t.window->frames_drawn(), rest + 2) << "the glide is animated";
    // A loaded machine draws the glide's frames later than its 140 ms: let the last of them come.
    for (int step = 0; step < 20; ++step) {
        const uint64_t drawn = t.window->frames_drawn();
        started = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - started < 150ms)
            t.app.advance(17ms);
        if (t.window->frames_drawn() == drawn)
            break;
    }
    uint64_t after = t.window->frames_drawn();
    t.app.advance(5s);
    EXPECT_EQ(t.window->frames_drawn(), after);

    // A projection that changes nothing asks for no frame.
    EXPECT_FALSE(view::sync_transcript(*t.rig.control, *t.memory, t.app.app()));
    t.app.advance(1s);
    EXPECT_EQ(t.window->frames_drawn(), after);
}

} // namespace
