/*
 * Tests how the canvas draws and drives its cards: which cards are live, how bodies are repainted
 * or kept between frames, who gets a press, and how the palette, folder picker, role briefing and
 * focus behave. A test plugs its own card kinds in through the view options, opens a canvas,
 * changes the view or a body's entity inside an update that notifies, lets simulated time or a
 * frame pass, and then checks the window, the scene or what the kind wrote down. The kinds are
 * held by shared pointer, so a test can preset their replies and read their notes while the view
 * uses them. Order matters throughout: replies are set before the frame or click that asks for
 * them, and elements are looked up after a frame has drawn the change.
 */
#include "canvas/tests/view/canvas_harness.hpp"

#include "gui/element/anchored.hpp"
#include "gui/element/div.hpp"
#include "gui/element/elements.hpp"
#include "gui/platform/window_detail.hpp"
#include "platform/temp_folder.hpp"
#include "registry/registry.hpp"

#include <QImage>

#include <algorithm>

namespace canvas::view {
namespace {

using testing::CanvasHarness;
using namespace std::chrono_literals;
namespace scene = orvilan_canvas_core::scene;
using scene::NodeKind;

/// A card kind that shows a body with a known id and records what the frame tells it.
class RecordingKind final : public cards::CardKind {
public:
    explicit RecordingKind(std::string name)
        : m_name(std::move(name))
    {
    }
    // Copies the ids out of the frame, so a test can read them between frames. A call replaces the
    // former list instead of adding to it, so a card that stops being live drops out.
    void sync(const cards::Frame& frame) override
    {
        live.assign(frame.live.begin(), frame.live.end());
        ++syncs;
    }
    // Gives a full-size div that counts left presses, or nothing while no_body is set. Its id is
    // made of the kind's name and the node's id, and tests look it up as one string: "agent-body"
    // and node 7 are found as "agent-body-7".
    std::optional<gui::AnyElement> body(NodeId id, const scene::Node&, gui::Window&, gui::App&) override
    {
        if (no_body)
            return std::nullopt;
        // The listener takes its own share of the counter instead of this, so it can count a press
        // without reaching back into the kind.
        auto count = presses;
        return gui::AnyElement(
            gui::div()
                .id(gui::ElementId(gui::SharedString(m_name), id.value))
                .size_full()
                .on_mouse_down(gui::MouseButton::Left,
                    [count](const gui::MouseDownEvent&, gui::Window&, gui::App&) { ++*count; }));
    }
    std::optional<std::string> title(NodeId, const scene::Node&) override { return title_text; }
    void added(NodeId id, gui::App&) override { added_ids.push_back(id); }
    // Hands over the pending asks and leaves the list empty, so one set of asks is reported once
    // and not again at the next poll.
    std::vector<NodeId> folder_asks() override { return std::exchange(asking, {}); }
    void folder_chosen(NodeId id, bool chosen, gui::App&) override { answers.emplace_back(id, chosen); }
    // Forgets the focus along with the live cards. A view that is to give the focus back must
    // therefore have asked focused() before it calls this.
    void hide() override
    {
        live.clear();
        holding.reset();
    }
    std::optional<NodeId> focused(const gui::Window&) const override { return holding; }
    // Sets holding as well as noting the call, so focused() names this card from now on, as it
    // would after a real change of focus. The list keeps the history, which lets a test tell one
    // call from two.
    void focus(NodeId id, gui::Window&) override
    {
        focused_ids.push_back(id);
        holding = id;
    }
    std::optional<cards::Unbriefed> brief(
        NodeId id, std::string_view text, std::string_view mark, Instant, gui::App&) override
    {
        // Written down before the refusal is looked at, so a refused brief counts in typed too.
        // One accepted and one refused brief make two entries.
        typed.emplace_back(id, std::string(text));
        marks.emplace_back(mark);
        if (refusal)
            return refusal;
        // An accepted brief starts without a result, so an answer left from an earlier one cannot
        // be taken for its own.
        outcome.reset();
        return std::nullopt;
    }
    // Reports a result once and then goes back to nullopt, which stands for a brief still under
    // way. True means the card showed the text, false that it did not.
    std::optional<bool> briefed(NodeId, gui::App&) override { return std::exchange(outcome, std::nullopt); }

    std::vector<NodeId> live;
    int syncs = 0;
    bool no_body = false;
    std::optional<std::string> title_text;
    std::shared_ptr<int> presses = std::make_shared<int>(0);
    std::vector<NodeId> added_ids;
    std::vector<NodeId> asking;
    std::vector<std::pair<NodeId, bool>> answers;
    // While this is set, brief() turns the text down with this reason; a test resets it to let
    // briefs through again.
    std::optional<cards::Unbriefed> refusal;
    std::optional<bool> outcome;
    std::vector<std::string> marks;
    std::optional<NodeId> holding;
    std::vector<NodeId> focused_ids;
    std::vector<std::pair<NodeId, std::string>> typed;

private:
    std::string m_name;
};

// A canvas harness with a recording kind in the Agent slot and another in the Terminal slot. The
// differing names keep their bodies apart when elements are looked up by id.
struct CardHarness : CanvasHarness {
    std::shared_ptr<RecordingKind> agents = std::make_shared<RecordingKind>("agent-body");
    std::shared_ptr<RecordingKind> terminals = std::make_shared<RecordingKind>("terminal-body");

    void open_with_cards()
    {
        ViewOptions made = options();
        // The captures are copies of the shared pointers under the same names, so the callback
        // holds the kinds itself and needs no way back to the harness.
        made.cards = [agents = agents, terminals = terminals](cards::Cards& plugged) {
            plugged.plug(cards::Slot::Agent, agents);
            plugged.plug(cards::Slot::Terminal, terminals);
        };
        open(made);
    }
    // Collects the nodes that pass the test. The pointers lead into the editor's scene, so a node
    // that a later edit removes must not be read through them; keep its id instead.
    std::vector<const scene::Node*> of_kind(auto predicate)
    {
        std::vector<const scene::Node*> out;
        for (const auto* node : editor().scene.iter())
            if (predicate(*node))
                out.push_back(node);
        // Sorted by id so the result does not hang on the order in which the scene is walked.
        // Tests take front() for the earliest card and back() for the one just added.
        std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->id < b->id; });
        return out;
    }
    std::vector<const scene::Node*> terminal_nodes()
    {
        return of_kind([](const scene::Node& node) { return node.kind.is<NodeKind::Terminal>(); });
    }
    /// Changes the view as a listener would, and draws.
    template <class F> void change(F&& function)
    {
        view->update(app.app(), [&](CanvasView& v, Cx& cx) {
            function(v);
            // The notify marks the view as changed, and the frame drawn below then shows the
            // change, so callers can look up elements as soon as this returns.
            cx.notify();
        });
        frame();
    }
    /// The window point of a world point.
    gui::Point at_world(double x, double y)
    {
        // The pan is the world point shown at the window's top left corner. With a pan of (-20,
        // -40) and a zoom of 0.5, the world point (80, 60) comes out at (50, 50).
        auto camera = editor().camera;
        return { float((x - camera.pan.x) * camera.zoom), float((y - camera.pan.y) * camera.zoom) };
    }
    // Goes through change(), so a frame has been drawn with the new card by the time its id is
    // returned.
    NodeId add_agent_card(scene::Rect rect)
    {
        NodeId id;
        change([&](CanvasView& v) {
            // The edit returns a pair whose first part is what the callback returned, here the id
            // of the inserted node.
            id = v.editor
                     .edit("test",
                         [&](scene::Scene& s) {
                             return s.insert(NodeKind { NodeKind::Panel { scene::PanelKind::Agent } }, rect);
                         })
                     .first;
        });
        return id;
    }
};

