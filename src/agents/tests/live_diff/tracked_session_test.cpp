/*
 * Grows, shrinks and replaces transcript files between reads, and checks which events each read
 * gives. The first part follows a single file: lines come out once and when complete, with their
 * offset, and a read says when it had to start over. The second part follows a session, which
 * merges the main file with those of its subagents by time and looks for new ones as it goes. A
 * tracker keeps its place between reads, so the order of the writes and reads in a test is part of
 * what it checks.
 */
#include "agents/live_diff/tailer.hpp"
#include "agents/tests/live_diff/test_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace live_diff::tailer {
namespace {

using test::append;
using test::prompt_line;
using transcript::SessionEvent;

// An edit's tool result: its event carries where its line lies.
std::string edit_line(int second)
{
    // Read back, such a line gives two events, the edit and a marker, which is why the tests count
    // two for each. `second` must stay below 60 to make a valid time.
    char time[32];
    std::snprintf(time, sizeof time, "2026-01-14T10:00:%02d.000Z", second);
    return R"({"type":"user","timestamp":")" + std::string(time)
        + R"(","message":{"content":[{"tool_use_id":"t1","type":"tool_result","content":"ok"}]},"toolUseResult":{"filePath":"/w/a.rs","structuredPatch":[{"oldStart":1,"newStart":1,"lines":["+x"]}]}})"
          "\n";
}

// Other kinds of event are passed over in silence, so a test that compares these texts does not
// notice an extra edit or title.
std::vector<std::string> prompts(const std::vector<SessionEvent>& events)
{
    std::vector<std::string> texts;
    for (const SessionEvent& event : events) {
        if (const auto* prompt = event.get<SessionEvent::Prompt>())
            texts.push_back(prompt->text);
    }
    return texts;
}

class TrackedFileTest : public ::testing::Test {
protected:
    // Checks the reset flag on each read, so a test that does not mention it still fails when a
    // file is started over without cause.
    std::vector<SessionEvent> read(TrackedFile& file, bool expect_reset = false)
    {
        NewEvents read = file.read_new();
        EXPECT_EQ(read.reset, expect_reset);
        return std::move(read.events);
    }

    platform::TempFolder m_folder;
    std::filesystem::path m_path = m_folder.path() / "session.jsonl";
};

TEST_F(TrackedFileTest, HandsOnOnlyCompleteLines)
{
    const std::string line = prompt_line("hello");
    struct Case {
        std::string_view name;
        std::string first;
        std::string second;
        size_t after_first;
        size_t after_second;
    };
    const Case cases[] = {
        { "whole line", line, "", 1, 0 },
        { "record cut in two", line.substr(0, 40), line.substr(40), 0, 1 },
        { "no line feed yet", line.substr(0, line.size() - 1), "\n", 0, 1 },
        { "bad line skipped", "{oops\n", line, 0, 1 },
        { "empty lines", "\n\n", line, 0, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file for each case, so that no case starts on what another left behind.
        const std::filesystem::path path = m_folder.path() / (std::string(c.name) + ".jsonl");
        // Made before the file exists, so the first read also covers a file that has just
        // appeared.
        TrackedFile file(path, transcript::Origin::Main);
        append(path, c.first);
        EXPECT_EQ(read(file).size(), c.after_first);
        append(path, c.second);
        EXPECT_EQ(read(file).size(), c.after_second);
        // Nothing was added since the last read, so an event here would be a repeat.
        EXPECT_TRUE(read(file).empty());
    }
}

TEST_F(TrackedFileTest, LineWrittenInChunksIsReadOnce)
{
    TrackedFile file(m_path, transcript::Origin::Main);
    const std::string line = prompt_line("in chunks");
    for (size_t start = 0; start < line.size(); start += 20) {
        append(m_path, line.substr(start, 20));
        const std::vector<SessionEvent> events = read(file);
        // The event must come with the piece that brings the line feed, neither earlier nor a
        // second time.
        EXPECT_EQ(events.size(), start + 20 >= line.size() ? 1u : 0u);
    }
}

TEST_F(TrackedFileTest, StampsEditsAndPlansWithTheirLine)
{
    // The opening text takes 29 bytes and the closing quote and brace 2, together the 31 taken
    // off. With 968 fillers and the line feed that makes 1000.
    const std::string padding = R"({"type":"summary","summary":")" + test::chars(999 - 31, 'x', "\"}\n");
    ASSERT_EQ(padding.size(), 1000u);
    const std::string edit = edit_line(1);
    const std::string pr = R"({"type":"pr-link","prNumber":7,"prUrl":"https://x/pull/7"})"
                           "\n";
    // The line feed takes the place of the padding's first byte, so the total stays 1000 and the
    // edit starts at offset 1000. Without its brace the padding is no JSON, so an empty and a
    // broken line both have to be counted in the offset.
    append(m_path, "\n" + padding.substr(1) + edit + pr);
    TrackedFile file(m_path, transcript::Origin::Subagent);
    const std::vector<SessionEvent> events = read(file);
    ASSERT_EQ(events.size(), 3u);
    const transcript::FileEdit& changed = *events[0].get<SessionEvent::Edit>()->edit;
    // The length leaves out the line feed.
    EXPECT_EQ(changed.source, (transcript::SourceLine { m_path, 1000, edit.size() - 1 }));
    // The line does not say that it is a sidechain; that follows from the origin given to the
    // tracker.
    EXPECT_TRUE(changed.stamp.sidechain);
    EXPECT_TRUE(events[1].get<SessionEvent::Marker>());
    // The plan record lies right after the edit line with its line feed.
    EXPECT_EQ(events[2].get<SessionEvent::Plan>()->record->position, 1000 + edit.size());

    // Goes back to the file by the stamped place, which works just when offset and length are
    // right. The line holds no original text, so that part stays empty.
    const std::optional<transcript::SourceTexts> texts = transcript::read_source_texts(*changed.source);
    ASSERT_TRUE(texts);
    EXPECT_FALSE(texts->original_file);
}

