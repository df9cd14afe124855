// A transcript list drawn headless from a scroll model: rows with keys and heights, a 300 px viewport.
#pragma once

#include "gui/test/scene.hpp"
#include "transcript/ui/transcript.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace transcript_test {

using namespace gui;
using ui::transcript::TranscriptRowIdentity;
using ui::transcript::TranscriptScrollState;

// Less than the 400 px window, so the list does not fill the scene.
inline constexpr float VIEWPORT = 300;

struct Row {
    std::string key;
    float height = 40;
    // show passes this and content on to the row identity; neither affects what is drawn.
    uint64_t revision = 0;
    uint64_t content = 0;
};

// first shifts the keys, so numbered(3, 40, 5) gives m5, m6 and m7, and two calls can build
// overlapping lists.
inline std::vector<Row> numbered(size_t count, float height, size_t first = 0)
{
    std::vector<Row> rows;
    for (size_t index = first; index < first + count; ++index)
        rows.push_back({ "m" + std::to_string(index), height });
    return rows;
}

struct Transcript {
    TranscriptScrollState model;
    std::vector<TranscriptRowIdentity> identities;
    // Shared with the closure that draws the rows. show refills this same vector, so the closure
    // sees new heights without being replaced.
    std::shared_ptr<std::vector<float>> heights = std::make_shared<std::vector<float>>();
    std::optional<std::string> scope = std::string("conversation-a");
    // Declared before window, so the window is destroyed first.
    test::TestApp app;
    std::optional<test::TestWindow> window;

    Transcript()
    {
        // The scene callback keeps this pointer, so the fixture must stay at its address while the
        // window lives.
        window = test::open_scene(app, { 400, 400 }, [this](Window&, App&) {
            return AnyElement(div().id("root").size_full().child(
                list(model.list(), [heights = heights](size_t index, Window&, App&) -> AnyElement {
                    // The index must lie within heights, which show keeps at one entry per row.
                    return div().id(ElementId("row", index)).h(px((*heights)[index]));
                }).h(px(VIEWPORT))));
        });
    }

    /// Rebuilds the rows as a projection does, then draws a frame.
    bool show(const std::vector<Row>& rows, bool draw_after = true)
    {
        std::vector<TranscriptRowIdentity> next;
        heights->clear();
        for (const Row& row : rows) {
            next.push_back({ row.key, row.revision, row.content });
            heights->push_back(row.height);
        }
        // Needs the old rows beside the new ones, so identities may be replaced only afterwards.
        bool changed = model.reconcile(scope, identities, next);
        identities = std::move(next);
        if (draw_after)
            draw();
        return changed;
    }
    void draw() { window->draw(); }
    ui::transcript::Rows rows() const { return identities; }
    ListOffset top() const { return model.list().logical_scroll_top(); }
    float offset() const { return model.list().scroll_px_offset_for_scrollbar().y; }
    float max_offset() const { return model.list().max_offset_for_scrollbar().y; }
    bool following() const { return model.list().is_following_tail(); }
    /// Window y of a row's top edge; none when it was not laid out.
    std::optional<float> row_top(size_t index) const
    {
        auto row = window->find(ElementId("row", index).text());
        return row ? std::optional(row->bounds().origin.y) : std::nullopt;
    }
};

} // namespace transcript_test
