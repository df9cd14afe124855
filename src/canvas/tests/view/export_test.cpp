/*
 * Checks exporting the canvas as a PNG, an SVG or a clipboard picture, from the bare helpers up to
 * clicks in the panel. The helper tests call the exports functions directly: pixel limits, file
 * names, the running measure of the picture, and the titles, icons, fonts and line breaks gathered
 * in Prepared. The panel tests open a CanvasHarness, start an export by click, key or view call,
 * let the background work finish with settle(), and then read the status row and the file or
 * clipboard. While exporting.busy is set no second export starts, so a test must settle one before
 * it asks for the next.
 */
#include "canvas/tests/view/canvas_harness.hpp"

#include "canvas/export.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/text/text_system.hpp"

#include <QColor>
#include <QImage>

#include <cstdlib>
#include <functional>

namespace canvas::view {
namespace {

using testing::CanvasHarness;
using namespace std::chrono_literals;
namespace scene = orvilan_canvas_core::scene;

// The span only points into the text and owns nothing, so the string behind it must outlive the
// call it is passed to.
std::span<const uint8_t> bytes_of(std::string_view text)
{
    return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
}

// Sides are rounded to the nearest pixel after the scale is cut: 100 * 0.8192 = 81.92 gives 82,
// and 10000 * 0.69282 = 6928.2 gives 6928. The returned scale is the one really used, not the one
// asked for, so a caller has to draw with that.
TEST(CanvasExport, APictureKeepsItsScaleUntilThePngLimitsMakeItSmaller)
{
    struct Case {
        double w, h, asked;
        exports::Pixels pixels;
    };
    const Case cases[] = {
        { 100, 50, 3, { 300, 150, 3.0 } },
        { 100, 50, 1, { 100, 50, 1.0 } },
        // One side past 16,384 at this scale: the long side is held there.
        { 20000, 100, 1, { 16384, 82, 16384.0 / 20000.0 } },
        // The area past 48 million pixels: sqrt(0.48) per unit, and 6,928² fits.
        { 10000, 10000, 2, { 6928, 6928, std::sqrt(0.48) } },
        // Nothing is ever drawn smaller than one pixel a side.
        { 0, 0, 2, { 1, 1, 2.0 } },
    };
    for (const Case& c : cases) {
        exports::Pixels got = exports::pixels_of(c.w, c.h, c.asked);
        EXPECT_EQ(got.width, c.pixels.width) << c.w << "x" << c.h;
        EXPECT_EQ(got.height, c.pixels.height) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(got.scale, c.pixels.scale) << c.w << "x" << c.h;
    }
    // Rounding up at the limit must not pass it: the scale shrinks until the pixels fit.
    for (double side : { 6929.0, 7000.5, 12345.0, 16384.0 }) {
        // The second side is a hair longer than the first, so the two round differently; that is
        // where a product could slip just over the area limit. 16384 * 1.0001 is also past the
        // longest side before any scaling.
        exports::Pixels got = exports::pixels_of(side, side * 1.0001, 3);
        EXPECT_LE(double(got.width) * got.height, exports::MOST_PIXELS) << side;
        EXPECT_LE(std::max(got.width, got.height), exports::MOST_SIDE) << side;
    }
}

TEST(CanvasExport, NamesOfSavedPicturesAreSafeAndNeverTakeAnotherFile)
{
    // Separators, control characters and the like each become a dash, while dots and spaces at the
    // ends are cut. If that leaves nothing, as with " . .  ", the stem is "canvas", so a file
    // always gets a name.
    EXPECT_EQ(exports::file_stem("a/b:c?"), "a-b-c-");
    EXPECT_EQ(exports::file_stem(" . .  "), "canvas");
    EXPECT_EQ(exports::file_stem("Plan B."), "Plan B");
    EXPECT_EQ(exports::file_stem("tab\there\x7f"), "tab-here-");
    EXPECT_EQ(exports::file_name("/tmp/pictures/Plan B.png"), "Plan B.png");
    EXPECT_EQ(exports::file_name("/"), "/") << "a path without a last part shows whole";

    platform::TempFolder folder;
    auto at = [&](const char* name) { return folder.path() / name; };
    // An extension that fits the asked kind is kept whatever its case. Any other is treated as
    // part of the name and the right one is added behind it, so the file's ending always matches
    // its contents.
    EXPECT_EQ(exports::target(at("shot.PNG"), false), at("shot.PNG"));
    EXPECT_EQ(exports::target(at("shot.svg"), true), at("shot.svg"));
    EXPECT_EQ(exports::target(at("shot"), false), at("shot.png"));
    EXPECT_EQ(exports::target(at("shot.jpg"), false), at("shot.jpg.png"));
    EXPECT_EQ(exports::target(at("shot.svg"), false), at("shot.svg.png")) << "a PNG asked for";
    testing::write_file(at("shot.png"), "x");
    // The number goes before the extension and counts up from 2 until a free name is found: with
    // shot.png and shot (2).png both there, the third is shot (3).png.
    EXPECT_EQ(exports::target(at("shot"), false), at("shot (2).png"));
    testing::write_file(at("shot (2).png"), "x");
    EXPECT_EQ(exports::target(at("shot"), false), at("shot (3).png"));

    // The second half of the pair tells good news from bad; the status row has a colour of its own
    // for failures.
    EXPECT_EQ(
        exports::Said::saved("/tmp/x/board.png").words(), std::pair(std::string("Saved board.png"), true));
    EXPECT_EQ(
        exports::Said::copied(300, 150).words(), std::pair(std::string("Copied, 300 \u00d7 150 px"), true));
    EXPECT_EQ(exports::Said::failed("There is nothing to export").words(),
        std::pair(std::string("There is nothing to export"), false));
}

// The panel's size label follows the scene's changes; after each of these it must be what a walk of
// every node gives, and the last export's nodes are told apart from others exactly as such a walk would.
TEST(CanvasExport, TheMeasureAfterAnyEditIsWhatAFreshWalkGives)
{
    namespace core = orvilan_canvas_core;
    core::exports::Look look;
    look.font = "Helvetica Neue, sans-serif";
    scene::Scene made;
    auto shape = [&](scene::Scene& s, core::geom::Rect at) {
        return s.insert(scene::NodeKind { scene::NodeKind::Shape {} }, at);
    };
    NodeId frame = made.insert(scene::NodeKind { scene::NodeKind::Frame { "f" } }, { 0, 0, 400, 300 });
    NodeId inner = shape(made, { 20, 40, 50, 50 });
    ASSERT_TRUE(made.set_frame(inner, frame));
    NodeId a = shape(made, { 500, 0, 100, 100 });
    NodeId b = shape(made, { 900, 400, 100, 100 });
    NodeId far = shape(made, { 1500, 800, 10, 10 });
    ASSERT_TRUE(made.connect({ a }, { b }, core::connector::Route::Straight));
    // Filled in by the "add" case and used by the delete case after it. The cases share one scene
    // and run in order, so none can be moved or dropped without changing what the later ones start
    // from.
    NodeId added {};

    // same_nodes says whether the picture still consists of the nodes it had before the edit,
    // however they moved. It decides both what picks(before) must answer and whether the members()
    // number may change.
    struct Case {
        const char* edit;
        std::function<void(scene::Scene&)> apply;
        bool same_nodes;
        // Past what the scene remembers, the measure walks it whole and cannot tell a move.
        bool remembered = true;
    };
    const std::vector<Case> cases = {
        { "move inside the picture", [&](scene::Scene& s) { s.move_by(std::vector { a }, 30, 10); }, true },
        { "the node on the far edge moves in: the picture shrinks",
            [&](scene::Scene& s) { s.move_by(std::vector { far }, -400, -300); }, true },
        { "resize past the edge",
            [&](scene::Scene& s) {
                s.resize(b, { 900, 400, 700, 650.5 });
            },
            true },
        { "a connector follows its node", [&](scene::Scene& s) { s.move_by(std::vector { a }, -700, 0); },
            true },
        { "add",
            [&](scene::Scene& s) {
                added = shape(s, { -900, -900, 20, 20 });
            },
            false },
        { "delete the node on the edge", [&](scene::Scene& s) { s.remove(added); }, false },
        { "select one node", [&](scene::Scene& s) { s.select(b); }, false },
        { "move the selected node", [&](scene::Scene& s) { s.move_by(std::vector { b }, 5, 5); }, true },
        { "select the frame: its contents come too", [&](scene::Scene& s) { s.select(frame); }, false },
        { "a node leaves the selected frame",
            [&](scene::Scene& s) {
                s.set_frame(inner, std::nullopt);
                s.move_by(std::vector { inner }, -300, 0);
            },
            false },
        { "select nothing: everything again", [&](scene::Scene& s) { s.select(); }, false },
        { "more changes than the scene remembers",
            [&](scene::Scene& s) {
                // Each step moves y by 1, so it is a real change even when i % 3 is 0. The nodes
                // alternate, so the changes do not all fall on one node.
                for (int i = 0; i < 5000; ++i)
                    s.move_by(std::vector { i % 2 ? a : far }, i % 3, 1);
            },
            true, false },
        { "delete everything",
            [&](scene::Scene& s) {
                for (NodeId id : core::exports::picked(s))
                    s.remove(id);
            },
            false },
    };

    exports::Measure measure;
    measure.update(made, look);
    std::vector<NodeId> before = core::exports::picked(made);
    for (const Case& c : cases) {
        // Taken before the edit, because members() is compared with itself across the update; the
        // number means nothing on its own.
        uint64_t members = measure.members();
        c.apply(made);
        measure.update(made, look);
        std::vector<NodeId> picked = core::exports::picked(made);
        EXPECT_EQ(measure.bounds(), core::exports::bounds(made, picked, look, exports::PADDING)) << c.edit;
        EXPECT_TRUE(measure.picks(picked)) << c.edit;
        EXPECT_EQ(measure.picks(before), c.same_nodes) << c.edit;
        // A case with the same nodes but more changes than remembered is left out of both
        // branches: after a whole walk the number may change or not, and either is accepted.
        if (c.same_nodes && c.remembered) {
            EXPECT_EQ(measure.members(), members) << c.edit << ": moving changes no member";
        } else if (!c.same_nodes) {
            EXPECT_NE(measure.members(), members) << c.edit;
        }
        before = std::move(picked);
    }
    // The last case deleted every node, and a picture of nothing has no bounds rather than empty
    // ones.
    EXPECT_FALSE(measure.bounds());

    // Another scene, even a copy of this one edited apart, is walked whole.
    scene::Scene copy = made.clone();
    shape(copy, { 0, 0, 10, 10 });
    // Both scenes get exactly one insert after the copy, so neither the node count nor the number
    // of edits tells them apart. Only the spot of the new shape differs, and the measure must not
    // carry what it knows of one over to the other.
    shape(made, { 50, 50, 10, 10 });
    measure.update(made, look);
    measure.update(copy, look);
    EXPECT_EQ(
        measure.bounds(), core::exports::bounds(copy, core::exports::picked(copy), look, exports::PADDING));
}

TEST(CanvasExportHost, APicturesTypeComesFromItsFirstBytesAndNothingElse)
{
    // The RIFF strings are built with an explicit length, since a plain literal would end at its
    // first zero byte. With 11 bytes the last letter of WEBP is missing, so a head cut short is no
    // match.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        { "GIF89a......", "image/gif" },
        { "\x89PNG\r\n\x1a\n", "image/png" },
        { "\xff\xd8\xff", "image/jpeg" },
        { std::string("RIFF\0\0\0\0WEBP", 12), "image/webp" },
        { std::string("RIFF\0\0\0\0WEB", 11), std::nullopt },
        { std::string("RIFF\0\0\0\0AVI ", 12), std::nullopt },
        { "\xff\xd8", std::nullopt },
        { "hello, world", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [head, mime] : cases)
        EXPECT_EQ(exports::image_type(bytes_of(head)), mime) << head;

    // The name says nothing: a PNG called .jpg is a PNG, a text is no picture, a huge file is not read.
    platform::TempFolder folder;
    testing::write_file(folder.path() / "shot.jpg", "\x89PNG\r\n\x1a\nrest");
    testing::write_file(folder.path() / "notes.png", "just words");
    testing::write_file(folder.path() / "huge.png", "\x89PNG");
    std::filesystem::resize_file(folder.path() / "huge.png", exports::MOST_PICTURE_BYTES + 1);
    exports::Prepared host;
    auto png = host.picture((folder.path() / "shot.jpg").string());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->mime, "image/png");
    // 8 bytes of signature and the 4 of "rest": the picture is handed over whole, not just the
    // head that was looked at.
    EXPECT_EQ(png->bytes.size(), 12u);
    EXPECT_FALSE(host.picture((folder.path() / "notes.png").string()));
    EXPECT_FALSE(host.picture((folder.path() / "huge.png").string()));
    EXPECT_FALSE(host.picture((folder.path() / "missing.png").string()));
}

TEST(CanvasExportHost, IconsTakeTheAskedColourAndLoseTheirOwnPlaceAndSize)
{
    // The colour is packed as red, green, blue, alpha from the high byte down, so the last two hex
    // digits are the ones that go.
    EXPECT_EQ(exports::hex_colour({ 0xd6ff1aff }), "#d6ff1a");
    EXPECT_EQ(exports::hex_colour({ 0x0b0d1280 }), "#0b0d12") << "zeros kept, alpha dropped";

    // Everything that must change is in this one asset: the XML declaration and the root's width
    // and height go, and currentColor and white in either spelling become the asked colour.
    // "#fff-ish" must stay, which shows that a whole attribute value is matched and not just its
    // beginning.
    std::string asset = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" "
                        "height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" >"
                        "<path d=\"M1 1\" fill=\"#fff\"/><circle fill=\"#FFFFFF\" title=\"#fff-ish\"/></svg>";
    EXPECT_EQ(exports::recoloured(asset, { 0xd6ff1aff }),
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#d6ff1a\">"
        "<path d=\"M1 1\" fill=\"#d6ff1a\"/><circle fill=\"#d6ff1a\" title=\"#fff-ish\"/></svg>");
    // x and y go from the root as well, for the icon is nested in a larger picture that decides
    // where it sits.
    EXPECT_EQ(exports::recoloured("<svg x=\"2\" y=\"3\" viewBox=\"0 0 9 9\"><g/></svg>", { 0x000000ff }),
        "<svg viewBox=\"0 0 9 9\"><g/></svg>");
    // Once width and height are taken off, the view box is all that tells how large the drawing
    // is, so an asset without one is refused.
    EXPECT_FALSE(exports::recoloured("<svg width=\"24\" height=\"24\"><path/></svg>", { 0xffffffff }))
        << "it could not be scaled";
    EXPECT_FALSE(exports::recoloured("<svg viewBox=\"0 0 9 9\"", { 0xffffffff })) << "no end to its tag";
    EXPECT_FALSE(exports::recoloured("<g viewBox=\"0 0 9 9\"></g>", { 0xffffffff })) << "no root";
    // An attribute without its closing quote leaves the head as it was.
    EXPECT_EQ(exports::recoloured("<svg viewBox=\"0 0 9 9\" width=\"24>x", { 0xffffffff }),
        "<svg viewBox=\"0 0 9 9\" width=\"24>x");

    // The cards' own assets nest: a view box, the colour, no size of their own.
    exports::Prepared host;
    scene::Scene made;
    NodeId agent
        = made.insert(scene::NodeKind { scene::NodeKind::Panel { scene::PanelKind::Agent } }, { 0, 0, 9, 9 });
    NodeId note = made.insert(scene::NodeKind { scene::NodeKind::Note { "x" } }, { 0, 0, 9, 9 });
    auto icon = host.icon(*made.get(agent), { 0xd6ff1aff });
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->starts_with("<svg")) << *icon;
    EXPECT_NE(icon->find("viewBox="), std::string::npos);
    EXPECT_NE(icon->find("#d6ff1a"), std::string::npos);
    // Only the root tag is searched, because shapes inside may have widths of their own. The space
    // before the word keeps stroke-width from matching.
    EXPECT_EQ(icon->substr(0, icon->find('>')).find(" width=\""), std::string::npos) << *icon;
    EXPECT_FALSE(host.icon(*made.get(note), { 0xd6ff1aff }));
}

