// The layout engine alone on a tree shaped like the reference scene: a title bar, a sidebar and a scroll
// container of 300 rows (row div, 16 px icon, a truncated title, a detail text, a bordered chip),
// 2,000 nodes in all. Text leaves measure like shaped text would: 7 px per character, 20 px lines.
// Counting every heap allocation shows that a frame of the same shape allocates nothing.
#include "gui/layout/tree.hpp"
#include "platform/bench/alloc_counter.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace {

using namespace gui;
using namespace gui::layout;

// These counts give exactly 2,000 nodes: 300 rows of 6 (row, icon, title, detail, chip, chip text)
// make 1,800, 89 sidebar items with a text each 178, 8 buttons with a text each 16, and the root,
// title bar, drag area, body, sidebar and scroller 6. Changing one count shifts the total.
constexpr int ROWS = 300;
constexpr int SIDEBAR_ITEMS = 89;
constexpr int TITLE_BUTTONS = 8;
constexpr float GLYPH_ADVANCE = 7;
constexpr float LINE_HEIGHT = 20;

/// Text of `chars` characters in words of 6; wraps unless `nowrap`.
struct TextSpec {
    int chars;
    bool nowrap;
};

// A nowrap text ignores the input. A wrapping one takes its limit from the known width first, then
// from a definite available width; min-content gives 0 and anything else the full width. For 30
// characters (210 px) a limit of 100 fits 2 words of 42 px, so the 5 words take 3 lines and the
// result is 84 by 60.
Size measure_text(const TextSpec& text, const MeasureInput& input)
{
    const float full = static_cast<float>(text.chars) * GLYPH_ADVANCE;
    if (text.nowrap)
        return { full, LINE_HEIGHT };
    float limit = full;
    if (input.known_width)
        limit = *input.known_width;
    else if (input.available.width.is_definite())
        limit = input.available.width.value;
    else if (input.available.width.kind == AvailableSpace::Kind::MinContent)
        limit = 0;
    const float word = 6 * GLYPH_ADVANCE;
    // One word stays on a line however narrow the limit; without this minimum a limit of 0 would
    // make the next line divide by zero.
    const float per_line = std::max(1.0f, std::floor(limit / word));
    const float lines = std::ceil(static_cast<float>(text.chars) / 6 / per_line);
    return { std::min(full, per_line * word), lines * LINE_HEIGHT };
}

NodeId text(LayoutTree& tree, const TextSpec* spec, const Style& style = {})
{
    // The leaf captures the pointer, not the spec, so the spec must stay at its address until the
    // last compute() that measures this leaf.
    return tree.add_leaf(style, [spec](const MeasureInput& input) { return measure_text(*spec, input); });
}

Style flex_row()
{
    Style style;
    style.display = Display::Flex;
    style.align_items = AlignItems::Center;
    return style;
}

Style flex_column()
{
    Style style;
    style.display = Display::Flex;
    style.direction = FlexDirection::Column;
    return style;
}

struct Scene {
    // build() picks these by position: 0 is the row title, 1 the detail, 2 the label of both
    // buttons and chips, 3 the sidebar item. Leaves point into this array, so the Scene must
    // outlive their layout.
    std::array<TextSpec, 4> texts { { { 48, true }, { 12, true }, { 5, true }, { 30, false } } };
    Style root = flex_column();
    Style title_bar = flex_row();
    Style drag_area;
    Style button = flex_row();
    Style body = flex_row();
    Style sidebar = flex_column();
    Style sidebar_item;
    Style scroller = flex_column();
    Style row = flex_row();
    Style icon;
    Style title;
    Style detail;
    Style chip = flex_row();