/// A body that is a view of its own and changes by itself, as the panels' bodies do on their ticks.
struct Counted : gui::Render<Counted> {
    int value = 0;
    // Both the text and the bar's width follow the value, so a change is sure to alter pixels: the
    // bar is 20 px wide at 0, 50 px at 1 and 200 px at 6.
    gui::AnyElement render(gui::Window&, gui::Context<Counted>&) override
    {
        return gui::div()
            .size_full()
            .p(gui::px(6))
            .child(std::to_string(value))
            .child(gui::div().w(gui::px(20.0f + 30.0f * float(value))).h(gui::px(8)).bg(gui::rgb(0x3366cc)));
    }
};

// Gives its live cards one entity as their body. A test updates that entity and so changes the
// body without notifying the canvas view.
class CountedKind final : public cards::CardKind {
public:
    void sync(const cards::Frame& frame) override
    {
        live.assign(frame.live.begin(), frame.live.end());
        // Made at the first sync because a new entity needs the app, which the frame brings along.
        // Later syncs keep it, so its value carries on from one camera to the next.
        if (!counted)
            counted = frame.app.new_entity<Counted>([](gui::Context<Counted>&) { return Counted {}; });
    }
    std::optional<gui::AnyElement> body(NodeId id, const scene::Node&, gui::Window&, gui::App&) override
    {
        // An id outside the last synced list gets no body. This also guards the line below: before
        // the first sync the list is empty, so the unset entity is not dereferenced.
        if (std::find(live.begin(), live.end(), id) == live.end())
            return std::nullopt;
        return gui::AnyElement(*counted);
    }
    std::vector<NodeId> live;
    std::optional<gui::Entity<Counted>> counted;
};

// For a range of cameras, changes the body's entity alone and checks that one frame is drawn, that
// its area is about the card's size, and that the surface then equals a complete render pixel for
// pixel.
TEST(CanvasCards, ABodysOwnChangeRepaintsItsCardAloneAndShowsWhatAWholeFrameShows)
{
    CanvasHarness h;
    auto kind = std::make_shared<CountedKind>();
    ViewOptions made = h.options();
    made.cards = [kind](cards::Cards& plugged) { plugged.plug(cards::Slot::Agent, kind); };
    h.open(made);
    gui::Window& window = h.window->window();
    window.set_recording(false); // as a real window draws: what no area shows is left out
    // A reference and not a copy, so the comparison in the loop sees the surface as the newest
    // frame left it.
    const QImage& shown = *window.impl().surface;
    // Zoomed out the cards' borders are thinner than a pixel; panned by fractions their edges fall
    // between pixels.
    const std::tuple<double, double, double> cameras[] = { { 1.0, -20.0, -40.0 }, { 1.0, -20.5, -40.25 },
        { 0.75, 0.0, 0.0 }, { 0.75, -20.0, -40.0 }, { 0.5, 0.0, 0.0 }, { 1.25, -3.3, 0.0 } };
    for (auto [zoom, x, y] : cameras) {
        h.view->update(h.app.app(), [&](CanvasView& v, Cx& cx) {
            v.editor.camera = { { x, y }, zoom };
            cx.notify();
        });
        // Lets the redraw caused by the new camera finish first. Otherwise it would mix with the
        // body's own frame, and both the frame count and the area would be wrong.
        h.wait(40ms);
        ASSERT_FALSE(kind->live.empty());
        const scene::Node* card = h.editor().scene.get(kind->live.front());
        ASSERT_TRUE(card);
        kind->counted->update(h.app.app(), [](Counted& c, gui::Context<Counted>& cx) {
            ++c.value;
            cx.notify();
        });
        // Read after the body's notify and before time moves on, so the difference counts just
        // what that notify causes.
        uint64_t drawn = window.frames_drawn();
        h.app.advance(20ms);
        EXPECT_EQ(window.frames_drawn(), drawn + 1);
        std::optional<gui::Bounds> area = window.last_frame_area();
        ASSERT_TRUE(area) << zoom;
        // The area is in window pixels and the rect in world units, hence the factor: a card 340
        // units wide covers 255 px at a zoom of 0.75. The tolerance leaves room for edges that
        // fall between pixels.
        EXPECT_NEAR(area->size.width, card->rect.w * zoom, 2.0) << "the card, not the stage";
        EXPECT_NEAR(area->size.height, card->rect.h * zoom, 2.0);
        // A stale pixel outside the repainted area, or a border blended twice at its edge, would
        // make the two images differ.
        EXPECT_TRUE(shown == h.window->render_image(window.scale_factor())) << zoom;
    }
}

/// What one of the viewed bodies below reads as it renders.
struct Source {
    int value = 0;
};

/// A body view that counts its renders; one reads a source entity as it renders.
struct Viewed : gui::Render<Viewed> {
    int value = 0;
    int renders = 0;
    std::optional<gui::Entity<Source>> source;
    bool layered = false;
    int rows = 0;
    gui::AnyElement render(gui::Window&, gui::Context<Viewed>& cx) override
    {
        // Counted inside render and without a notify, so the count itself causes no frame. If it
        // stands still over some frames, the body was kept.
        ++renders;
        // Reading the source through this view's context ties the two together: a notify from the
        // source renders this view again though nobody touched it. A value of 1 and a source of 2
        // show 3, with a bar 110 px wide.
        const int shown = value + (source ? source->read(cx).value : 0);
        gui::Div body = gui::div().size_full().p(gui::px(6));
        // One element for each row, so a high row count changes how much the frame builds before
        // it comes to what follows.
        for (int row = 0; row < rows; ++row)
            body.child(gui::div().h(gui::px(1)));
        body.child(std::to_string(shown))
            .child(gui::div().w(gui::px(20.0f + 30.0f * float(shown))).h(gui::px(8)).bg(gui::rgb(0x3366cc)));
        if (layered)
            body.child(gui::deferred(
                gui::AnyElement(gui::anchored().child(gui::div().id("viewed-layer").size(gui::px(12))))));
        return body;
    }
};