TEST(CanvasExportHost, TitlesFontsAndLinesAreThoseTheCanvasShows)
{
    exports::Prepared host(0.9, 0.25);
    EXPECT_DOUBLE_EQ(host.baseline(10, 14), 10.25);
    EXPECT_EQ(host.lines(14, 100, "two\nwords"), (std::vector<std::string> { "two", "words" }));
    // Empty text is still one line, an empty one, not a list without lines.
    EXPECT_EQ(host.lines(14, 100, ""), (std::vector<std::string> { "" }));

    scene::Scene made;
    // Returns a pointer into the scene. Each use below reads it before the next node is added, so
    // no pointer has to survive an insert.
    auto add = [&](scene::NodeKind kind, std::string label = {}) {
        NodeId id = made.insert(std::move(kind), { 0, 0, 100, 100 });
        (void)made.update(id, [&](scene::Node& node) { node.label = label; });
        return made.get(id);
    };
    // A terminal is titled by its kind even though it has a label, while a frame shows its own
    // name and falls back to "Frame" when that is empty. A note has no title at all.
    EXPECT_EQ(host.title(*add(scene::NodeKind { scene::NodeKind::Terminal {} }, "build")), "TERMINAL");
    EXPECT_EQ(host.title(*add(scene::NodeKind { scene::NodeKind::Frame { "" } })), "Frame");
    EXPECT_EQ(host.title(*add(scene::NodeKind { scene::NodeKind::Frame { "Sprint" } })), "Sprint");
    EXPECT_EQ(host.title(*add(scene::NodeKind { scene::NodeKind::Note { "hi" } })), "");
    EXPECT_EQ(
        host.title(*add(scene::NodeKind { scene::NodeKind::Panel { scene::PanelKind::Plan } })), "PLAN");
    EXPECT_EQ(host.title(*add(scene::NodeKind { scene::NodeKind::Browser {} })), "BROWSER");

    // The system font's internal name means nothing to an SVG reader, so it is replaced by the
    // fallback list. A named family is put in front of that list, but not when it already heads
    // it.
    const std::pair<const char*, const char*> fonts[] = {
        { ".SystemUIFont", "Helvetica Neue, sans-serif" },
        { "Helvetica Neue", "Helvetica Neue, sans-serif" },
        { "", "Helvetica Neue, sans-serif" },
        { "Menlo", "Menlo, Helvetica Neue, sans-serif" },
    };
    for (const auto& [family, list] : fonts) {
        gui::Font font;
        font.family = gui::SharedString(std::string(family));
        EXPECT_EQ(exports::look_for(font).font, list) << family;
    }
}