TEST_F(TrackedFileTest, AssemblesLinesLongerThanOneRead)
{
    const std::string big = prompt_line(std::string(5 * 1024 * 1024, 'b'));
    append(m_path, big + prompt_line("after"));
    TrackedFile file(m_path, transcript::Origin::Main);
    const std::vector<std::string> texts = prompts(read(file));
    ASSERT_EQ(texts.size(), 2u);
    // Prompt texts are cut to 200 characters, so this shows that the 5 MiB line was put together
    // into valid JSON, not that its whole text survived.
    EXPECT_EQ(texts[0], test::chars(200, 'b', "\u2026"));
    EXPECT_EQ(texts[1], "after");
}

// An edit line of `bytes` bytes with its line feed, `odd` amid the patch's text.
std::string sized_edit_line(size_t bytes, std::string_view odd = {})
{
    const std::string head
        = R"({"type":"user","timestamp":"2026-01-14T10:00:05.000Z","message":{"content":[{"tool_use_id":"t1","type":"tool_result","content":"ok"}]},"toolUseResult":{"filePath":"/w/a.rs","structuredPatch":[{"oldStart":1,"newStart":1,"lines":["+)";
    const std::string_view tail = "\"]}]}}\n";
    // The `min` keeps the subtraction from wrapping when `bytes` is less than the fixed parts
    // need. The line then comes out longer than asked, as the first one of 200 does below.
    const size_t filler = bytes - std::min(bytes, head.size() + tail.size() + odd.size());
    // The filler is split around `odd`, so 101 bytes give 50 before it and 51 after. That puts the
    // odd bytes deep inside long lines, away from the syntax.
    std::string line = head + std::string(filler / 2, 'x');
    line += odd;
    line += std::string(filler - filler / 2, 'y');
    line += tail;
    return line;
}