    Scene()
    {
        root.size = { percent(100), percent(100) };
        title_bar.size.height = px(34);
        title_bar.justify_content = JustifyContent::SpaceBetween;
        title_bar.padding.left = px(12);
        drag_area.flex_grow = 1;
        drag_area.flex_basis = percent(0);
        drag_area.min_size.width = px(48);
        button.padding = Edges<Dimension>::all(px(4));
        body.flex_grow = 1;
        body.flex_basis = percent(0);
        // Lets the body be shorter than its content; with an automatic flex minimum the rows could
        // push it past the 686 px left under the title bar.
        body.min_size.height = px(0);
        // flex_row() centres its children, but the sidebar and the scroller have to fill the
        // body's height.
        body.align_items = AlignItems::Stretch;
        sidebar.size.width = px(240);
        sidebar.overflow_y = Overflow::Hidden;
        sidebar_item.padding = { px(2), px(8), px(2), px(8) };
        scroller.flex_grow = 1;
        scroller.flex_basis = percent(0);
        scroller.min_size.width = px(0);
        scroller.overflow_y = Overflow::Scroll;
        row.gap.width = px(8);
        row.padding = { px(4), px(8), px(4), px(8) };
        icon.size = { px(16), px(16) };
        icon.flex_shrink = 0;
        title.flex_grow = 1;
        title.flex_basis = percent(0);
        title.min_size.width = px(0);
        title.overflow_x = Overflow::Hidden;
        detail.flex_shrink = 0;
        chip.padding = { px(1), px(6), px(1), px(6) };
        chip.border = Edges<float>::all(1);
        chip.flex_shrink = 0;
    }

    NodeId build(LayoutTree& tree) const
    {
        NodeId bar = tree.add_node(title_bar, std::array { tree.add_node(drag_area) });
        for (int index = 0; index < TITLE_BUTTONS; ++index)
            tree.append_child(bar, tree.add_node(button, std::array { text(tree, &texts[2]) }));
        NodeId side = tree.add_node(sidebar);
        for (int index = 0; index < SIDEBAR_ITEMS; ++index)
            tree.append_child(side, tree.add_node(sidebar_item, std::array { text(tree, &texts[3]) }));
        NodeId list = tree.add_node(scroller);
        for (int index = 0; index < ROWS; ++index) {
            NodeId chip_node = tree.add_node(chip, std::array { text(tree, &texts[2]) });
            // The children sit in a std::array on the stack; a vector here would add a heap
            // allocation per row to the reported count.
            const std::array children { tree.add_node(icon), text(tree, &texts[0], title),
                text(tree, &texts[1], detail), chip_node };
            tree.append_child(list, tree.add_node(row, children));
        }
        NodeId middle = tree.add_node(body, std::array { side, list });
        return tree.add_node(root, std::array { bar, middle });
    }
};

constexpr AvailableSize WINDOW { AvailableSpace::definite(1280), AvailableSpace::definite(720) };

/// clear + building the nodes + compute: the engine's whole share of a frame.
void layout_reference_scene(benchmark::State& state)
{
    Scene scene;
    LayoutTree tree;
    for (int warm = 0; warm < 3; ++warm) {
        tree.clear();
        tree.compute(scene.build(tree), WINDOW);
    }
    // Read after three warm-up frames, so what the tree allocates while it first grows to this
    // size is left out.
    const size_t before = platform::alloc_counter::total();
    for (auto _ : state) {
        tree.clear();
        NodeId root = scene.build(tree);
        tree.compute(root, WINDOW);
        benchmark::DoNotOptimize(tree.layout(root).content_size);
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["nodes"] = static_cast<double>(tree.node_count());
    state.counters["measures"] = static_cast<double>(tree.measure_calls());
    state.counters["allocations_per_frame"]
        = static_cast<double>(platform::alloc_counter::total() - before) / frames;
}
BENCHMARK(layout_reference_scene)->Unit(benchmark::kMicrosecond);

/// Building the nodes alone, to tell the compute share apart.
void build_reference_scene(benchmark::State& state)
{
    Scene scene;
    LayoutTree tree;
    tree.clear();
    // One full frame first, so that the loop does not time the tree's first growth.
    tree.compute(scene.build(tree), WINDOW);
    for (auto _ : state) {
        tree.clear();
        benchmark::DoNotOptimize(scene.build(tree));
    }
}
BENCHMARK(build_reference_scene)->Unit(benchmark::kMicrosecond);

} // namespace