TEST(CanvasExportHost, TextIsWrappedWhereTheWindowsTextSystemWrapsIt)
{
    gui::test::TestApp app;
    gui::TextSystem& text = app.app().text_system();
    gui::Font font;
    scene::Scene made;
    NodeId note = made.insert(scene::NodeKind { scene::NodeKind::Note { "hello world" } }, { 0, 0, 84, 200 });
    NodeId paragraphs
        = made.insert(scene::NodeKind { scene::NodeKind::Note { "one\n\ntwo" } }, { 0, 300, 400, 200 });
    std::vector<NodeId> ids { note, paragraphs };
    core::exports::Look look;
    // The lines are worked out here for the blocks of these nodes. The look-ups below therefore
    // use each block's own size, width and text, not the node's, to ask for the same thing.
    exports::Prepared host = exports::Prepared::fill(text, font, made, ids, look);
    // Loose floors, because the exact figures depend on the font the machine provides; they only
    // show that real metrics were read.
    EXPECT_GT(host.ascent(), 0.5);
    EXPECT_GT(host.descent(), 0.05);
    std::vector<core::exports::Block> blocks = core::exports::blocks(made, ids, look);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(host.lines(blocks[0].size, blocks[0].width, blocks[0].text),
        (std::vector<std::string> { "hello ", "world" }))
        << "the space stays with the line it ends";
    EXPECT_EQ(host.lines(blocks[1].size, blocks[1].width, blocks[1].text),
        (std::vector<std::string> { "one", "", "two" }));
}

