/*
 * Checks how a scene becomes an SVG document. A fixture scene passes through the pickers `picked`
 * and `within` into `svg`, and the result is compared with golden files and rendered by an outside
 * tool. `FakeHost` gives fixed answers for line breaks, baselines, pictures, titles and icons, so
 * the output does not depend on installed fonts. The later tests use tiny scenes or direct calls
 * to pin number formats, escaping, size limits and bounds.
 */
#include "orvilan_canvas_core/export.hpp"
#include "orvilan_canvas_core/text.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orvilan_canvas_core::exports {
namespace {

using scene::NodeKind;
using scene::ShapeKind;
using scene::ShapeStyle;
using scene::TextAlign;
namespace fs = std::filesystem;

// A one-pixel PNG, so that an embedded picture is a real one.
const std::vector<uint8_t> PIXEL { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00,
    0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xdf,
    0xc0, 0xf0, 0x1f, 0x00, 0x06, 0x80, 0x02, 0x7f, 0x10, 0x4c, 0x1b, 0xe1, 0x00, 0x00, 0x00, 0x00, 0x49,
    0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82 };

// Wraps by character count (each character half the size wide) and draws a circle for a panel's icon.
class FakeHost : public Host {
public:
    std::vector<std::string> lines(double size, double width, std::string_view text) const override
    {
        std::vector<std::string> out;
        // At size 10 and width 60 a line holds 60 / 5 = 12 characters. The lower limit of 1
        // matters: with 0 the loop below would never advance.
        size_t per_line = std::max<size_t>(1, static_cast<size_t>(width / (size * 0.5)));
        std::string_view rest = text;
        while (true) {
            size_t cut = rest.find('\n');
            std::string_view paragraph = rest.substr(0, cut);
            // Cutting is done on decoded characters, so a line break cannot split a multi-byte
            // UTF-8 sequence.
            std::u32string chars = text::decode(paragraph);
            // An empty paragraph still takes a line: "a\n\nb" gives three lines, and an empty text
            // gives one.
            if (chars.empty())
                out.emplace_back();
            for (size_t i = 0; i < chars.size(); i += per_line)
                out.push_back(text::encode(std::u32string_view(chars).substr(i, per_line)));
            // Must come before `remove_prefix`: `npos + 1` wraps to 0, so nothing would be removed
            // and the loop would not end.
            if (cut == std::string_view::npos)
                break;
            rest.remove_prefix(cut + 1);
        }
        return out;
    }
    double baseline(double size, double step) const override
    {
        // Centres the text in its line and rounds to a whole unit: size 10 in a step of 14 gives 2
        // + 8 = 10.
        return std::round((step - size) / 2 + size * 0.8);
    }
    std::optional<Picture> picture(std::string_view path) const override
    {
        if (path != "/pictures/pixel.png")
            return std::nullopt;
        return Picture { "image/png", PIXEL };
    }
    std::string title(const scene::Node& node) const override
    {
        if (auto frame = node.kind.as<NodeKind::Frame>())
            return frame->title;
        // The title for other kinds holds `&`, `<` and `>` on purpose, so the golden files also
        // cover the escaping of titles.
        return node.kind.is<NodeKind::Panel>() ? "AGENT" : "Card & <co>";
    }
    std::optional<std::string> icon(const scene::Node& node, Color color) const override
    {
        if (!node.kind.is<NodeKind::Panel>())
            return std::nullopt;
        return "  <svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><circle cx=\"8\" cy=\"8\" "
               "r=\"6\" fill=\""
            + color.hex() + "\"/></svg>\n";
    }
};

// Every kind of node, as the canvas draws them.
Scene fixture_scene()
{
    // Insertion order matters: ids count up from 1, and other tests name the frame as 1, the note
    // as 2, the box as 3 and the ellipse as 4. Add new nodes after these, and expect the golden
    // files to change.
    Scene s;
    NodeId frame = s.insert(NodeKind::Frame { "Plan \"v2\"" }, { 0, 0, 700, 420 });
    NodeId note
        = s.insert(NodeKind::Note { "Note with <markup> & a\ttab\nsecond line" }, { 20, 20, 180, 120 });
    s.set_frame(note, frame);
    ShapeStyle rounded { Color { 0x2d6cdfff }, Color { 0xffffffff }, 6, 12, 1 };
    NodeId box = s.insert(NodeKind::Shape { ShapeKind::Rect, rounded, false, false }, { 240, 20, 160, 100 });
    s.set_frame(box, frame);
    // The fill has an alpha of its own as well as the style's opacity of 0.5, so both have to be
    // combined in the output.
    ShapeStyle faint { Color { 0x44aa4480 }, Color { 0x000000ff }, 2, 0, 0.5 };
    s.insert(NodeKind::Shape { ShapeKind::Ellipse, faint, false, false }, { 440, 20, 160, 100 });
    s.insert(NodeKind::Shape { ShapeKind::Diamond, rounded, false, false }, { 20, 180, 160, 100 });
    ShapeStyle line;
    line.stroke_width = 3;
    s.insert(NodeKind::Shape { ShapeKind::Line, line, true, false }, { 220, 180, 120, 60 });
    s.insert(NodeKind::Shape { ShapeKind::Arrow, line, false, true }, { 360, 180, 120, 60 });
    scene::TextStyle centred { 18, Color { 0xff8800ff }, TextAlign::Center };
    s.insert(NodeKind::Text { "Centred \"title\" text", centred }, { 500, 180, 180, 50 });
    s.insert(NodeKind::Ink { { { 0, 0 }, { 20, 10 }, { 40, 0 }, { 60, 20 } }, line }, { 20, 320, 60, 20 });
    // A stroke of one point has no length and an empty box, so it has to be drawn as a dot.
    ShapeStyle dot;
    dot.stroke_width = 0.2;
    s.insert(NodeKind::Ink { { { 0, 0 } }, dot }, { 120, 330, 0, 0 });
    NodeId panel = s.insert(NodeKind::Panel { scene::PanelKind::Agent }, { 760, 0, 300, 200 });
    NodeId terminal = s.insert(NodeKind::Terminal { "claude", "/work" }, { 760, 260, 300, 160 });
    NodeId browser = s.insert(NodeKind::Browser { "https://example.org" }, { 1100, 0, 20, 200 });
    s.insert(NodeKind::Image { "/pictures/pixel.png" }, { 1100, 260, 100, 100 });
    // Connectors come last because they need the ids of the nodes they join.
    s.connect({ panel, { 0.5, 0.5 } }, { terminal, { 0.5, 0.5 } }, connector::Route::Straight);
    s.connect({ box, { 0.5, 0.5 } }, { browser, { 0.5, 0.5 } }, connector::Route::Elbow);
    return s;
}

fs::path golden_dir()
{
    return platform::testing::source_dir() / "canvas-core" / "tests" / "golden";
}

// Reads bytes unchanged. A file that cannot be opened gives an empty string, so a missing golden
// file shows up as a mismatch.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool in_ci()
{
    const char* ci = std::getenv("CI");
    // The null test comes first because a `string_view` must not be built from a null pointer.
    // Only the exact value "true" counts.
    return ci && std::string_view(ci) == "true";
}

// The document must match its golden file byte for byte and must rasterise with librsvg.
void check_golden(const std::string& svg, const std::string& name)
{
    fs::path golden = golden_dir() / name;
    // Any value of the variable, even an empty one, rewrites the file. The temporary stream closes
    // at the end of the statement, so the comparison below reads the complete new text and passes
    // if the write succeeded.
    if (std::getenv("ORVILAN_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << svg;
    }
    EXPECT_EQ(svg, read_file(golden)) << "golden " << golden;

    // Without the renderer the check fails in CI but is only skipped elsewhere. The comparison
    // with the golden file has already been made by then.
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) {
        if (in_ci())
            ADD_FAILURE() << "rsvg-convert (Debian librsvg2-bin) is needed to check the SVG";
        else
            GTEST_SKIP() << "rsvg-convert (Debian librsvg2-bin) is not installed";
        // Needed for the CI branch, as `ADD_FAILURE` does not leave the function. `GTEST_SKIP`
        // returns by itself, but only from here: the calling test goes on to its next document.
        return;
    }
    // The process id keeps test runs going on at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("orvilan-svg-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path in = dir / name;
    fs::path out = dir / (name + ".png");
    std::ofstream(in, std::ios::binary) << svg;
    std::string command
        = "rsvg-convert -o '" + out.string() + "' '" + in.string() + "' 2>'" + (dir / "err").string() + "'";
    int status = std::system(command.c_str());
    // These checks do not stop the function on failure, so the directory is still removed at the
    // end. The renderer's error output is shown as the failure message.
    EXPECT_EQ(status, 0) << read_file(dir / "err");
    std::string png = read_file(out);
    // A PNG signature is 8 bytes long, so a real picture must be longer. If no file was written,
    // `png` is empty and the next check fails without throwing.
    EXPECT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 4), "\x89PNG");
    fs::remove_all(dir);
}