/// The one live card of a panel kind, whose body is a view.
class ViewedKind final : public cards::CardKind {
public:
    void sync(const cards::Frame& frame) override
    {
        live.assign(frame.live.begin(), frame.live.end());
        if (!viewed)
            viewed = frame.app.new_entity<Viewed>([](gui::Context<Viewed>&) { return Viewed {}; });
    }
    std::optional<gui::AnyElement> body(NodeId id, const scene::Node&, gui::Window&, gui::App&) override
    {
        // One entity serves as the body, so just the first live card may have it. The empty list
        // is ruled out first because front() must not be called on it.
        if (live.empty() || live.front() != id)
            return std::nullopt;
        return gui::AnyElement(*viewed);
    }
    // Tells the canvas whether it may keep these bodies between frames. Tests switch it to false
    // to get bodies built afresh as the picture to compare with.
    bool bodies_are_views() const override { return views; }
    // Needs a frame to have synced the kind before, as the entity does not exist until then.
    int renders(gui::App& app) const { return viewed->read(app).renders; }
    std::vector<NodeId> live;
    std::optional<gui::Entity<Viewed>> viewed;
    bool views = true;
};

// While agents work nearly every frame is one card's: the other cards' body views are neither rendered
// nor laid out again, and every frame shows what one with every body built afresh shows.
TEST(CanvasCards, ACardsViewRendersAloneWhileTheOthersAreKeptAndFramesShowWhatFreshBodiesShow)
{
    CanvasHarness h;
    auto agent = std::make_shared<ViewedKind>(), git = std::make_shared<ViewedKind>();
    ViewOptions made = h.options();
    made.cards = [agent, git](cards::Cards& plugged) {
        plugged.plug(cards::Slot::Agent, agent);
        plugged.plug(cards::Slot::Git, git);
    };
    h.open(made);
    gui::Window& window = h.window->window();
    window.set_recording(false); // as a real window draws
    h.wait(40ms);
    ASSERT_FALSE(agent->live.empty());
    ASSERT_FALSE(git->live.empty());
    gui::App& app = h.app.app();
    const gui::Entity<Source> source
        = app.new_entity<Source>([](gui::Context<Source>&) { return Source {}; });
    // Just the git card's view gets the source, so a later step can change what that view reads
    // without touching the view or the canvas.
    git->viewed->update(app, [&](Viewed& v, gui::Context<Viewed>& cx) {
        v.source = source;
        cx.notify();
    });
    // Gives the render caused by attaching the source time to happen, so it is not counted against
    // the first step.
    h.wait(40ms);
    const QImage& shown = *window.impl().surface;

    auto bump = [&](ViewedKind& kind) {
        kind.viewed->update(app, [](Viewed& v, gui::Context<Viewed>& cx) {
            ++v.value;
            cx.notify();
        });
    };
    // Notifies the canvas view but neither body's entity. A body that renders after this does so
    // because its card's layout asked for it.
    auto canvas = [&](auto change) {
        h.view->update(app, [&](CanvasView& v, Cx& cx) {
            change(v);
            cx.notify();
        });
    };
    struct Step {
        const char* what;
        std::function<void()> apply;
        // Whether the step should make that card's body render; the two are checked apart from
        // each other.
        bool agent_renders, git_renders;
    };
    const Step steps[] = {
        { "the agent card's view changes", [&] { bump(*agent); }, true, false },
        { "the git card's view changes", [&] { bump(*git); }, false, true },
        { "what the git card's view reads changes",
            [&] {
                source.update(app, [](Source& s, gui::Context<Source>& cx) {
                    s.value += 2;
                    cx.notify();
                });
            },
            false, true },
        { "the canvas pans by a fraction",
            [&] { canvas([](CanvasView& v) { v.editor.camera.pan.x -= 20.5; }); }, false, false },
        { "the canvas zooms out", [&] { canvas([](CanvasView& v) { v.editor.camera.zoom = 0.75; }); }, false,
            false },
        { "the agent card grows",
            [&] {
                // Pan and zoom leave a body's size in world units alone, so neither body renders
                // for them. A card 40 units wider gives its body a new size to fill, so that one
                // body has to render.
                canvas([&](CanvasView& v) {
                    v.editor.edit("test", [&](scene::Scene& s) {
                        scene::Rect rect = s.get(agent->live.front())->rect;
                        rect.w += 40;
                        return s.resize(agent->live.front(), rect);
                    });
                });
            },
            true, false },
    };
    // The steps build on each other, as nothing is reset between them: the card grows while the
    // zoom is still 0.75 and the pan still off by a fraction.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int agent_before = agent->renders(app), git_before = git->renders(app);
        step.apply();
        h.wait(40ms);
        // Asks whether the body rendered at all and not how often, since more than one frame may
        // fall into the wait.
        EXPECT_EQ(agent->renders(app) > agent_before, step.agent_renders);
        EXPECT_EQ(git->renders(app) > git_before, step.git_renders);
        // Takes the pixels now, because shown refers to the surface that the frames below paint
        // over.
        const QImage kept = shown.copy();

        // The same state is drawn again with keeping switched off, which gives the reference
        // picture for the kept one.
        agent->views = git->views = false;
        window.refresh();
        h.wait(40ms);
        // In the steps that leave the agent's body alone, this proves that the reference frame did
        // build it again. Otherwise the kept picture would be compared with itself.
        EXPECT_GT(agent->renders(app), agent_before);
        EXPECT_TRUE(kept == shown) << "kept bodies show what bodies built afresh show";
        // Goes back to kept bodies and lets them be drawn, so the next step's counts start from a
        // settled state.
        agent->views = git->views = true;
        window.refresh();
        h.wait(40ms);
    }
}