/// A canvas of one shape, 200 × 100 units from (0, 0), as the only thing to export.
void one_shape(CanvasHarness& h)
{
    (void)h.state().editor.edit("Only a shape", [&](scene::Scene& s) {
        // The ids are collected first, since removing nodes while iterating over the scene would
        // change what is being walked.
        std::vector<NodeId> all;
        for (const auto* node : s.iter())
            all.push_back(node->id);
        for (NodeId id : all)
            s.remove(id);
        scene::NodeKind::Shape shape;
        // Opaque red, the colour the pixel checks look for in the middle of the picture.
        shape.style.fill = scene::Color { 0xff0000ff };
        return s.insert(scene::NodeKind { shape }, { 0, 0, 200, 100 });
    });
    h.frame();
}

// An empty string stands for a row that is not on screen, so a comparison fails with a readable
// message instead of dereferencing nothing.
std::string words(CanvasHarness& h)
{
    auto probe = h.window->find("canvas-export-words");
    return probe ? probe->text() : std::string();
}

/// Lets the background pool finish the export under way.
void settle(CanvasHarness& h)
{
    // At most 200 rounds of 20 ms, 4 seconds in all, so a stuck export fails the checks that
    // follow instead of hanging the run. The frame at the end draws the result into the status
    // row.
    for (int wait = 0; wait < 200 && h.state().exporting.busy; ++wait) {
        h.app.run_until_idle();
        h.wait(20ms);
    }
    h.frame();
}

