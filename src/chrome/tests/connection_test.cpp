/*
 * Checks the connection view at three levels: label functions by their text, elements by drawing
 * them in a test window and reading bounds, styles or pixels, and the beam by the list of quads it
 * would paint. `Scene` does the drawing, `sample_bar` finds a point on a readout's bar from its
 * label, and `quads` collects beam geometry without a window. Many expected positions are worked
 * out from paddings, gaps and label widths, so a layout change in the view means changing the sums
 * here too.
 */
#include "chrome/connection.hpp"

#include "gui/element/elements.hpp"
#include "gui/test/scene.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ui::connection {
namespace {

using gui::px;
using gui::rgb;
using gui::rgba;

/// Draws `build` at the top left of a black window.
struct Scene {
    // Declared before `window`, so the application is built first and destroyed last.
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;

    // `build` is copied into the window's root callback, so anything it captures by reference must
    // outlive the scene.
    explicit Scene(std::function<gui::AnyElement()> build, gui::Size size = { 640, 400 })
    {
        window = gui::test::open_scene(app, size, [build](gui::Window&, gui::App&) -> gui::AnyElement {
            return gui::div().size_full().bg(rgb(0x000000)).flex().flex_col().items_start().child(build());
        });
        window->draw();
    }
    gui::test::ElementProbe find(std::string_view id) const
    {
        // A missing id records a failure and yields an empty probe, so the test goes on instead of
        // dereferencing nothing.
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? *probe : gui::test::ElementProbe({});
    }
    // Renders a new image on each call; tests that probe many points take one image and sample
    // that.
    QColor at(gui::Point point) { return gui::test::sample(window->render_image(1), point); }
    std::string hex(gui::Point point) { return at(point).name().toStdString(); }
};

// Eight digits, red first and alpha last, so "b48cff14" is b48cff at alpha 0x14, or 20 / 255.
// `Scene::hex` differs: it gives "#rrggbb" of a drawn pixel.
std::string hex(gui::Color color)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", color.to_rgba8());
    return buffer;
}