TEST(SvgExport, GoldenDocumentsRasterise)
{
    Scene s = fixture_scene();
    FakeHost host;
    Look look;
    look.font = "Inter, \"DejaVu Sans\", sans-serif";

    auto all = svg(s, picked(s), look, Shot {}, host);
    ASSERT_TRUE(all);
    // The margin is 24: the left edge is 0 - 24, the right edge 1200 + 24 = 1224 and the bottom
    // 420 + 24 = 444. The top lies 21 units further out than the margin alone would put it.
    EXPECT_EQ(all->second, (Rect { -24, -45, 1248, 489 }));
    check_golden(all->first, "canvas_all.svg");

    // A region grows outwards to whole units and gets no margin: 200.5 to 500.5 becomes 200 to
    // 501, which is 301 wide, although the shot asks for 24.
    Shot region { Rect { 200.5, 0.5, 300, 250 }, Color { 0x0b0d12ff }, 24 };
    auto area = svg(s, within(s, *region.region, look), look, region, host);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->second, (Rect { 200, 0, 301, 251 }));
    check_golden(area->first, "canvas_region.svg");
}

TEST(SvgExport, PickersPutFramesFirstAndDropUnknownIds)
{
    Scene s = fixture_scene();
    s.select(std::vector { NodeId { 1 } });
    // Only the frame is selected, yet its contents 2 and 3 come along.
    EXPECT_EQ(picked(s), (std::vector { NodeId { 1 }, NodeId { 2 }, NodeId { 3 } }));
    const NodeId chosen[] = { NodeId { 4 }, NodeId { 1 }, NodeId { 999 } };
    // The order of the request is not kept, the frame brings its contents, and the unknown id 999
    // is dropped.
    EXPECT_EQ(
        with_contents(s, chosen), (std::vector { NodeId { 1 }, NodeId { 2 }, NodeId { 3 }, NodeId { 4 } }));
    Look look;
    EXPECT_TRUE(within(s, { 5000, 5000, 10, 10 }, look).empty());
    FakeHost host;
    // No document results when no known node is left, nor when the region has no width.
    EXPECT_FALSE(svg(s, std::vector { NodeId { 999 } }, look, Shot {}, host));
    EXPECT_FALSE(svg(s, picked(s), look, Shot { Rect { 5, 5, 0, 3 }, std::nullopt, 0 }, host));
    // Tiny regions are rounded outwards as well: 0.2 to 0.7 becomes 0 to 1, and 0.2 to 10.2
    // becomes 0 to 11.
    EXPECT_EQ(svg(s, picked(s), look, Shot { Rect { 0.2, 0.2, 0.5, 0.5 }, std::nullopt, 0 }, host)->second,
        (Rect { 0, 0, 1, 1 }));
    EXPECT_EQ(svg(s, picked(s), look, Shot { Rect { 0.2, 0.2, 10, 10 }, std::nullopt, 0 }, host)->second,
        (Rect { 0, 0, 11, 11 }));
}