// Lines of many lengths, some running past where a read ends, some longer than a read or two, a few not
// UTF-8 or with a character cut by a read's end: however the file grows and is read, each complete line
// gives once what it gives parsed alone at its offset, and a line not finished yet gives nothing.
TEST_F(TrackedFileTest, GivesEachLineParsedAloneWhereverReadsEnd)
{
    const size_t kib = 1024;
    std::string text;
    for (int index = 0; index < 1500; ++index) {
        // Index 3 gets a lone lead byte, which must be repaired, and index 5 a whole three-byte
        // character, which must come through even when a read ends inside it.
        const std::string_view odd = index % 97 == 3 ? "\xc3" : index % 89 == 5 ? "\xe2\x82\xac" : "";
        // Lengths run from 200 to just under 1600 in steps that wrap around, so line ends do not
        // fall into a rhythm with the read sizes.
        text += index % 211 == 7 ? "\n" : sized_edit_line(200 + size_t(index) * 37 % 1400, odd);
        if (index == 300)
            text += sized_edit_line(100 * kib, "\xc3");
        if (index == 400)
            text += sized_edit_line(300 * kib);
        if (index == 800)
            text += sized_edit_line(700 * kib, "\xff");
        if (index == 1200)
            text += sized_edit_line(255 * kib, "\xe2\x82\xac");
    }
    // 500 bytes of a 900-byte line; the same call further down supplies the other 400, as it
    // builds the same line each time.
    const std::string torn = sized_edit_line(900).substr(0, 500);
    text += torn;

    std::vector<SessionEvent> expected;
    TrackedFile reference(m_path, transcript::Origin::Main);
    // Hands `parse` each line without its line feed, together with its offset. The torn end has no
    // line feed, so the search fails there and the loop stops before it.
    for (size_t start = 0, newline; (newline = text.find('\n', start)) != std::string::npos;
         start = newline + 1)
        reference.parse(std::string_view(text).substr(start, newline - start), start, expected);
    size_t repaired = 0;
    for (const SessionEvent& event : expected) {
        // Adds one for each edit whose text holds the replacement character.
        if (const auto* edit = event.get<SessionEvent::Edit>())
            repaired += edit->edit->hunks.at(0).lines.at(0).text.find("\uFFFD") != std::string::npos;
    }
    ASSERT_GT(repaired, 10u) << "the lines that are not UTF-8 are repaired, not dropped";

    // The first size takes the text in one read. The others range from just under 256 KiB down to
    // about 4 KiB, so the long lines are spread over ever more reads.
    for (const size_t piece :
        { text.size(), size_t(262'139), size_t(100'003), size_t(65'536), size_t(4'099) }) {
        SCOPED_TRACE(piece);
        test::write(m_path, "");
        TrackedFile file(m_path, transcript::Origin::Main);
        std::vector<SessionEvent> got;
        for (size_t at = 0; at < text.size(); at += piece) {
            append(m_path, std::string_view(text).substr(at, piece));
            std::vector<SessionEvent> events = read(file);
            std::move(events.begin(), events.end(), std::back_inserter(got));
        }
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        // The torn line has been taken in though it gave no event, so the offset stands at the end
        // of the file.
        EXPECT_EQ(file.offset(), text.size());

        append(m_path, sized_edit_line(900).substr(500));
        const std::vector<SessionEvent> last = read(file);
        ASSERT_EQ(last.size(), 2u) << "the torn line, once finished: its edit and marker";
        // The line began in an earlier read, yet its source must point to where it starts, not to
        // where this read did.
        EXPECT_EQ(last[0].get<SessionEvent::Edit>()->edit->source->offset, text.size() - torn.size());
    }
}

TEST_F(TrackedFileTest, DropsALineLongerThanThirtyTwoMegabytes)
{
    TrackedFile file(m_path, transcript::Origin::Main);
    const std::string head = R"({"type":"user","message":{"content":")";
    // 20 MiB and the 13 MiB that follow are each below the limit; just the sum of 33 passes it.
    // The length has to be followed across reads.
    append(m_path, head + std::string(20 * 1024 * 1024, 'x'));
    EXPECT_TRUE(read(file).empty());
    const std::string tail = test::chars(13 * 1024 * 1024, 'x', "\"}}\n");
    append(m_path, tail);
    const std::string edit = edit_line(2);
    append(m_path, edit);
    const std::vector<SessionEvent> events = read(file);
    ASSERT_EQ(events.size(), 2u) << "the long line is gone, the edit and its marker remain";
    // The dropped bytes still count, or the edit's source would point into the long line.
    EXPECT_EQ(events[0].get<SessionEvent::Edit>()->edit->source->offset,
        head.size() + 20 * 1024 * 1024 + tail.size());
}

TEST_F(TrackedFileTest, ShrunkFileIsReadAgainAndSaysSo)
{
    TrackedFile file(m_path, transcript::Origin::Main);
    append(m_path, prompt_line("one") + prompt_line("two"));
    EXPECT_EQ(read(file).size(), 2u);
    // The file is now shorter than the offset, so it cannot have merely grown.
    std::filesystem::resize_file(m_path, prompt_line("one").size());
    EXPECT_EQ(prompts(read(file, true)), std::vector<std::string> { "one" });
    // The helper expects no reset here: starting over is reported once, and then reading goes on
    // as usual.
    EXPECT_TRUE(read(file).empty());
}

TEST_F(TrackedFileTest, ReplacedFileIsReadAgainAndSaysSo)
{
    TrackedFile file(m_path, transcript::Origin::Main);
    append(m_path, prompt_line("old"));
    EXPECT_EQ(read(file).size(), 1u);
    const std::filesystem::path other = m_folder.path() / "other.jsonl";
    // Longer than the old content, so the size looks like growth and cannot give the replacement
    // away; another file now has the same name.
    append(other, prompt_line("new") + prompt_line("longer"));
    std::filesystem::rename(other, m_path);
    EXPECT_EQ(prompts(read(file, true)), (std::vector<std::string> { "new", "longer" }));
}

TEST_F(TrackedFileTest, MissingFileWaitsAtItsOffset)
{
    TrackedFile file(m_path, transcript::Origin::Main);
    EXPECT_TRUE(read(file).empty());
    append(m_path, prompt_line("late"));
    EXPECT_EQ(read(file).size(), 1u)
        << "a file that appears is read from its start, as nothing was taken from it";
}