void open_panel(CanvasHarness& h)
{
    h.click("canvas-mode-design");
    h.wait(300ms);
    h.click("canvas-export-toggle");
    h.wait(300ms);
}

TEST(CanvasExport, ThePanelSizesThePngAndSavesItTwiceAsLargeOverTheCanvasOrClear)
{
    CanvasHarness h;
    h.open();
    one_shape(h);
    open_panel(h);
    // Has to be there before the save: the export does not create a missing folder but reports an
    // error.
    std::filesystem::create_directories(h.folder.path() / "exports");

    // 200 × 100 with 24 around it, at 2 pixels a unit.
    auto size = h.window->find("canvas-export-size");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->text(), "496 \u00d7 296 px");
    EXPECT_EQ(size->style().text_color, gui::rgb(0x69696F));
    EXPECT_EQ(words(h), "Everything on the canvas");
    EXPECT_EQ(
        h.window->find("canvas-export-scale-2")->label(), "A PNG 2 times that size, for sharper pictures");
    // The margin scales along with the shape: (200 + 48) * 3 = 744 and (100 + 48) * 3 = 444. The
    // scale is then set back to 2, which the saved file is checked against.
    h.click("canvas-export-scale-3");
    EXPECT_EQ(h.window->find("canvas-export-size")->text(), "744 \u00d7 444 px");
    h.click("canvas-export-scale-2");

    h.click("canvas-export-png");
    settle(h);
    EXPECT_EQ(words(h), "Saved Canvas.png");
    QImage png(QString::fromStdString((h.folder.path() / "exports" / "Canvas.png").string()));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.width(), 496);
    EXPECT_EQ(png.height(), 296);
    // The margin is 24 * 2 = 48 pixels wide, so (4, 4) lies well inside it, and (248, 148) is the
    // exact centre of the picture and of the shape.
    EXPECT_EQ(png.pixelColor(4, 4), QColor(0x0b, 0x0d, 0x12)) << "the canvas's dark is behind it";
    EXPECT_EQ(png.pixelColor(248, 148), QColor(0xff, 0x00, 0x00)) << "the shape is drawn";
    ASSERT_TRUE(h.window->find("canvas-export-reveal"));
    h.click("canvas-export-reveal");
    ASSERT_EQ(h.app.dialogs().revealed_paths.size(), 1u);
    EXPECT_EQ(h.app.dialogs().revealed_paths[0], h.folder.path() / "exports" / "Canvas.png");

    // Clear behind: nothing but the shape has any ink.
    h.click("canvas-export-behind-clear");
    // This save goes to the same Canvas.png as the first and replaces it, so the file is read
    // again from disk.
    h.click("canvas-export-png");
    settle(h);
    QImage clear(QString::fromStdString((h.folder.path() / "exports" / "Canvas.png").string()));
    ASSERT_FALSE(clear.isNull());
    EXPECT_EQ(clear.pixelColor(4, 4).alpha(), 0);
    EXPECT_EQ(clear.pixelColor(248, 148), QColor(0xff, 0x00, 0x00));
}