TEST(SvgExport, NumbersColoursAndEscapes)
{
    // Trailing zeros are dropped, a value that rounds to zero loses its minus sign, and values
    // that are not finite become 0, because SVG has no way to write them.
    const std::tuple<double, int, std::string> numbers[] = {
        { 12.346, 2, "12.35" },
        { 3.0, 2, "3" },
        { -0.25, 2, "-0.25" },
        { -0.004, 2, "0" },
        { 0.5, 3, "0.5" },
        { NAN, 2, "0" },
        { INFINITY, 2, "0" },
    };
    for (const auto& [value, digits, text] : numbers)
        EXPECT_EQ(places(value, digits), text) << value;

    std::string out;
    // `paint` appends to `out`, hence the clearing between calls. Opacity is the alpha byte times
    // the last argument: 0x80 is 128 / 255 = 0.502, and half of that is 0.251. An opacity of 1 is
    // left out.
    paint(out, "fill", Color { 0x1a2b3cff }, 1);
    EXPECT_EQ(out, " fill=\"#1a2b3c\"");
    out.clear();
    paint(out, "fill", Color { 0x1a2b3c80 }, 1);
    EXPECT_EQ(out, " fill=\"#1a2b3c\" fill-opacity=\"0.502\"");
    out.clear();
    paint(out, "stroke", Color { 0x1a2b3c80 }, 0.5);
    EXPECT_EQ(out, " stroke=\"#1a2b3c\" stroke-opacity=\"0.251\"");

    // The tab turns into a space and the newline vanishes. The last three bytes are U+FFFE, which
    // XML 1.0 does not allow, so they are dropped.
    EXPECT_EQ(escaped("a < b & \"c\"\td\ne'\xef\xbf\xbe"), "a &lt; b &amp; &quot;c&quot; de'");
    // Two bytes need one padding sign, and four bytes leave a single byte over, which needs two.
    EXPECT_EQ(base64(std::vector<uint8_t> { 'M', 'a' }), "TWE=");
    EXPECT_EQ(base64(std::vector<uint8_t> { 'M', 'a', 'n', 'y' }), "TWFueQ==");
}

