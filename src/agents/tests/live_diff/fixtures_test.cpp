// Real Claude Code transcripts of several versions, read where the machine has them.
#include "agents/live_diff/sessions.hpp"
#include "agents/live_diff/tailer.hpp"
#include "agents/live_diff/transcript.hpp"
#include "agents/tests/live_diff/spaced_json.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <string>

namespace live_diff {
namespace {

using transcript::SessionEvent;

const std::filesystem::path FIXTURES = platform::testing::shared_dir() / "fixtures/agent-logs/claude-code";

class RealTranscripts : public ::testing::Test {
protected:
    void SetUp() override { ORVILAN_SHARED_FIXTURES(folder, "fixtures/agent-logs/claude-code"); }

    // Reads a whole session from the start, as its first reader would. Nothing was taken before,
    // so there is nothing a reset could void.
    static std::vector<SessionEvent> read(const std::string& name)
    {
        tailer::TrackedSession session(FIXTURES / name);
        tailer::NewEvents read = session.read_all();
        EXPECT_FALSE(read.reset);
        // A member of a local is not moved by itself on return; without `std::move` the events
        // would be copied.
        return std::move(read.events);
    }
};

TEST_F(RealTranscripts, EveryStructuredPatchBecomesAnEditThatReadsBack)
{
    struct Case {
        std::string_view session;
        size_t edits;
    };
    // Exact counts, so that an edit lost or given twice fails here even when the remaining edits
    // read back well.
    const Case cases[] = {
        { "cb2e607c-c758-415a-8b45-c49e4631906a.jsonl", 21 },
        { "f852ad25-1024-47da-964e-5eaae5bd6e6a.jsonl", 14 },
        { "fe869ecb-c176-478f-9734-7e4b8ef12cff.jsonl", 11 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        size_t edits = 0;
        for (const SessionEvent& event : read(std::string(c.session))) {
            const auto* edit = event.get<SessionEvent::Edit>();
            if (!edit)
                continue;
            ++edits;
            EXPECT_FALSE(edit->edit->hunks.empty());
            // An `ASSERT` because the next line dereferences the source; a failure ends the whole
            // test, including the sessions after this one.
            ASSERT_TRUE(edit->edit->source);
            EXPECT_TRUE(transcript::read_source_texts(*edit->edit->source)) << edit->edit->path;
        }
        EXPECT_EQ(edits, c.edits);
    }
}

TEST_F(RealTranscripts, SubagentsGiveMarkedEventsAndNoPrompts)
{
    const std::vector<SessionEvent> events = read("29ccd257-68b1-427f-ae5f-6524b7cb6f20.jsonl");
    size_t marked = 0;
    size_t prompts = 0;
    for (const SessionEvent& event : events) {
        const transcript::Stamp* stamp = event.stamp();
        // Adds 1 for a stamped sidechain event and 0 for any other, including one without a stamp.
        marked += stamp && stamp->sidechain;
        if (event.get<SessionEvent::Prompt>()) {
            ++prompts;
            EXPECT_FALSE(stamp->sidechain);
        }
    }
    EXPECT_GT(marked, 50u) << "the subagent file is read with its session";
    // The main transcript's own prompt; a subagent's opening message taken for a prompt would
    // raise the count.
    EXPECT_EQ(prompts, 1u);
    // Events from several files must come out in one time order. An event without a time counts as
    // the latest, so it may stand only at the end: 5, none, 9 fails, while 5, 5, 9, none passes.
    EXPECT_TRUE(
        std::is_sorted(events.begin(), events.end(), [](const SessionEvent& left, const SessionEvent& right) {
            return left.time_ms().value_or(INT64_MAX) < right.time_ms().value_or(INT64_MAX);
        }));
}

TEST_F(RealTranscripts, SummariesNameTheirProjects)
{
    const std::filesystem::path transcript = FIXTURES / "cb2e607c-c758-415a-8b45-c49e4631906a.jsonl";
    // The same session as another writer lays it out names the same project.
    const platform::TempFolder folder;
    // The copy keeps its file name but lies in another folder, so a project taken from the
    // folder's name would differ between the two.
    const std::filesystem::path spaced = folder.path() / transcript.filename();
    {
        std::ifstream in(transcript);
        // The block closes both streams, so the copy is flushed before `summarize` opens it.
        std::ofstream out(spaced);
        for (std::string line; std::getline(in, line);)
            out << test::spaced_json(line) << '\n';
    }
    for (const std::filesystem::path& path : { transcript, spaced }) {
        SCOPED_TRACE(path);
        const sessions::SessionSummary summary = sessions::summarize(path, {});
        EXPECT_EQ(summary.cwd, "/Users/dain/workspace/coderabbit-review-helper");
        EXPECT_EQ(summary.project, "coderabbit-review-helper");
        // The first prompt, not the selection the IDE put before it.
        EXPECT_EQ(
            summary.title, "How can I make this possible to install as a library with `uv` so I can \u2026");
    }
}

TEST_F(RealTranscripts, AnOlderSubagentFileIsNoSession)
{
    // The folder as a project of its own: its transcripts are listed, the 2.0 subagent file beside them is
    // not, although it is a session's newest file here (so "Follow latest" would pick it).
    const std::filesystem::path subagent = FIXTURES / "agent-ea02459f.jsonl";
    std::vector<std::filesystem::path> listed;
    for (const sessions::SessionFile& file : sessions::session_files(FIXTURES.parent_path()))
        listed.push_back(file.path);
    // Shows that the listing found the folder at all; an empty list would pass the check below.
    EXPECT_NE(
        std::find(listed.begin(), listed.end(), FIXTURES / "cb2e607c-c758-415a-8b45-c49e4631906a.jsonl"),
        listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), subagent), listed.end());
    EXPECT_TRUE(sessions::is_subagent_transcript(subagent));
}

TEST_F(RealTranscripts, SpacedLinesReadAsTheirCompactOriginals)
{
    const std::string_view sessions[] = {
        "29ccd257-68b1-427f-ae5f-6524b7cb6f20.jsonl",
        "5c0375b4-57a5-4f26-b12d-d022ee4e51b7.jsonl",
        "agent-ea02459f.jsonl",
        "cb2e607c-c758-415a-8b45-c49e4631906a.jsonl",
        "e9fb405b-169f-40eb-9396-7e75076f045d.jsonl",
        "ef958aa1-0e93-49f0-bb71-150f63befcd1.jsonl",
        "f852ad25-1024-47da-964e-5eaae5bd6e6a.jsonl",
        "fe869ecb-c176-478f-9734-7e4b8ef12cff.jsonl",
    };
    // Which kinds of event the compact lines gave, so that the comparison is known to cover each.
    std::set<size_t> kinds;
    for (const std::string_view session : sessions) {
        SCOPED_TRACE(session);
        std::ifstream file(FIXTURES / session);
        ASSERT_TRUE(file) << "cannot open the transcript";
        size_t number = 0;
        for (std::string line; std::getline(file, line);) {
            ++number;
            std::vector<SessionEvent> compact;
            // Both parses get the same origin, even for the subagent's own file, so that only the
            // spacing differs between them.
            transcript::parse_events(line, transcript::Origin::Main, compact);
            std::vector<SessionEvent> spaced;
            const std::string spaced_line = test::spaced_json(line);
            // A line that came back unchanged would be compared with itself and prove nothing.
            ASSERT_NE(spaced_line, line);
            transcript::parse_events(spaced_line, transcript::Origin::Main, spaced);
            EXPECT_EQ(spaced, compact) << "line " << number;
            // The indexes gather over all eight files, so no single session has to show each kind.
            for (const SessionEvent& event : compact)
                kinds.insert(event.value.index());
        }
    }
    // By the event variant's order; a title has no real line to show it.
    const std::array<std::string_view, 8> names
        = { "prompt", "edit", "", "activity", "marker", "shell", "task", "plan" };
    // A ninth kind of event stops the build here until the list of names is brought up to date.
    static_assert(std::variant_size_v<SessionEvent::Variant> == 8);
    // The position in `names` is the variant index: "activity" at 3 demands that some compact line
    // gave an event of index 3. Index 2 has an empty name and is passed over.
    for (size_t index = 0; index < names.size(); ++index) {
        if (names[index].empty())
            continue;
        EXPECT_TRUE(kinds.contains(index)) << "no " << names[index] << " among the lines compared";
    }
}

} // namespace
} // namespace live_diff