TEST(CanvasExport, AnSvgSavedFromThePanelIsReadByARealRenderer)
{
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) {
        // On a build server a missing tool is a failure, since a skip there would let the check
        // vanish unnoticed. On a developer's machine it is only skipped.
        if (std::getenv("CI"))
            FAIL() << "rsvg-convert (Debian librsvg2-bin) is needed to check the SVG";
        GTEST_SKIP() << "rsvg-convert (Debian librsvg2-bin) is not installed";
    }
    CanvasHarness h;
    h.open();
    open_panel(h);
    std::filesystem::create_directories(h.folder.path() / "exports");
    h.click("canvas-export-svg");
    settle(h);
    EXPECT_EQ(words(h), "Saved Canvas.svg");
    std::filesystem::path svg = h.folder.path() / "exports" / "Canvas.svg";
    std::string text = testing::read_file(svg);
    EXPECT_TRUE(text.starts_with("<svg")) << text.substr(0, 80);
    EXPECT_NE(text.find("AGENT"), std::string::npos) << "the cards' titles";
    EXPECT_NE(text.find("font-family=\"Inter, Helvetica Neue, sans-serif\""), std::string::npos);

    std::filesystem::path out = h.folder.path() / "drawn.png";
    // The tool's error output goes to a file so that the assertion after it can show why the
    // drawing failed.
    std::string command = "rsvg-convert -o '" + out.string() + "' '" + svg.string() + "' 2>'"
        + (h.folder.path() / "err").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << testing::read_file(h.folder.path() / "err");
    QImage drawn(QString::fromStdString(out.string()));
    ASSERT_FALSE(drawn.isNull());
    auto bounds = core::exports::bounds(
        h.editor().scene, core::exports::picked(h.editor().scene), core::exports::Look {}, exports::PADDING);
    ASSERT_TRUE(bounds);
    // An SVG is drawn at one pixel a unit here, so the picture is as large as the padded bounds,
    // without the factor of 2 the panel applies to a PNG.
    EXPECT_EQ(drawn.width(), int(bounds->w));
    EXPECT_EQ(drawn.height(), int(bounds->h));
    EXPECT_EQ(drawn.pixelColor(2, 2), QColor(0x0b, 0x0d, 0x12));
}