TEST(SvgExport, MarkupEdges)
{
    FakeHost host;
    Look look;
    // Draws a single node, which gets id 1, without any margin. If no document comes back, the
    // empty string makes each search for expected markup fail.
    auto one = [&](NodeKind kind, Rect rect) {
        Scene s;
        NodeId id = s.insert(std::move(kind), rect);
        const NodeId ids[] = { id };
        auto doc = svg(s, ids, look, Shot { std::nullopt, std::nullopt, 0 }, host);
        return doc ? doc->first : std::string();
    };
    // A corner radius of 8 does not fit a box 4 high, so it is cut to half the shorter side, 2.
    ShapeStyle small { Color { 0xffffffff }, std::nullopt, 2, 8, 1 };
    EXPECT_NE(one(NodeKind::Shape { ShapeKind::Rect, small, false, false }, { 0, 0, 10, 4 }).find("rx=\"2\""),
        std::string::npos);
    // A stroke of 6 is cut to 2 in a box 4 high. The outline moves in by half of that, leaving 8
    // by 2, and the radius shrinks to 1.
    ShapeStyle thick { std::nullopt, Color { 0x000000ff }, 6, 8, 1 };
    EXPECT_NE(one(NodeKind::Shape { ShapeKind::Rect, thick, false, false }, { 0, 0, 10, 4 })
                  .find("<rect x=\"1\" y=\"1\" width=\"8\" height=\"2\" rx=\"1\" fill=\"none\" "
                        "stroke=\"#000000\" stroke-width=\"2\"/>"),
        std::string::npos);

    // A title clip needs enough room: a width of 20 is too little, and the height must exceed 32.
    // The id holds the node's id, here `n1`.
    EXPECT_EQ(one(NodeKind::Terminal {}, { 0, 0, 20, 100 }).find("<clipPath"), std::string::npos);
    EXPECT_EQ(one(NodeKind::Terminal {}, { 0, 0, 100, 32 }).find("<clipPath"), std::string::npos);
    EXPECT_NE(
        one(NodeKind::Terminal {}, { 0, 0, 100, 33 }).find("<clipPath id=\"n1-title\">"), std::string::npos);

    // Half the stroke width would be a radius of 0.1, but the dot is drawn with 0.3.
    ShapeStyle hair;
    hair.stroke_width = 0.2;
    EXPECT_NE(
        one(NodeKind::Ink { { { 0, 0 } }, hair }, { 5, 5, 0, 0 }).find("<circle cx=\"5\" cy=\"5\" r=\"0.3\""),
        std::string::npos);
    // An arrow of no length has nothing to point along: no head.
    std::string point = one(NodeKind::Shape { ShapeKind::Arrow, {}, false, false }, { 5, 5, 0, 0 });
    EXPECT_NE(point.find("d=\"M5 5 L5 5\""), std::string::npos);
    // The first `M` follows a quote, so a match with a space before it would be a second part of
    // the path, the head.
    EXPECT_EQ(point.find(" M"), std::string::npos);

    Scene s;
    s.insert(NodeKind::Note {}, { 0.4, 0.4, 100, 50 });
    // The box spans 0.4 to 100.4 across. With the margin that is -23.6 to 124.4, rounded outwards
    // to -24 and 125, so 149 wide. The height works the same way: -24 to 75 is 99.
    EXPECT_EQ(bounds(s, std::vector { NodeId { 1 } }, look, 24), (Rect { -24, -24, 149, 99 }));
    // The text width is 100 - 24 = 76.
    EXPECT_EQ(blocks(s, std::vector { NodeId { 1 } }, look), (std::vector<Block> { { "", 14, 76 } }));
    // A note 20 wide would leave 20 - 24 = -4 for its text, so the width stops at 0.
    s.insert(NodeKind::Note {}, { 0, 0, 20, 50 });
    EXPECT_EQ(blocks(s, std::vector { NodeId { 2 } }, look)[0].width, 0);
}

} // namespace
} // namespace orvilan_canvas_core::exports