// A kept body's layered content (a confirmation, a menu) is painted after the tree, in frames long after
// the elements above it were built: its records still name where it sits.
TEST(CanvasCards, WhatAKeptBodyLayersOverTheCanvasIsRecordedUnderItsCard)
{
    CanvasHarness h;
    auto agent = std::make_shared<ViewedKind>(), git = std::make_shared<ViewedKind>();
    ViewOptions made = h.options();
    made.cards = [agent, git](cards::Cards& plugged) {
        plugged.plug(cards::Slot::Agent, agent);
        plugged.plug(cards::Slot::Git, git);
    };
    h.open(made);
    h.wait(40ms);
    ASSERT_FALSE(git->live.empty());
    gui::App& app = h.app.app();
    // Switches on the git body's layer, which is the content whose recorded place this test
    // follows.
    git->viewed->update(app, [](Viewed& v, gui::Context<Viewed>& cx) {
        v.layered = true;
        cx.notify();
    });
    agent->views = false; // built in each frame's arena, before the git card
    h.wait(40ms);
    auto layered_id = [&]() -> std::string {
        const auto& records = h.window->window().element_records();
        auto layered = std::find_if(records.begin(), records.end(),
            [](const gui::ElementRecord& r) { return r.global_id.ends_with("viewed-layer"); });
        return layered == records.end() ? std::string("<none>") : layered->global_id;
    };
    const std::string built = layered_id(); // the frame that built the body
    // Taken once the layer has been built, so an equal count at the end means that no frame of the
    // loop rendered this body.
    const int renders = git->renders(app);
    EXPECT_NE(built.find("canvas-card-" + std::to_string(git->live.front().value)), std::string::npos)
        << built;
    for (int frame = 0; frame < 6; ++frame) {
        // The agent card's rows come and go, so what lies above the kept body is built elsewhere in
        // each frame's arena.
        agent->viewed->update(app, [&](Viewed& v, gui::Context<Viewed>& cx) {
            // The row count runs 0, 400, 800 and then the same again, so the agent's body both
            // grows and shrinks between frames.
            v.rows = (frame % 3) * 400;
            cx.notify();
        });
        h.wait(40ms);
        EXPECT_EQ(layered_id(), built) << frame;
    }
    // Without this the loop would prove little: a body built anew in each frame would have its
    // elements above it at hand and be recorded rightly anyway.
    EXPECT_EQ(git->renders(app), renders) << "the body was kept";
}

TEST(CanvasCards, OnlyTheFirstPanelCardOfAKindIsLiveTheOthersSaySo)
{
    CardHarness h;
    h.open_with_cards();
    // The panel with the lowest id in the starter scene is the agent card; the next check confirms
    // it by finding that card's agent body.
    auto first = h.of_kind([](const scene::Node& n) { return n.kind.is<NodeKind::Panel>(); }).front()->id;
    ASSERT_TRUE(h.window->find("agent-body-" + std::to_string(first.value)));
    EXPECT_EQ(h.agents->live, std::vector<NodeId> { first });
    EXPECT_TRUE(h.window->find("canvas-card-title-"
        + std::to_string(
            first.value))); // Panels with no kind plugged in still get their frame, with an empty body.
    // For a node that is no panel the cast gives null, so the pointer is tested before its panel
    // kind is read.
    auto git = h.of_kind([](const scene::Node& n) {
        const auto* panel = n.kind.as<NodeKind::Panel>();
        return panel && panel->panel == scene::PanelKind::Git;
    });
    ASSERT_EQ(git.size(), 1u);
    EXPECT_TRUE(h.window->find("canvas-card-" + std::to_string(git.front()->id.value)));

    // A second, larger agent card beside the first shows the notice and never a body.
    NodeId second = h.add_agent_card({ 96, 760, 600, 500 });
    // Fitting brings both agent cards into view, and the wait gives the camera time to settle. A
    // card shown too small would be a tile and say nothing about which one is live.
    h.click("canvas-zoom-fit");
    h.wait(400ms);
    // Being larger does not win the second card the live place; it gets that when the first is
    // gone.
    EXPECT_FALSE(h.window->find("agent-body-" + std::to_string(second.value)));
    EXPECT_TRUE(h.window->find_text("This panel is live on another card"));
    EXPECT_EQ(h.agents->live, std::vector<NodeId> { first });

    // Deleting the first makes the second live.
    h.change([&](CanvasView& v) { v.editor.edit("drop", [&](scene::Scene& s) { s.remove(first); }); });
    // No extra step is needed for the handover: the frame drawn by the removal already shows the
    // second card's body.
    EXPECT_TRUE(h.window->find("agent-body-" + std::to_string(second.value)));
    EXPECT_EQ(h.agents->live, std::vector<NodeId> { second });
}

// Two offers are registered, one for the Plan slot, which the harness leaves open, and one for the
// Agent slot, which it fills itself. The first must be plugged in and the second must have no
// effect.
TEST(CanvasCards, KindsOtherFeaturesOfferFillOnlyTheSlotsTheCanvasLeavesEmpty)
{
    CardHarness h;
    auto plans = std::make_shared<RecordingKind>("plan-body");
    auto rival_agents = std::make_shared<RecordingKind>("rival-agent-body");
    std::vector<cards::CardContext> told;
    std::shared_ptr<registry::Registry> features = registry::make({});
    features->add(registry::CardOffer {
        .slot = cards::Slot::Plan, .plug = [&](cards::Cards& plugged, const cards::CardContext& context) {
            // Kept as a copy, because the context is lent for the call by reference and is checked
            // after the canvas has opened.
            told.push_back(context);
            plugged.plug(cards::Slot::Plan, plans);
        } });
    features->add(registry::CardOffer {
        .slot = cards::Slot::Agent, .plug = [&](cards::Cards& plugged, const cards::CardContext&) {
            plugged.plug(cards::Slot::Agent, rival_agents);
        } });
    // The offers have to be in place before the canvas opens below, since opening it is what plugs
    // the cards in.
    registry::install(h.app.app(), features);
    h.open_with_cards();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].data_root, h.options().data_root);
    EXPECT_FALSE(told[0].standalone);

    auto plan_cards = h.of_kind([](const scene::Node& n) {
        const auto* panel = n.kind.as<NodeKind::Panel>();
        return panel && panel->panel == scene::PanelKind::Plan;
    });
    ASSERT_FALSE(plan_cards.empty()) << "a new canvas has a plan card";
    NodeId plan = plan_cards.front()->id;
    EXPECT_TRUE(h.window->find("plan-body-" + std::to_string(plan.value)));
    EXPECT_EQ(plans->live, std::vector<NodeId> { plan });
    // A kind that holds a slot is synced when frames are drawn, so a count of 0 shows that the
    // rival was not used. The next check shows that the harness's own kind was.
    EXPECT_EQ(rival_agents->syncs, 0) << "the canvas's own agent cards stay its own";
    EXPECT_FALSE(h.agents->live.empty());
}