TEST(CanvasExport, TheStatusRowFollowsTheExportAndTheSelection)
{
    CanvasHarness h;
    h.open();
    open_panel(h);
    std::filesystem::create_directories(h.folder.path() / "exports");

    // While one export runs, the buttons are dimmed and nothing starts another.
    auto job = h.view->update(
        h.app.app(), [](CanvasView& v, Cx& cx) { return v.begin_export(exports::Kind::Png, cx); });
    ASSERT_TRUE(job);
    h.frame();
    EXPECT_EQ(words(h), "Making the picture\u2026");
    for (const char* id : { "canvas-export-png", "canvas-export-svg", "canvas-export-copy" })
        EXPECT_FLOAT_EQ(h.window->find(id)->style().opacity, 0.35f) << id;
    h.click("canvas-export-svg");
    h.key("ctrl-shift-c");
    // Neither the click nor the copy key may have got through: no SVG was written, and busy still
    // names the PNG.
    EXPECT_FALSE(std::filesystem::exists(h.folder.path() / "exports" / "Canvas.svg"));
    EXPECT_EQ(h.state().exporting.busy, exports::Kind::Png);
    h.view->update(h.app.app(), [](CanvasView& v, Cx& cx) { v.export_done(std::nullopt, cx); });
    h.frame();
    EXPECT_EQ(words(h), "Everything on the canvas");

    h.click("canvas-export-svg");
    settle(h);
    EXPECT_EQ(words(h), "Saved Canvas.svg");
    // Another selection: the row says what would go now; the first nodes again bring the words back.
    auto ids = [&] {
        std::vector<NodeId> all;
        for (const auto* node : h.editor().scene.iter())
            all.push_back(node->id);
        return all;
    }();
    // The selection is changed directly on the scene, so the view has to be told with notify()
    // before the next frame shows it.
    h.view->update(h.app.app(), [&](CanvasView& v, Cx& cx) {
        (void)v.editor.scene.select(ids[0]);
        cx.notify();
    });
    h.frame();
    EXPECT_EQ(words(h), "What is selected (1)");
    EXPECT_FALSE(h.window->find("canvas-export-reveal"));
    h.view->update(h.app.app(), [&](CanvasView& v, Cx& cx) {
        (void)v.editor.scene.select();
        cx.notify();
    });
    h.frame();
    // The export's words are kept while another selection hides them, and return with the button
    // that reveals the file once the same nodes are picked again.
    EXPECT_EQ(words(h), "Saved Canvas.svg");
    EXPECT_TRUE(h.window->find("canvas-export-reveal"));

    // A folder that is not there is not made: the system's words say why.
    h.state().export_dir = h.folder.path() / "missing";
    h.click("canvas-export-png");
    settle(h);
    EXPECT_EQ(words(h), "The file could not be written: No such file or directory");
    EXPECT_EQ(h.window->find("canvas-export-words")->style().text_color, gui::rgb(0xFF6B6B));
    EXPECT_FALSE(std::filesystem::exists(h.folder.path() / "missing"));
}

TEST(CanvasExport, AnEmptyCanvasHasNothingToExportAndSaysSoWhereTheUserLooks)
{
    CanvasHarness h;
    h.open();
    // The nodes are listed before the edit begins, so that nothing is removed from a scene still
    // being iterated.
    h.view->update(h.app.app(), [](CanvasView& v, Cx& cx) {
        std::vector<NodeId> all;
        for (const auto* node : v.editor.scene.iter())
            all.push_back(node->id);
        (void)v.editor.edit("Clear", [&](scene::Scene& s) {
            for (NodeId id : all)
                s.remove(id);
            return 0;
        });
        cx.notify();
    });
    h.frame();
    // The panel closed: a toast.
    h.key("ctrl-shift-c");
    h.frame();
    EXPECT_TRUE(h.window->find_text("There is nothing to export")) << "a toast";
    // The panel open: its status row, and no size to tell.
    open_panel(h);
    // An empty canvas uses the same dimmed opacity as a running export, but the row gives a
    // different reason.
    EXPECT_EQ(words(h), "Nothing on the canvas yet");
    EXPECT_FALSE(h.window->find("canvas-export-size"));
    EXPECT_FLOAT_EQ(h.window->find("canvas-export-png")->style().opacity, 0.35f);
}

