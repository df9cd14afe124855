// The seeded session the window checks write while the application runs: what a line must hold, and the
// follower that reads a growing file line by line, a line once it is complete.
#include "velk/seed.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using velk::state::VelkRecordClass;

TEST(VelkSeed, ALineNeedsACursorAndAKnownClass)
{
    struct Case {
        const char* line;
        bool read;
        VelkRecordClass kind = VelkRecordClass::Status;
    };
    const Case cases[] = {
        { R"({"cursor":3,"class":"USER","source_kind":"user/message","text":"hi","turn":1})", true,
            VelkRecordClass::User },
        { R"({"cursor":4,"class":"ERROR"})", true, VelkRecordClass::Error },
        { R"({"class":"USER"})", false },
        { R"({"cursor":-1,"class":"USER"})", false },
        { R"({"cursor":5,"class":"user"})", false },
        { R"([1,2])", false },
        { "not json", false },
        { "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto record = velk::seed::parse_line(c.line);
        ASSERT_EQ(record.has_value(), c.read);
        if (record) {
            EXPECT_EQ(record->record_class, c.kind);
        }
    }
    auto full = velk::seed::parse_line(
        R"({"cursor":3,"class":"USER","source_kind":"user/message","text":"hi","turn":1})");
    EXPECT_EQ(full->session_id, velk::seed::SESSION);
    EXPECT_EQ(full->source_kind, "user/message");
    EXPECT_EQ(full->turn, 1u);
    EXPECT_EQ(*full->payload.find("text")->as_string(), "hi");
}

TEST(VelkSeed, TheFollowerReadsCompleteLinesAsTheFileGrows)
{
    platform::TempFolder folder;
    const auto path = folder.path() / "session.jsonl";
    std::ofstream(path) << R"({"cursor":1,"class":"USER","text":"one"})" << '\n' << R"({"cursor":2,"cl)";
    auto followed = velk::seed::follow(path);
    ASSERT_TRUE(followed);
    auto wait_for = [&](size_t count) {
        std::vector<uint64_t> cursors;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (cursors.size() < count && std::chrono::steady_clock::now() < deadline) {
            while (auto batch = followed->try_recv())
                for (const auto& record : *batch)
                    cursors.push_back(record.cursor);
            std::this_thread::sleep_for(10ms);
        }
        return cursors;
    };
    EXPECT_EQ(wait_for(1), std::vector<uint64_t> { 1 }) << "the unfinished line waits";
    std::ofstream(path, std::ios::app) << R"(ass":"ASSISTANT"})" << '\n'
                                       << "garbage\n"
                                       << R"({"cursor":3,"class":"TOOL"})" << '\n';
    EXPECT_EQ(wait_for(2), (std::vector<uint64_t> { 2, 3 })) << "a bad line is skipped";

    velk::product::VelkProductState state { velk::settings::VelkSettingsV1 {} };
    velk::seed::apply(state, {});
    EXPECT_EQ(state.runtime_state, velk::state::VelkRuntimeState::Ready);
    EXPECT_EQ(state.active_session_id, std::string(velk::seed::SESSION));
    ASSERT_TRUE(state.projection);
    EXPECT_TRUE(state.projection->records.empty());
}

} // namespace