// The chat card shows the chat its host lends, else says where the chat is: in a canvas of its own,
// or one whose chat is in another window. A move to another window takes the lent chat back.
TEST(CanvasCards, TheChatCardShowsTheLentChatElseSaysWhereTheChatIs)
{
    // The two hosts differ here in the hint that tells the user how to get the chat. Lending the
    // chat and taking it back must work the same in both.
    for (const bool standalone : { true, false }) {
        SCOPED_TRACE(standalone ? "standalone" : "in the main window's process");
        CardHarness h;
        ViewOptions made = h.options();
        made.standalone = standalone;
        h.open(made);
        h.change([](CanvasView& v) {
            v.editor.edit("chat", [](scene::Scene& s) {
                return s.insert(
                    NodeKind { NodeKind::Panel { scene::PanelKind::Chat } }, { 40, 40, 480, 640 });
            });
        });
        h.click("canvas-zoom-fit");
        h.wait(400ms);
        ASSERT_TRUE(h.window->find("canvas-chat-absent"));
        EXPECT_TRUE(h.window->find_text("Chat is in the main window"));
        const char* how = standalone ? "Open ORVILAN and switch it to Canvas to chat here"
                                     : "Switch the main window to Canvas (Ctrl+Shift+K) to chat here";
        EXPECT_TRUE(h.window->find_text(how)) << how;

        // Shared with the lent builder, which writes it when the card is drawn, after the update
        // that mounts it has returned.
        auto width = std::make_shared<float>(0.0f);
        h.view->update(h.app.app(), [width](CanvasView& v, Cx& cx) {
            v.mount_chat(
                [width](float given, gui::Window&, gui::App&) {
                    *width = given;
                    return gui::AnyElement(gui::div().id("lent-chat").size_full().child("the chat"));
                },
                cx);
        });
        h.frame();
        EXPECT_TRUE(h.window->find("lent-chat"));
        EXPECT_TRUE(h.window->find("canvas-chat-card")) << "the lent chat sits in the card's focus";
        // The width is handed over in world units. If it were in window pixels, this card would
        // report 360 at a zoom of 0.75.
        EXPECT_FLOAT_EQ(*width, 480.0f) << "the card's own width, at any zoom";
        EXPECT_FALSE(h.window->find("canvas-chat-absent"));

        // Takes the lent builder away as a move to another window does, so the card has to fall
        // back to its notice in the next frame.
        h.view->update(h.app.app(), [](CanvasView& v, Cx& cx) { v.rehome(cx); });
        h.frame();
        EXPECT_FALSE(h.window->find("lent-chat"));
        EXPECT_TRUE(h.window->find("canvas-chat-absent"));
    }
}

TEST(CanvasCards, TheShellIsLaidOutAtWorldSizeAndScaledWithTheZoom)
{
    CardHarness h;
    h.open_with_cards();
    // Brings the zoom to 1, where window pixels and world units are the same, so the box can be
    // compared with the node's rect directly.
    h.key("ctrl-0");
    h.wait(400ms);
    auto agent = h.of_kind([](const scene::Node& n) { return n.kind.is<NodeKind::Panel>(); }).front();
    std::string id = "canvas-card-" + std::to_string(agent->id.value);
    auto at_one = h.window->find(id);
    ASSERT_TRUE(at_one);
    EXPECT_NEAR(at_one->bounds().size.width, agent->rect.w, 0.5);
    EXPECT_NEAR(at_one->bounds().size.height, agent->rect.h, 0.5);

    // Half the zoom: half the box on screen, the same layout inside.
    h.click("canvas-zoom-out");
    h.click("canvas-zoom-out");
    h.wait(400ms);
    h.frame();
    // Two steps out from 1 must land on one half. This is asserted because the sizes below are
    // worked out with 0.5; another step size would make them fail for the wrong reason.
    ASSERT_NEAR(h.editor().camera.zoom, 0.5, 1e-9);
    auto at_half = h.window->find(id);
    ASSERT_TRUE(at_half);
    EXPECT_NEAR(at_half->bounds().size.width, agent->rect.w * 0.5, 0.5);
    // Worked out from the camera as it is after zooming, so the origin is checked against both the
    // new zoom and the new pan.
    gui::Point corner = h.at_world(agent->rect.x, agent->rect.y);
    EXPECT_NEAR(at_half->bounds().origin.x, corner.x, 0.5);
    EXPECT_NEAR(at_half->bounds().origin.y, corner.y, 0.5);
}

TEST(CanvasCards, SmallCardsAreTilesAndNotLive)
{
    CardHarness h;
    h.open_with_cards();
    // The starter cards at a zoom where the git card (340 x 200) is 92 px high: below 120 px.
    h.change([](CanvasView& v) { v.editor.camera.zoom = 0.46; });
    auto git = h.of_kind([](const scene::Node& n) {
        const auto* panel = n.kind.as<NodeKind::Panel>();
        return panel && panel->panel == scene::PanelKind::Git;
    });
    EXPECT_FALSE(h.window->find("canvas-card-" + std::to_string(git.front()->id.value))) << "a tile";
    auto agent = h.of_kind([](const scene::Node& n) { return n.kind.is<NodeKind::Panel>(); }).front();
    // The limit applies to the height on screen and not to the height in the world: 156 px at a
    // zoom of 0.46 is a card about 340 units high, above the limit of 120 px.
    EXPECT_TRUE(h.window->find("agent-body-" + std::to_string(agent->id.value))) << "156 px: live";

    // A panel whose kind gives no body keeps its frame, empty, and a press there goes to the editor.
    h.agents->no_body = true;
    // Clears the selection, so a selected card below can only come from the click, and draws the
    // frame that leaves out the body.
    h.change([](CanvasView& v) { v.editor.scene.select(); });
    EXPECT_TRUE(h.window->find("canvas-card-" + std::to_string(agent->id.value)));
    h.window->click(h.at_world(agent->rect.x + 100, agent->rect.y + 200));
    h.frame();
    EXPECT_TRUE(h.editor().scene.is_selected(agent->id));
}