TEST_F(TrackedFileTest, BrokenUtf8IsReplacedNotDropped)
{
    TrackedFile file(m_path, transcript::Origin::Main);
    // The lead byte is followed by the closing quote. The repair must replace that one byte and
    // leave the quote, or the line would no longer be JSON.
    std::string line = prompt_line("caf\xc3");
    append(m_path, line);
    EXPECT_EQ(prompts(read(file)), std::vector<std::string> { "caf\uFFFD" });
}

TEST(TrackedSession, MergesItsFilesByTime)
{
    const platform::TempFolder folder;
    const std::filesystem::path main = folder.path() / "s1.jsonl";
    const std::filesystem::path subagent = folder.path() / "s1" / "subagents" / "agent-a.jsonl";
    // The later prompt is written first, so file order alone would give the wrong result.
    append(main,
        prompt_line("main at 5", 5) + prompt_line("main at 1", 1)
            + R"({"type":"custom-title","customTitle":"Title"})"
              "\n");
    // Has the same time as "main at 1", to settle how a tie between two files is broken.
    append(subagent, edit_line(1));
    TrackedSession session(main);
    EXPECT_EQ(session.file_paths(), (std::vector<std::filesystem::path> { main, subagent }));
    const NewEvents read = session.read_new();
    EXPECT_FALSE(read.reset);
    ASSERT_EQ(read.events.size(), 5u);
    EXPECT_EQ(read.events[0].get<SessionEvent::Prompt>()->text, "main at 1");
    EXPECT_TRUE(read.events[1].get<SessionEvent::Edit>()->edit->stamp.sidechain)
        << "same time: main file first";
    EXPECT_TRUE(read.events[2].get<SessionEvent::Marker>());
    EXPECT_EQ(read.events[3].get<SessionEvent::Prompt>()->text, "main at 5");
    EXPECT_TRUE(read.events[4].get<SessionEvent::Title>()) << "untimed events go last";
}

TEST(TrackedSession, PicksUpSubagentsStartedLater)
{
    const platform::TempFolder folder;
    const std::filesystem::path main = folder.path() / "s1.jsonl";
    append(main, prompt_line("first"));
    TrackedSession session(main);
    // Added after the constructor has looked for subagent files, so it takes another scan to find
    // it.
    append(folder.path() / "s1" / "subagents" / "agent-b.jsonl", edit_line(3));
    EXPECT_EQ(session.read_new().events.size(), 1u) << "no new scan within a second of the last";
    // Longer than the one second between scans, so the next read looks again and gives the edit
    // and its marker.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const NewEvents later = session.read_new();
    ASSERT_EQ(later.events.size(), 2u);
    EXPECT_TRUE(later.events[0].stamp()->sidechain);
    EXPECT_EQ(session.file_paths().size(), 2u);
}

TEST(TrackedSession, PipeNamedLikeATranscriptIsNotWaitedOn)
{
    const platform::TempFolder folder;
    const std::filesystem::path main = folder.path() / "s1.jsonl";
    const std::filesystem::path pipe = folder.path() / "s1" / "subagents" / "agent-p.jsonl";
    append(main, prompt_line("main"));
    std::filesystem::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    TrackedSession session(main);
    // The pipe is listed by its name. Without this check the test could pass because the pipe was
    // never considered.
    ASSERT_EQ(session.file_paths().size(), 2u);
    // The task refers to `session`, which is declared before the future and so is destroyed after
    // it, once the future's destructor has waited for the thread.
    std::future<NewEvents> read = std::async(std::launch::async, [&session] { return session.read_all(); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Free the reader stuck in `open` so that the failure does not hang the run.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        FAIL() << "the read waited on the pipe";
    }
    EXPECT_EQ(prompts(read.get().events), std::vector<std::string> { "main" });
}

TEST(TrackedSession, ReportsAShrunkSubagentFile)
{
    const platform::TempFolder folder;
    const std::filesystem::path main = folder.path() / "s1.jsonl";
    const std::filesystem::path subagent = folder.path() / "s1" / "subagents" / "agent-a.jsonl";
    append(main, prompt_line("main"));
    append(subagent, edit_line(1) + edit_line(2));
    TrackedSession session(main);
    // One prompt, and an edit with its marker for each of the two edit lines.
    EXPECT_EQ(session.read_all().events.size(), 5u);
    std::filesystem::resize_file(subagent, 0);
    // One line where there were two, so the file ends before the offset already reached.
    test::append(subagent, edit_line(3));
    // One file that starts over is enough for the whole session to say so, though the main file
    // did not change.
    EXPECT_TRUE(session.read_all().reset);
}

} // namespace
} // namespace live_diff::tailer