TEST(CanvasExport, CopiesAPngToTheClipboardAndTheSaveDialogRemembersItsFolder)
{
    CanvasHarness h;
    ViewOptions made = h.options();
    // With no fixed export folder, saving to a file has to ask through the dialog, which the
    // second half of this test relies on. Copying needs no folder and works with the panel closed.
    made.export_dir.reset();
    h.open(made);
    one_shape(h);
    h.key("ctrl-shift-c");
    settle(h);
    std::optional<gui::ClipboardItem> copied = h.app.app().read_from_clipboard();
    ASSERT_TRUE(copied);
    const auto* png = copied->find(gui::ClipboardEntry::Kind::Image);
    ASSERT_TRUE(png);
    QImage image
        = QImage::fromData(reinterpret_cast<const uchar*>(png->png.data()), int(png->png.size()), "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 496);
    EXPECT_EQ(image.height(), 296);
    ASSERT_TRUE(h.state().exporting.said);
    EXPECT_EQ(h.state().exporting.said->words().first, "Copied, 496 \u00d7 296 px");

    // The first save goes where the user chose; the next dialog opens in that folder.
    std::filesystem::path chosen = h.folder.path() / "pictures";
    std::filesystem::create_directories(chosen);
    // The answer is queued before the export starts, as the dialog takes it when it opens. It has
    // no extension, so the file on disk becomes board.svg.
    h.app.dialogs().answer_next_paths({ chosen / "board" });
    h.view->update(h.app.app(), [](CanvasView& view, Cx& cx) { view.export_file(true, cx); });
    // This delivers the dialog's answer; settle() then waits for the writing, which happens in the
    // background.
    h.app.run_until_idle();
    settle(h);
    EXPECT_TRUE(std::filesystem::exists(chosen / "board.svg"));
    h.app.dialogs().cancel_next();
    h.view->update(h.app.app(), [](CanvasView& view, Cx& cx) { view.export_file(true, cx); });
    h.app.run_until_idle();
    EXPECT_FALSE(h.state().exporting.busy) << "a cancelled dialog ends the export";
    ASSERT_EQ(h.app.dialogs().save_prompts.size(), 2u);
    // The folder comes from the first save, but the suggested name does not: it is Canvas.svg
    // again, not board.svg.
    EXPECT_EQ(h.app.dialogs().save_prompts[1].first, chosen);
    EXPECT_EQ(h.app.dialogs().save_prompts[1].second, "Canvas.svg");
}

TEST(CanvasExport, APictureBeingDraggedIsSizedAgainOnceTheDragEnds)
{
    CanvasHarness h;
    h.open();
    one_shape(h);
    (void)h.state().editor.edit("Another", [&](scene::Scene& s) {
        return s.insert(scene::NodeKind { scene::NodeKind::Shape {} }, { 300, 0, 100, 100 });
    });
    open_panel(h);
    auto size = [&] { return h.window->find("canvas-export-size")->text(); };
    // The shapes span 0 to 400, so (400 + 48) * 2 = 896 wide and (100 + 48) * 2 = 296 high.
    EXPECT_EQ(size(), "896 \u00d7 296 px");
    const CanvasView& v = h.state();
    // Turns scene units into window points through the current pan and zoom and the stage's
    // origin. The points are worked out after the panel has opened, so they fit the layout the
    // mouse will meet.
    auto screen = [&](double x, double y) {
        return gui::Point { float(v.spots->stage->origin.x
                                + (x - v.editor.camera.pan.x) * v.editor.camera.zoom),
            float(v.spots->stage->origin.y + (y - v.editor.camera.pan.y) * v.editor.camera.zoom) };
    };
    gui::Point from = screen(100, 50), to = screen(150, 50);
    h.window->mouse_move(from);
    h.window->mouse_down(from);
    // Each step is followed by a frame, so the panel is drawn four times in the middle of the
    // drag, with plenty of chances to measure again too early.
    for (int step = 1; step <= 4; ++step) {
        h.window->mouse_move({ from.x + (to.x - from.x) * float(step) / 4.0f, from.y });
        h.frame();
    }
    ASSERT_FALSE(h.editor().gesture.is_idle()) << "the shape is being moved";
    EXPECT_EQ(size(), "896 \u00d7 296 px") << "not walked again on every frame of the drag";
    h.window->mouse_up(to);
    h.frame();
    // The press selected the shape it moved: the picture is of it alone now.
    EXPECT_EQ(size(), "496 \u00d7 296 px");
    EXPECT_EQ(words(h), "What is selected (1)");
}

TEST(CanvasExport, ADocumentTheRendererCannotReadSaysSo)
{
    exports::Job job;
    auto drawn = job.drawn_of("<svg this is not", { 0, 0, 10, 10 });
    ASSERT_FALSE(drawn);
    // Only the beginning is compared, because what follows the colon is the renderer's own
    // wording.
    EXPECT_TRUE(drawn.error().text().starts_with("The picture could not be drawn: ")) << drawn.error().text();
    EXPECT_EQ(job.drawn().error().text(), "There is nothing to export") << "no scene, nothing drawn";
}

} // namespace
} // namespace canvas::view