TEST(CanvasCards, ALiveBodyTakesThePressBelowTheTitleBarOnlyInCodingModeWithTheSelectTool)
{
    CardHarness h;
    h.open_with_cards();
    h.click("canvas-add-terminal");
    auto terminals = h.terminal_nodes();
    ASSERT_EQ(terminals.size(), 1u);
    NodeId card = terminals.front()->id;
    // Id and rect are copied out of the node, so the clicks below do not depend on a pointer into
    // the scene.
    scene::Rect rect = terminals.front()->rect;
    EXPECT_EQ(h.terminals->added_ids, std::vector<NodeId> { card }) << "a shell starts at once";
    ASSERT_TRUE(h.window->find("terminal-body-" + std::to_string(card.value)));
    // Starts from an empty selection. A selected card then proves that the editor got a press, and
    // an empty selection that it did not.
    h.change([](CanvasView& v) { v.editor.scene.select(); });

    // 40 units below the top: the card's.
    h.window->click(h.at_world(rect.x + 100, rect.y + 40));
    h.frame();
    EXPECT_EQ(*h.terminals->presses, 1);
    EXPECT_TRUE(h.editor().scene.selection().empty()) << "the editor never saw it";

    // 20 units below the top: the title bar, the editor's.
    h.window->click(h.at_world(rect.x + 100, rect.y + 20));
    h.frame();
    EXPECT_EQ(*h.terminals->presses, 1);
    EXPECT_TRUE(h.editor().scene.is_selected(card));

    // In design mode a shield lies over every card: the editor gets the body's press too.
    h.click("canvas-mode-design");
    h.change([](CanvasView& v) { v.editor.scene.select(); });
    ASSERT_TRUE(h.window->find("canvas-shield"));
    h.window->click(h.at_world(rect.x + 100, rect.y + 200));
    h.frame();
    // The point lies 200 units down, well inside the body, yet the count stays at 1: the shield
    // took the press before the body could.
    EXPECT_EQ(*h.terminals->presses, 1);
    EXPECT_TRUE(h.editor().scene.is_selected(card));
}

TEST(CanvasCards, ThePaletteAddsTerminalsDownTheDiagonalAndDropsWhereReleased)
{
    CardHarness h;
    h.open_with_cards();
    for (int i = 0; i < 3; ++i)
        h.click("canvas-add-terminal");
    auto made = h.terminal_nodes();
    ASSERT_EQ(made.size(), 3u);
    // Each card sits 32 units right of and below the one before, so the third is 64 away from the
    // first and no card wholly covers an earlier one.
    EXPECT_EQ(made[1]->rect.x - made[0]->rect.x, 32.0);
    EXPECT_EQ(made[1]->rect.y - made[0]->rect.y, 32.0);
    EXPECT_EQ(made[2]->rect.x - made[0]->rect.x, 64.0);
    EXPECT_EQ(made[0]->rect.w, 720.0);

    // A drag from the palette: an outline follows, and the drop centres a card under the pointer.
    auto button = h.window->find("canvas-add-claude");
    ASSERT_TRUE(button);
    gui::Point from = button->center();
    gui::Point to { 900, 600 };
    h.window->mouse_move(from);
    h.window->mouse_down(from);
    // Dispatched by hand in order to say that the left button is held during the move, which is
    // what makes it part of a drag.
    h.window->window().dispatch_event(
        gui::MouseMoveEvent { { from.x + 3, from.y }, gui::MouseButton::Left, {} }, h.app.app());
    h.frame();
    ASSERT_TRUE(h.state().palette_drag);
    EXPECT_FALSE(h.state().palette_drag->dragging) << "3 px is still a click";
    auto held_move = [&](gui::Point p) {
        h.window->window().dispatch_event(gui::MouseMoveEvent { p, gui::MouseButton::Left, {} }, h.app.app());
    };
    held_move({ (from.x + to.x) / 2, (from.y + to.y) / 2 });
    held_move(to);
    h.frame();
    EXPECT_TRUE(h.state().palette_drag->dragging);
    h.window->mouse_up(to);
    h.frame();
    auto after = h.terminal_nodes();
    ASSERT_EQ(after.size(), 4u);
    // The highest id belongs to the card just dropped, as the other three were there before.
    const auto* dropped = after.back();
    EXPECT_EQ(dropped->kind.as<NodeKind::Terminal>()->run, "claude");
    auto camera = h.editor().camera;
    // The card is 720 by 440, so its centre lies 360 and 220 from its corner. The drop point
    // becomes a world point by dividing by the zoom and adding the pan, the reverse of at_world,
    // and is rounded to whole units: at zoom 1 and pan -20, x = 900 gives a centre of 880 and a
    // left edge of 520.
    EXPECT_NEAR(dropped->rect.x + 360, std::round(to.x / camera.zoom + camera.pan.x), 1e-9);
    EXPECT_NEAR(dropped->rect.y + 220, std::round(to.y / camera.zoom + camera.pan.y), 1e-9);
    EXPECT_EQ(h.terminals->added_ids.size(), 3u) << "an agent's card waits to be started";
    EXPECT_FALSE(h.state().palette_drag);

    // The palette goes to a panel kind's card when there is one.
    size_t nodes = h.editor().scene.size();
    // The starter scene has an agent card, so this adds none. It has no Brain card, so the next
    // button does add one.
    h.click("canvas-add-agent");
    EXPECT_EQ(h.editor().scene.size(), nodes);
    h.click("canvas-add-brain");
    EXPECT_EQ(h.editor().scene.size(), nodes + 1);
    auto brains = h.of_kind([](const scene::Node& n) {
        const auto* panel = n.kind.as<NodeKind::Panel>();
        return panel && panel->panel == scene::PanelKind::Brain;
    });
    ASSERT_EQ(brains.size(), 1u);
    EXPECT_EQ(brains.front()->label, "BRAIN");
    EXPECT_EQ(brains.front()->rect.w, 520.0);
}

TEST(CanvasCards, FolderAsksOpenOnePickerAndTheAnswerIsOneUndoStep)
{
    CardHarness h;
    h.open_with_cards();
    platform::TempFolder picked;
    auto add = [&](std::string run) {
        return h.view->update(
            h.app.app(), [&](CanvasView& view, Cx& cx) { return view.add_terminal(run, std::nullopt, cx); });
    };
    // Looks the node up anew at each call, because the folder is written by edits that happen
    // between the checks.
    auto cwd_of = [&](NodeId id) { return h.editor().scene.get(id)->kind.as<NodeKind::Terminal>()->cwd; };
    NodeId claude = add("claude");
    NodeId other = add("claude");
    EXPECT_EQ(cwd_of(claude), "") << "no agent folder yet";

    // Two asks in one tick: one picker, the second answered at once with none.
    h.app.dialogs().answer_next_paths({ picked.path() });
    // Set after the picker's answer has been queued, so the answer is there when the picker opens
    // for the first of these two.
    h.terminals->asking = { claude, other };
    h.wait(40ms);
    // The picker's answer comes back through the app's own queue, so that is run dry before the
    // frame and the checks.
    h.app.run_until_idle();
    h.frame();
    ASSERT_EQ(h.app.dialogs().path_prompts.size(), 1u);
    EXPECT_EQ(h.app.dialogs().path_prompts[0].prompt, "Choose folder");
    EXPECT_TRUE(h.app.dialogs().path_prompts[0].directories);
    EXPECT_FALSE(h.app.dialogs().path_prompts[0].files);
    // The answers arrive in the reverse order of the asks: the second card is turned down while
    // the picker is open, the first is answered when the folder is back.
    ASSERT_EQ(h.terminals->answers.size(), 2u);
    EXPECT_EQ(h.terminals->answers[0], std::pair(other, false));
    EXPECT_EQ(h.terminals->answers[1], std::pair(claude, true));
    EXPECT_EQ(cwd_of(claude), picked.path().string());
    EXPECT_FALSE(h.state().folder_picking);

    // A new Codex card starts in the newest agent card's folder, not a newer shell card's.
    platform::TempFolder shell_folder;
    // Adds a shell card that has a folder and is newer than both agent cards. A search by age
    // alone would pick this folder.
    h.change([&](CanvasView& v) {
        v.editor.edit("shell", [&](scene::Scene& s) {
            s.insert(NodeKind { NodeKind::Terminal { "shell", shell_folder.path().string() } },
                { 0, 0, 720, 440 });
        });
    });
    NodeId codex = add("codex");
    // The newest agent card, other, still has no folder and is passed over, so the folder comes
    // from the older one that has one.
    EXPECT_EQ(cwd_of(codex), picked.path().string());

    // The choice was one undo step; a cancelled picker leaves the card without a folder.
    h.app.dialogs().cancel_next();
    h.terminals->asking = { other };
    h.wait(40ms);
    h.app.run_until_idle();
    h.frame();
    // Answers add up over the test, so the one for this ask is the last entry.
    EXPECT_EQ(h.terminals->answers.back(), std::pair(other, false));
    EXPECT_EQ(cwd_of(other), "");
}

