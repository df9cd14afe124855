#include "canvas/tests/view/canvas_harness.hpp"

#include "gui/platform/clipboard.hpp"

#include <QImage>

namespace canvas::view {
namespace {

using testing::CanvasHarness;
using namespace std::chrono_literals;

TEST(CanvasExport, AChosenNameKeepsItsOwnExtensionOrGetsOneNumberedPastTakenFiles)
{
    platform::TempFolder folder;
    auto at = [&](const char* name) { return folder.path() / name; };
    EXPECT_EQ(export_target(at("shot.PNG"), false), at("shot.PNG"));
    EXPECT_EQ(export_target(at("shot.svg"), true), at("shot.svg"));
    EXPECT_EQ(export_target(at("shot"), false), at("shot.png"));
    EXPECT_EQ(export_target(at("shot.jpg"), false), at("shot.jpg.png"));
    EXPECT_EQ(export_target(at("shot.png"), true), at("shot.png.svg")) << "an SVG asked for";
    testing::write_file(at("shot.png"), "x");
    EXPECT_EQ(export_target(at("shot"), false), at("shot (2).png"));
    testing::write_file(at("shot (2).png"), "x");
    EXPECT_EQ(export_target(at("shot"), false), at("shot (3).png"));
}

TEST(CanvasExport, CopiesAPngToTheClipboardAndTheSaveDialogRemembersItsFolder)
{
    CanvasHarness h;
    ViewOptions made = h.options();
    made.export_dir.reset();
    h.open(made);
    h.key("ctrl-shift-c");
    std::optional<gui::ClipboardItem> copied;
    for (int wait = 0; wait < 100; ++wait) {
        h.app.run_until_idle();
        h.wait(50ms);
        copied = h.app.app().read_from_clipboard();
        if (copied && copied->find(gui::ClipboardEntry::Kind::Image))
            break;
    }
    ASSERT_TRUE(copied);
    const auto* png = copied->find(gui::ClipboardEntry::Kind::Image);
    ASSERT_TRUE(png);
    QImage image
        = QImage::fromData(reinterpret_cast<const uchar*>(png->png.data()), int(png->png.size()), "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(std::max(image.width(), image.height()), 1568);
    ASSERT_TRUE(h.state().export_note);
    EXPECT_EQ(h.state().export_note->text,
        "Copied, " + std::to_string(image.width()) + " \u00d7 " + std::to_string(image.height()) + " px");

    // The first save goes where the user chose; the next dialog opens in that folder.
    std::filesystem::path chosen = h.folder.path() / "pictures";
    std::filesystem::create_directories(chosen);
    h.app.dialogs().answer_next_paths({ chosen / "board" });
    h.view->update(h.app.app(), [](CanvasView& view, Cx& cx) { view.export_file(true, cx); });
    h.app.run_until_idle();
    h.frame();
    EXPECT_TRUE(std::filesystem::exists(chosen / "board.svg"));
    h.app.dialogs().cancel_next();
    h.view->update(h.app.app(), [](CanvasView& view, Cx& cx) { view.export_file(true, cx); });
    h.app.run_until_idle();
    ASSERT_EQ(h.app.dialogs().save_prompts.size(), 2u);
    EXPECT_EQ(h.app.dialogs().save_prompts[1].first, chosen);
    EXPECT_EQ(h.app.dialogs().save_prompts[1].second, "Canvas.svg");
}

} // namespace
} // namespace canvas::view