TEST(ConnectionTexts, ActivityIsAWholePercentClampedWithHalvesToEven)
{
    struct Case {
        float activity;
        const char* text;
    };
    // 0.125 is exact in binary, so 12.5 is a true tie and goes to the even 12, where rounding half
    // up would give 13. The NaN needs its own care in the label function, since a NaN passes
    // through `std::clamp` unchanged.
    const Case cases[] = {
        { 0.456F, "ACT 46%" },
        { 2, "ACT 100%" },
        { -0.3F, "ACT 0%" },
        { 0.125F, "ACT 12%" },
        { 0.08F, "ACT 8%" },
        { std::numeric_limits<float>::quiet_NaN(), "ACT 0%" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(activity_label(c.activity), c.text) << c.activity;
}

TEST(ConnectionTexts, MessageDependsOnTheSixCategoriesAndTheSwitchOnly)
{
    SideRecord resting;
    resting.valence = 0.9F;
    resting.arousal = 0.8F;
    resting.activity = 1;
    EXPECT_EQ(readout_message(resting, true), "NO TEXT YET") << "valence, arousal and activity do not count";
    // A negative level is not text: it would be drawn clamped to 0, so the message must stay.
    SideRecord negative = resting;
    negative.language = -0.4F;
    EXPECT_EQ(readout_message(negative, true), "NO TEXT YET");
    SideRecord some = resting;
    some.auditory = 0.01F;
    EXPECT_EQ(readout_message(some, true), "");
    // The switch wins over the levels: the same record that has text to show still reads as off.
    EXPECT_EQ(readout_message(some, false), "TEXT INFERENCE OFF");
}

TEST(ConnectionTexts, UnknownCodesFallBack)
{
    // Code 6 is known and 200 is not, so the pair tells a real lookup from the fallback. Language
    // falls back to its last entry, UNSUPPORTED, not to the first as the two labelled tables do.
    EXPECT_STREQ(interaction_phase(6).label, "WAITING FOR USER");
    EXPECT_EQ(interaction_phase(6).color, 0xff8a3du);
    EXPECT_STREQ(interaction_phase(200).label, "READY");
    EXPECT_STREQ(evidence_kind(2).label, "HUMAN ANALOGY");
    EXPECT_STREQ(evidence_kind(9).label, "OBSERVED");
    EXPECT_STREQ(language_kind(2), "ENGLISH + MALAY");
    EXPECT_STREQ(language_kind(7), "UNSUPPORTED");
}

TEST(ConnectionChips, BoxesColoursAndCappedCount)
{
    Scene s([] {
        return gui::div()
            .flex()
            .flex_col()
            .gap(px(4))
            .child(chip("AI PROCESSING", 0xb48cff).id("chip"))
            .child(count_chip(57, 40).id("over"))
            .child(count_chip(0, 40).id("zero"))
            .child(legend_chip(0xb48cff, false, "INFERRED").id("filled"))
            .child(legend_chip(0xb48cff, true, "ACTIVATION").id("hollow"));
    });
    auto c = s.find("chip");
    EXPECT_EQ(c.bounds().size.height, 20);
    EXPECT_EQ(c.text(), "AI PROCESSING");
    // The chip uses one colour at three strengths: alpha 0x14 (about 0.08) for the fill, 0x8c
    // (about 0.55) for the border and full for the text.
    EXPECT_EQ(hex(std::get<gui::Color>(c.style().background)), "b48cff14");
    EXPECT_EQ(hex(c.style().border_color), "b48cff8c");
    EXPECT_EQ(hex(c.style().text_color), "b48cffff");

    // 57 is over the limit of 40 and is shown as the limit itself.
    EXPECT_EQ(s.find("over").text(), "40 / 40");
    EXPECT_EQ(s.find("zero").text(), "0 / 40");
    EXPECT_EQ(s.find("zero").bounds().size.height, 22);
    EXPECT_EQ(hex(std::get<gui::Color>(s.find("zero").style().background)), "17171aff");

    // The swatch sits 1 px border + 7 px padding in; its middle is filled or left to the chip's fill.
    auto swatch_middle = [&](std::string_view id) {
        // 8 px to the swatch and 4 px more to its middle; 11 px down is half of a 22 px chip.
        auto b = s.find(id).bounds();
        return s.hex({ b.origin.x + 8 + 4, b.origin.y + 11 });
    };
    EXPECT_EQ(swatch_middle("filled"), "#b48cff");
    EXPECT_EQ(swatch_middle("hollow"), "#121214");
    auto hollow = s.find("hollow").bounds();
    // Half a pixel in is the centre of the outline's first column.
    EXPECT_EQ(s.hex({ hollow.origin.x + 8 + 0.5F, hollow.origin.y + 11 }), "#b48cff") << "the outline stays";
}

TEST(ConnectionTrack, FillIsClampedAndMutedIsFainter)
{
    static constexpr const char* IDS[] = { "over", "under", "half", "muted" };
    struct Case {
        float value;
        bool muted;
    };
    // The rows match `IDS` by index. The row with -0.2 doubles as the picture of an empty track
    // that the others are compared with.
    const Case cases[] = { { 1.7F, false }, { -0.2F, false }, { 0.5F, false }, { 0.5F, true } };
    Scene s([&] {
        gui::Div column = gui::div().flex().flex_col().gap(px(10));
        for (size_t i = 0; i < std::size(cases); ++i)
            column.child(gui::div()
                             .id(std::string(IDS[i]))
                             .flex()
                             .w(px(200))
                             .child(track(AI_COLOR, cases[i].muted, cases[i].value)));
        return column;
    });
    QImage image = s.window->render_image(1);
    // 2.5 px down is the middle of the 5 px bar. On a 200 px track a value of 0.5 ends at 100,
    // hence the probes at 99 and 101 below.
    auto px_at = [&](int row, float x) {
        auto b = s.find(IDS[row]).bounds();
        EXPECT_EQ(b.size.height, 5);
        return gui::test::sample(image, { b.origin.x + x, b.origin.y + 2.5F });
    };
    QColor empty = px_at(1, 100);
    EXPECT_LT(empty.lightness(), 20) << "only the faint white bar";
    EXPECT_EQ(px_at(1, 0.5F), empty) << "a negative value leaves it empty";
    EXPECT_GT(px_at(0, 199.5F).green(), 200) << "1.7 fills to the end";
    EXPECT_GT(px_at(2, 99).green(), 200);
    EXPECT_EQ(px_at(2, 101), empty) << "0.5 stops at the middle";
    QColor muted = px_at(3, 50);
    EXPECT_GT(muted.green(), empty.green());
    EXPECT_LT(muted.green(), 90) << "muted is drawn at a quarter strength";
}

/// Samples a labelled bar of a 400 px readout: `fraction` along the bar of the row whose label is `label`.
QColor sample_bar(const SideRecord& r, bool semantics, const char* label, float fraction)
{
    // Draws the human side, so a filled bar is amber. The 400 px width is what the sums below
    // start from.
    Scene s([&] { return gui::div().w(px(400)).child(readout(false, r, semantics)); });
    auto text = s.window->find_text(label);
    EXPECT_TRUE(text) << label;
    // The default colour has red 0, so it would pass as an empty bar; the failure recorded above
    // is what marks the test.
    if (!text)
        return {};
    // Each half of a row: (400 - 2 border - 16 padding - 12 gap) / 2, less the 70 px label and 6 px gap.
    float bar_width = (400 - 2 - 16 - 12) / 2.0F - 76;
    // With these numbers the bar is 185 - 76 = 109 px wide, so a fraction of 0.5 lands 130.5 px
    // right of the label's start.
    float y = text->bounds.origin.y + text->bounds.size.height / 2;
    return s.at({ text->bounds.origin.x + 76 + bar_width * fraction, y });
}

TEST(ConnectionTrack, ValenceSpansFromTheCentreToTheValue)
{
    struct Case {
        float valence, fraction;
        bool filled;
    };
    // The fill lies between 0.5 and the valence, on either side. At 0.25 it covers 0.25 to 0.5, so
    // 0.4 is filled and 0.2 is not; at 0.5 it has no width. -3 and 4 act as 0 and 1.
    const Case cases[] = {
        { 0.5F, 0.25F, false },
        { 0.5F, 0.75F, false },
        { 0, 0.1F, true },
        { 0, 0.9F, false },
        { 1, 0.9F, true },
        { 1, 0.1F, false },
        { 0.25F, 0.4F, true },
        { 0.25F, 0.2F, false },
        { -3, 0.05F, true },
        { 4, 0.95F, true },
    };
    for (const Case& c : cases) {
        SideRecord r;
        // Some text level is needed, or the readout shows its message and mutes the tracks, and a
        // filled bar would fall below the red threshold.
        r.language = 1;
        r.valence = c.valence;
        QColor color = sample_bar(r, true, "VALENCE", c.fraction);
        EXPECT_EQ(color.red() > 150, c.filled) << c.valence << " at " << c.fraction;
    }
    // The centre mark is 1 px at a fractional place, so look for it around the middle, and above the bar.
    SideRecord neutral;
    // Valence keeps its default of 0.5, so there is no fill and any brightness found comes from
    // the mark.
    neutral.language = 1;
    Scene s([&] { return gui::div().w(px(400)).child(readout(false, neutral, true)); });
    auto text = s.window->find_text("VALENCE");
    ASSERT_TRUE(text);
    float middle = text->bounds.origin.x + 76 + ((400 - 2 - 16 - 12) / 2.0F - 76) / 2;
    float y = text->bounds.origin.y + text->bounds.size.height / 2;
    QImage image = s.window->render_image(1);
    int brightest = 0;
    // The bar reaches 2.5 px above its middle, so 3.5 px is just outside it and only the mark can
    // be lit there.
    for (float dx = -2; dx <= 2; ++dx)
        brightest = std::max(brightest, gui::test::sample(image, { middle + dx, y - 3.5F }).red());
    EXPECT_GT(brightest, 0x50) << "the centre mark reaches above the bar";
}

TEST(ConnectionReadout, ChipsFigureAndMessagePerRecord)
{
    struct Case {
        const char* name;
        SideRecord record;
        bool semantics;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    // Activity and arousal are set but none of the six categories, so this record still counts as
    // having no text.
    SideRecord resting;
    resting.activity = 0.08F;
    resting.arousal = 0.9F;
    SideRecord inferred;
    inferred.language = 0.6F;
    inferred.confidence = 1.7F;
    inferred.evidence_kind = 1;
    inferred.language_kind = 1;
    inferred.interaction_phase = 2;
    // Differs from `inferred` only in evidence and confidence, so the language chip vanishes
    // because of those and not because of the language code.
    SideRecord analogy = inferred;
    analogy.evidence_kind = 2;
    analogy.confidence = 0.125F;
    // CONF is absent in both cases that show a message, while the language chip stays when
    // inference is off. Confidence is clamped (1.7 reads 1.00) and shown with two decimals, where
    // the exact tie 0.125 goes to 0.12.
    const Case cases[] = {
        { "resting", resting, true, { "READY", "OBSERVED", "TEXT SIGNALS · INFERRED", "NO TEXT YET" },
            { "CONF", "UNSUPPORTED" } },
        { "inferred", inferred, true, { "AI PROCESSING", "INFERRED TEXT", "MALAY", "CONF 1.00" },
            { "NO TEXT YET" } },
        { "analogy", analogy, true, { "HUMAN ANALOGY", "CONF 0.12" }, { "MALAY" } },
        { "off", inferred, false, { "TEXT INFERENCE OFF", "MALAY" }, { "CONF" } },
    };
    for (const Case& c : cases) {
        Scene s([&] { return gui::div().id("r").w(px(460)).child(readout(true, c.record, c.semantics)); });
        // The text of the whole readout in one string, so a hidden entry must not occur even as
        // part of another label: "MALAY" would also match "ENGLISH + MALAY".
        std::string text = s.find("r").text();
        for (const auto& t : c.shown)
            EXPECT_NE(text.find(t), std::string::npos) << c.name << ": " << t << " in " << text;
        for (const auto& t : c.hidden)
            EXPECT_EQ(text.find(t), std::string::npos) << c.name << ": " << t << " in " << text;
        // The eight row labels stay in each case, message or not.
        for (const char* label :
            { "LANGUAGE", "ATTENTION", "MEMORY", "SOCIAL", "VISUAL", "AUDITORY", "VALENCE", "AROUSAL" })
            EXPECT_NE(text.find(label), std::string::npos) << label;
    }
}

TEST(ConnectionReadout, MutedTracksWhileThereIsAMessage)
{
    SideRecord r;
    r.language = 1;
    r.arousal = 1;
    QColor live = sample_bar(r, true, "LANGUAGE", 0.5F);
    QColor off = sample_bar(r, false, "LANGUAGE", 0.5F);
    EXPECT_GT(live.red(), 200) << "opaque amber";
    // A quarter of amber's red, 0xf0, is 60, and the background adds a little; the range of 40 to
    // 90 leaves room for it.
    EXPECT_GT(off.red(), 40);
    EXPECT_LT(off.red(), 90) << "muted amber";
    EXPECT_LT(sample_bar(r, false, "AROUSAL", 0.5F).red(), 90) << "every track mutes";
    // Arousal alone is not text, so the tracks mute although inference is on.
    SideRecord quiet;
    quiet.arousal = 1;
    EXPECT_LT(sample_bar(quiet, true, "AROUSAL", 0.5F).red(), 90) << "no text yet mutes too";
}

TEST(ConnectionPane, CornersAndActivityLabel)
{
    Scene s([] {
        auto frame = pane_frame(false, 0.456F);
        // Relative and clipping, as `pane_frame` requires: its pieces are placed against the
        // pane's edges.
        gui::Div pane
            = gui::div().id("pane").relative().overflow_hidden().w(px(300)).h(px(200)).bg(rgb(0x121214));
        for (auto& e : frame)
            pane.child(std::move(e));
        return pane;
    });
    auto b = s.find("pane").bounds();
    QImage image = s.window->render_image(1);
    auto at = [&](float x, float y) {
        return gui::test::sample(image, { b.origin.x + x, b.origin.y + y }).name().toStdString();
    };
    struct Probe {
        float x, y;
        const char* color;
    };
    // Each bracket is lit out to the pixel at 13.5 along its arms, dark by 16 and dark inside at
    // (7, 7), so it is an open corner and not a filled square. The far corners mirror this in the
    // 300 by 200 pane: 300 - 13.5 = 286.5 and 200 - 13.5 = 186.5.
    const Probe probes[] = {
        { 0.5F, 0.5F, "#f0b35c" },
        { 13.5F, 1, "#f0b35c" },
        { 1, 13.5F, "#f0b35c" },
        { 7, 7, "#121214" },
        { 16, 1, "#121214" },
        { 299.5F, 0.5F, "#f0b35c" },
        { 286.5F, 1, "#f0b35c" },
        { 293, 7, "#121214" },
        { 0.5F, 199.5F, "#f0b35c" },
        { 7, 193, "#121214" },
        { 299.5F, 199.5F, "#f0b35c" },
        { 298.5F, 186.5F, "#f0b35c" },
        { 293, 193, "#121214" },
        { 150, 100, "#121214" },
    };
    for (const Probe& p : probes)
        EXPECT_EQ(at(p.x, p.y), p.color) << p.x << "," << p.y;
    auto label = s.window->find_text("ACT 46%");
    ASSERT_TRUE(label);
    // The label ends 12 px from the right edge and 8 px from the bottom, within a pixel for text
    // metrics.
    EXPECT_NEAR(label->bounds.right(), b.right() - 12, 1);
    EXPECT_NEAR(label->bounds.bottom(), b.bottom() - 8, 1);
}

// Keeps paint order, so tests can address a quad by its index.
std::vector<gui::PaintQuad> quads(gui::Bounds bounds, uint8_t direction, float phase)
{
    std::vector<gui::PaintQuad> out;
    beam_quads(bounds, direction, phase, [&](const gui::PaintQuad& q) { out.push_back(q); });
    return out;
}

// Expects a plain colour; `std::get` throws if the background holds another kind of fill.
float alpha(const gui::PaintQuad& q)
{
    return std::get<gui::Color>(q.background).a;
}

TEST(ConnectionBeam, ListeningIsADashedLine)
{
    // The line is inset 6 px at each end, so it starts at 16 and is 132 - 12 = 120 long. Dashes of
    // 6 px repeat every 11 px, and the centre is 20 + 22, less half the 1 px height: 41.5. A phase
    // of 0.4 leaves the first dash at the start, so the line does not travel.
    auto dashes = quads({ { 10, 20 }, { 132, 44 } }, LISTENING, 0.4F);
    ASSERT_EQ(dashes.size(), 11u) << "L = 120: dashes at 0, 11 … 110";
    EXPECT_EQ(dashes[0].bounds, (gui::Bounds { { 16, 41.5F }, { 6, 1 } }));
    EXPECT_EQ(dashes[10].bounds, (gui::Bounds { { 126, 41.5F }, { 6, 1 } }));
    EXPECT_EQ(hex(std::get<gui::Color>(dashes[0].background)), "4d4d52ff");

    // 8 - 12 is negative, so the length is held to at least 1 px.
    auto narrow = quads({ { 0, 0 }, { 8, 44 } }, LISTENING, 0);
    ASSERT_EQ(narrow.size(), 1u) << "an 8 px beam still paints";
    EXPECT_EQ(narrow[0].bounds.size.width, 1);
    // 27 - 12 = 15 px: the second dash starts at 11 and has 4 px left.
    auto cut = quads({ { 0, 0 }, { 27, 44 } }, LISTENING, 0);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1].bounds.size.width, 4) << "the last dash is cut at the end";
}

TEST(ConnectionBeam, TrackRunsFromAmberToLimeAndPulsesTravel)
{
    gui::Bounds bounds { { 0, 0 }, { 132, 44 } };
    auto q = quads(bounds, HUMAN_TO_AI, 0);
    // Twelve track segments, then four pulses of two quads each. Segments step by 10 px but are
    // 10.5 px wide, so neighbours overlap and leave no seam.
    ASSERT_EQ(q.size(), 20u);
    EXPECT_EQ(hex(std::get<gui::Color>(q[0].background)), "eeb6588c");
    EXPECT_EQ(hex(std::get<gui::Color>(q[11].background)), "caed048c");
    EXPECT_FLOAT_EQ(q[11].bounds.origin.x, 6 + 11 * 10);
    EXPECT_FLOAT_EQ(q[11].bounds.size.width, 10.5F);

    // Pulse k's glow is q[12 + 2k], its core q[13 + 2k].
    EXPECT_EQ(alpha(q[13]), 0) << "the pulse at the human end is invisible";
    // Pulses stand a quarter of the track apart, so at phase 0 pulse 2 is halfway, centred at 6 +
    // 60 = 66.
    EXPECT_FLOAT_EQ(alpha(q[17]), 1) << "the pulse in the middle shows fully";
    EXPECT_EQ(q[17].bounds, (gui::Bounds { { 6 + 60 - 3, 22 - 3 }, { 6, 6 } }));
    EXPECT_EQ(q[17].corner_radii, gui::Corners<float>::all(3));
    EXPECT_EQ(q[16].bounds, (gui::Bounds { { 6 + 60 - 6, 22 - 6 }, { 12, 12 } }));
    EXPECT_EQ(std::get<gui::Color>(q[16].background).to_rgba8() & 0xff, 77u) << "glow at 0.3";

    // Sorted because wrapping changes which pulse stands where; only the set of positions is
    // compared.
    auto cores = [](const std::vector<gui::PaintQuad>& all) {
        std::vector<float> xs;
        for (size_t i = 13; i < all.size(); i += 2)
            xs.push_back(all[i].bounds.origin.x);
        std::sort(xs.begin(), xs.end());
        return xs;
    };
    auto near = [&](const std::vector<float>& a, const std::vector<float>& b, const char* what) {
        // A failed assertion leaves this lambda only, not the test; it guards the indexing below
        // against lists of different length.
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-3) << what;
    };
    // -0.1 and 0.9 are the same point of the cycle. Flowing back mirrors the position, so 0.2 one
    // way matches 0.8 the other.
    near(cores(quads(bounds, HUMAN_TO_AI, 0.9F)), cores(quads(bounds, HUMAN_TO_AI, -0.1F)), "phase wraps");
    near(cores(quads(bounds, AI_TO_HUMAN, 0.2F)), cores(quads(bounds, HUMAN_TO_AI, 0.8F)), "reversed");
    near(cores(quads(bounds, 7, 0.2F)), cores(quads(bounds, AI_TO_HUMAN, 0.2F)), "unknown codes flow back");
    // Follows one pulse by index, since sorted positions would hide the direction. Neither phase
    // makes pulse 0 wrap: it goes from 0.8 to 0.7 of the track.
    EXPECT_LT(quads(bounds, AI_TO_HUMAN, 0.3F)[13].bounds.origin.x,
        quads(bounds, AI_TO_HUMAN, 0.2F)[13].bounds.origin.x)
        << "AI to human moves leftwards as the phase grows";
    // 1 - 1e-9 rounds to 1.0F, so a wrapped phase can land right on the end. There the centre is
    // at 126 and the 12 px glow reaches 132, the edge itself.
    for (const auto& quad : quads(bounds, HUMAN_TO_AI, -1e-9F))
        EXPECT_LE(quad.bounds.right(), 132) << "a phase just below zero stays inside";
}

TEST(ConnectionBeam, CanvasPaintsThePulsesAndTheDashes)
{
    for (uint8_t direction : { HUMAN_TO_AI, LISTENING }) {
        // Same 132 px width as above, so the middle pulse is at 66, the first dash covers 6 to 12
        // and the gap runs to 17; 9 and 14 fall within them.
        Scene s([=] {
            return gui::div().id("beam").w(px(132)).h(px(44)).child(bridge_beam(direction, 0).size_full());
        });
        auto b = s.find("beam").bounds();
        QImage image = s.window->render_image(1);
        auto at = [&](float x) { return gui::test::sample(image, { b.origin.x + x, b.origin.y + 22 }); };
        if (direction == HUMAN_TO_AI) {
            EXPECT_GT(at(66).lightness(), 80) << "full pulse at the middle";
            EXPECT_LT(at(66).blue(), 60) << "between amber and lime";
        } else {
            EXPECT_EQ(at(9).name().toStdString(), "#4d4d52");
            EXPECT_EQ(at(14).name().toStdString(), "#000000") << "a gap between dashes";
        }
    }
}

} // namespace
} // namespace ui::connection