TEST(CanvasCards, BriefingTypesTheConnectedRolesAtTheAgentsPromptFromThePanelAndTheMenu)
{
    CardHarness h;
    h.open_with_cards();
    NodeId card;
    NodeId lone;
    h.change([&](CanvasView& v) {
        v.editor.edit("roles", [&](scene::Scene& s) {
            card = s.insert(NodeKind { NodeKind::Terminal { "claude", "/tmp" } }, { 2000, 0, 480, 320 });
            lone = s.insert(NodeKind { NodeKind::Terminal { "codex", "/tmp" } }, { 2000, 600, 480, 320 });
            // The first line names the role and the lines after it are its text, which is why the
            // brief must hold both "Reviewer" and "Read every diff.".
            NodeId first = s.insert(
                NodeKind { NodeKind::Note { "Role: Reviewer\nRead every diff." } }, { 1600, 0, 200, 120 });
            NodeId second = s.insert(NodeKind { NodeKind::Note { "Role: Tester" } }, { 1600, 200, 200, 120 });
            NodeId plain = s.insert(NodeKind { NodeKind::Note { "just a note" } }, { 1600, 400, 200, 120 });
            // Linked in the order first, second, plain. The brief has to name the roles in that
            // order and leave the plain note out.
            for (NodeId note : { first, second, plain })
                s.connect({ note }, { card }, orvilan_canvas_core::connector::Route::Straight);
            return 0;
        });
        // Starts with the agent card that no note is linked to, to see the panel with nothing to
        // brief.
        v.editor.scene.select(lone);
        // Fits the whole scene into the window, so the card can be reached by the right clicks
        // further down. The bounds are optional but surely set here, as the scene has nodes.
        v.editor.camera = v.editor.camera_for_bounds(*v.editor.scene.bounds());
    });
    h.click("canvas-roles-toggle");
    h.wait(300ms);
    EXPECT_EQ(h.window->find("canvas-roles-connected")->text(), "No role connected");
    EXPECT_EQ(h.window->find("canvas-role-brief")->style().opacity, 0.35f);

    h.change([&](CanvasView& v) { v.editor.scene.select(card); });
    EXPECT_EQ(h.window->find("canvas-roles-connected")->text(), "2 roles connected")
        << "the plain note is no role";
    EXPECT_EQ(h.window->find("canvas-role-brief")->style().opacity, 1.0f);
    h.click("canvas-role-brief");
    ASSERT_EQ(h.terminals->typed.size(), 1u);
    EXPECT_EQ(h.terminals->typed[0].first, card);
    const std::string& brief = h.terminals->typed[0].second;
    EXPECT_NE(brief.find("Reviewer"), std::string::npos);
    EXPECT_NE(brief.find("Read every diff."), std::string::npos);
    EXPECT_NE(brief.find("Tester"), std::string::npos);
    EXPECT_LT(brief.find("Reviewer"), brief.find("Tester")) << "in the order of the card's links";
    EXPECT_EQ(h.terminals->marks[0], "Take these roles.");

    // While it is on its way a second brief waits; once the card saw it, the view says what was typed.
    h.click("canvas-role-brief");
    // The second click does not reach the kind, so typed keeps its one entry. The view holds it
    // back itself while briefed() has no result to give.
    EXPECT_EQ(h.terminals->typed.size(), 1u);
    EXPECT_TRUE(h.window->find_text("Something is being typed in this card. Try again in a moment."));
    // Plays the card that has seen the text. The view is not told of it but finds it by asking
    // briefed() during the wait.
    h.terminals->outcome = true;
    h.wait(50ms);
    EXPECT_TRUE(h.window->find_text("Typed its 2 roles at the prompt. Enter sends them."));

    // The menu on the card offers the same; a refusal and a brief that never showed are said.
    h.terminals->refusal = cards::Unbriefed::NoPaste;
    const scene::Node* node = h.editor().scene.get(card);
    // Ten units below the card's top edge is the title bar, so the right click goes to the canvas
    // and its menu and not to the live body.
    gui::Point title = h.at_world(node->rect.x + 40, node->rect.y + 10);
    auto brief_from_menu = [&] {
        h.window->mouse_move(title);
        h.window->mouse_down(title, gui::MouseButton::Right);
        h.window->mouse_up(title, gui::MouseButton::Right);
        // Gives the menu time to open, since its entry is then found by its text and clicked at
        // its centre.
        h.wait(300ms);
        auto entry = h.window->find_text("Brief with its roles");
        ASSERT_TRUE(entry);
        h.window->click(entry->bounds.center());
        h.frame();
    };
    brief_from_menu();
    EXPECT_EQ(h.terminals->typed.size(), 2u);
    EXPECT_TRUE(
        h.window->find_text("Its program is not at a prompt that takes a paste, so nothing was typed."));
    // A refused brief leaves nothing under way, so the next one can be sent at once and is not
    // told to wait.
    h.terminals->refusal.reset();
    brief_from_menu();
    // Must be set after the brief was sent: an accepted brief clears the outcome, so a value set
    // earlier would be lost.
    h.terminals->outcome = false;
    h.wait(50ms);
    EXPECT_TRUE(h.window->find_text("Its program did not show the roles at a prompt. If it is asking you "
                                    "something, answer that first, then brief it again."));
}

