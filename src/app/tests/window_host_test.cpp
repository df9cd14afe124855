#include "app/window_host.hpp"

#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace app {
namespace {

TEST(WindowHost, OneKindPerWindowEachWithItsOwnPlaceFile)
{
    std::span<const DetachedWindowKind> kinds = detached_window_kinds();
    ASSERT_EQ(kinds.size(), 7u);
    std::set<std::string_view> files;
    for (size_t index = 0; index < kinds.size(); ++index) {
        SCOPED_TRACE(label(kinds[index].window));
        EXPECT_EQ(kinds[index].window, DetachedWindow(index)) << "the table is indexed by the window";
        EXPECT_EQ(&detached_window_kind(DetachedWindow(index)), &kinds[index]);
        EXPECT_TRUE(files.insert(kinds[index].place_file).second) << "two windows would share a place file";
        EXPECT_TRUE(kinds[index].place_file.ends_with("-window.json"));
    }
}

TEST(WindowHost, EveryWindowHasASlotAndOnlyFlaggedOnesRunAlone)
{
    gui::test::TestApp app;
    WindowServices services { runtime_log::RuntimeLogStore::create(), std::nullopt };
    for (const DetachedWindowKind& kind : detached_window_kinds()) {
        std::string name(label(kind.window));
        SCOPED_TRACE(name);
        WindowRuntime record = make_window_record(kind.window, services);
        EXPECT_TRUE(record->slot());
        EXPECT_FALSE(record->is_open());
    }
    EXPECT_TRUE(app.app().windows().empty());
    EXPECT_TRUE(detached_window_kind(DetachedWindow::Memory).run_alone)
        << "\"--memory\" runs the memory window";
    // The runtime log window has no command-line flag of its own.
    auto alone = run_alone(DetachedWindow::RuntimeLog);
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().text(), "the runtime log window is not available yet");
}

} // namespace
} // namespace app