TEST(CanvasCards, TheMenuKeepsTheSelectedNoteAsARole)
{
    CardHarness h;
    h.open_with_cards();
    NodeId note;
    h.change([&](CanvasView& v) {
        note = v.editor
                   .edit("note",
                       [](scene::Scene& s) {
                           return s.insert(NodeKind { NodeKind::Note { "Role: Archivist\nKeep the logs." } },
                               { 2000, 0, 220, 160 });
                       })
                   .first;
        // Moves the camera so that the note is inside the window; otherwise the right click below
        // would miss it.
        v.editor.camera = v.editor.camera_for_bounds(*v.editor.scene.bounds());
    });
    const scene::Node* node = h.editor().scene.get(note);
    gui::Point at = h.at_world(node->rect.x + 40, node->rect.y + 40);
    h.window->mouse_move(at);
    h.window->mouse_down(at, gui::MouseButton::Right);
    h.window->mouse_up(at, gui::MouseButton::Right);
    h.wait(300ms);
    EXPECT_FALSE(h.window->find_text("Brief with its roles")) << "a note is no agent";
    auto entry = h.window->find_text("Keep as a role");
    ASSERT_TRUE(entry);
    h.window->click(entry->bounds.center());
    h.frame();
    // The role is filed under the name taken from the note's first line, without the "Role: "
    // before it.
    EXPECT_TRUE(h.state().roles.find("Archivist"));
}

TEST(CanvasCards, TheCardThatHadTheFocusWhenTheViewWasHiddenGetsItBackWhenShown)
{
    CardHarness h;
    h.open_with_cards();
    NodeId card = h.add_agent_card({ 0, 0, 480, 320 });
    // Set by hand, without calling focus(), so focused_ids stays empty and any entry in it later
    // comes from the view.
    h.agents->holding = card;
    h.frame();
    // A hidden view is drawn by no window, so the frame comes after showing it again.
    auto set_shown = [&](bool shown) {
        h.view->update(h.app.app(), [&](CanvasView& v, Cx& cx) { v.set_shown(shown, cx); });
        if (shown)
            h.frame();
    };
    set_shown(false);
    EXPECT_FALSE(h.agents->holding) << "a hidden view keeps no card live";
    set_shown(true);
    // Hiding has cleared holding in the kind, so the id that comes back here was remembered by the
    // view itself.
    ASSERT_EQ(h.agents->focused_ids.size(), 1u);
    EXPECT_EQ(h.agents->focused_ids[0], card);

    // With the canvas itself focused, showing again focuses no card.
    h.agents->holding.reset();
    h.frame();
    set_shown(false);
    set_shown(true);
    // Still the single entry of the first round. A view that kept the remembered card after giving
    // it the focus would add a second one here.
    EXPECT_EQ(h.agents->focused_ids.size(), 1u);
}

TEST(CanvasCards, PressWindowKeyPressesCtrlShiftKInTheViewsWindowAfterTheUpdate)
{
    CardHarness h;
    h.open_with_cards();
    std::vector<gui::Keystroke> seen;
    auto watch = h.app.app().intercept_keystrokes(
        [&](const gui::KeystrokeEvent& event, gui::Window&, gui::App&) { seen.push_back(event.keystroke); });
    h.view->update(h.app.app(), [&](CanvasView& v, Cx& cx) {
        v.press_window_key(h.window->window(), cx);
        // Checked while the view is still being updated. A key sent at once would reach its
        // handlers in the middle of that update.
        EXPECT_TRUE(seen.empty()) << "deferred to the end of the update";
    });
    h.app.run_until_idle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].key, "k");
    EXPECT_TRUE(seen[0].modifiers.shift);
}

TEST(CanvasCards, TheRoomUnderACardsTitleAndTheIdeHeaderFollowItsHeightAndTrail)
{
    CardHarness h;
    h.open_with_cards();
    auto clear = [&] {
        h.change([&](CanvasView& v) {
            // The ids are gathered first and removed afterwards, so the scene does not change
            // while it is being walked.
            std::vector<NodeId> panels;
            for (const auto* node : v.editor.scene.iter())
                if (node->kind.is<NodeKind::Panel>())
                    panels.push_back(node->id);
            v.editor.edit("clear", [&](scene::Scene& s) {
                for (NodeId id : panels)
                    s.remove(id);
                return 0;
            });
        });
    };
    clear();
    // With no card of the kind in the scene the room is zero both ways, and the IDE's room is not
    // given at all.
    EXPECT_EQ(h.state().room_under_title(scene::PanelKind::Brain), (std::pair { 0.0f, 0.0f }));
    EXPECT_FALSE(h.state().ide_room(5));

    auto add = [&](scene::PanelKind kind, double height) {
        NodeId id;
        h.change([&](CanvasView& v) {
            id = v.editor
                     .edit("add",
                         [&](scene::Scene& s) {
                             return s.insert(NodeKind { NodeKind::Panel { kind } }, { 0, 0, 400, height });
                         })
                     .first;
        });
        return id;
    };
    add(scene::PanelKind::Brain, 20);
    // A card 20 units high is lower than its own title, so the room under it stops at 0 and does
    // not go negative. The width is still the card's full 400.
    EXPECT_EQ(h.state().room_under_title(scene::PanelKind::Brain), (std::pair { 400.0f, 0.0f }));

    struct Case {
        double height;
        size_t trail;
        float header;
    };
    // The cases hold height, trail length and expected header. Without a trail the header is 30 at
    // heights of 299 and 800 alike. With 5 entries it goes from 71 to 115 between 299 and 300, so
    // the taller form starts at 300, and there it depends on the trail as well: 2 entries give 93.
    for (Case c : { Case { 299, 5, 71 }, Case { 300, 5, 115 }, Case { 299, 0, 30 }, Case { 800, 0, 30 },
             Case { 800, 2, 93 } }) {
        // Takes away the card of the round before, so the room found below belongs to the card
        // added next.
        clear();
        NodeId ide = add(scene::PanelKind::Ide, c.height);
        auto room = h.state().ide_room(c.trail);
        ASSERT_TRUE(room) << c.height;
        EXPECT_EQ(room->node, ide);
        EXPECT_EQ(room->header, c.header) << c.height << " high, " << c.trail << " entries";
        EXPECT_EQ(room->width, 400.0f);
        // The body gets what the header leaves: 299 less 71 is 228, while 300 less 115 is 185, so
        // the slightly taller card has less room for its body. The floor of 0 is not reached by
        // these cases.
        EXPECT_EQ(room->body, std::max(float(c.height) - c.header, 0.0f));
    }
}

} // namespace
} // namespace canvas::view
