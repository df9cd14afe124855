/*
 * Feeds made-up session events and reflog entries to the git activity log and checks what it keeps
 * and shows. Shell events are split into git commands, a later result with the same tool id
 * settles them, and thoughts are held back until a timeline is asked for. The timeline then merges
 * the stored commands with the reflog entries passed in and links thoughts to them by time. Event
 * stamps count milliseconds while reflog entries count seconds, so the cases convert between the
 * two.
 */
#include "git_view/activity.hpp"

#include "session_events.hpp"

#include <gtest/gtest.h>

namespace git_view::activity {
namespace {

using Strings = std::vector<std::string>;

// In milliseconds, as event stamps are. A reflog entry of the same moment is written in seconds:
// 11 * MINUTE matches reflog(11 * 60).
constexpr int64_t MINUTE = 60'000;

using testing::error_event;
using testing::SessionEvent;
using testing::shell_event;
using testing::Stamp;
using testing::thought_event;
using testing::tool_done_event;

Stamp at(int64_t time_ms, bool sidechain = false)
{
    return testing::stamp_at(time_ms, "/work/repo", sidechain);
}

SessionEvent shell(std::string command, std::string id, Stamp stamp)
{
    return shell_event(std::move(command), std::move(id), std::move(stamp));
}

SessionEvent thought(std::string text, int64_t time_ms, bool sidechain = false)
{
    return thought_event(std::move(text), at(time_ms, sidechain));
}

// Unwraps both the optional and the shared text in it, so that a mismatch compares and prints the
// words themselves; no thought stays nullopt.
std::optional<std::string> text_of(const std::optional<SharedText>& text)
{
    return text ? std::optional(**text) : std::nullopt;
}

parse::ReflogEntry reflog(int64_t seconds, std::string action, std::string message)
{
    return parse::ReflogEntry { .old_oid = std::string(40, 'a'),
        .new_oid = std::string(40, 'b'),
        .who = "Ada",
        .action = std::move(action),
        .message = std::move(message),
        .time = seconds };
}

TEST(GitCommands, FindsGitInShellCommandLines)
{
    std::string long_command = "git commit -m " + std::string(200, 'x');
    // The command is 14 + 200 = 214 characters long. The first 160 are kept, which leaves 146 of
    // the x's, and the ellipsis comes on top of the 160.
    std::string long_kept = long_command.substr(0, 160) + "…";
    struct Case {
        std::string line;
        Strings commands;
    };
    // Separators inside quotes do not split, and neither does a single & between two commands,
    // though a leading one is dropped. The program must be spelled git or git.exe at the start of
    // a part: other case, a path, a variable assignment or a longer name gives nothing. Closing
    // brackets left at the end are trimmed.
    const Case cases[] = {
        { "git status && git commit -m 'a; b | c'", { "git status", "git commit -m 'a; b | c'" } },
        { "cd src; git log --oneline | head -3", { "git log --oneline" } },
        { "(git fetch) || { git pull; }", { "git fetch", "git pull" } },
        { "git commit -m \"x && y\"", { "git commit -m \"x && y\"" } },
        { "git gc & git prune", { "git gc & git prune" } },
        { "& git push", { "git push" } },
        { "  \tgit", { "git" } },
        { "git.exe status", { "git.exe status" } },
        { "gitk --all; GIT status; /usr/bin/git status; X=1 git status; git-lfs pull", {} },
        { "git add .\r\ngit commit -m x\n\n", { "git add .", "git commit -m x" } },
        { "git diff )} ) ", { "git diff" } },
        { long_command, { long_kept } },
        { "", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(git_commands(c.line), c.commands);
    }
}

TEST(GitActivity, RecordsCommandsAndTheirOutcome)
{
    GitActivity activity;
    // One shell call holding two git commands adds two entries, and both carry the id call-1.
    EXPECT_TRUE(activity.observe(shell("git add . && git commit -m x", "call-1", at(1000))));
    ASSERT_EQ(activity.commands().size(), 2u);
    EXPECT_EQ(activity.commands()[1].text, "git commit -m x");
    EXPECT_EQ(*activity.commands()[1].tool_use_id, "call-1");
    EXPECT_EQ(activity.commands()[1].at_ms, 1000);

    EXPECT_FALSE(activity.observe(shell("ls", "call-2", at(2000))));
    EXPECT_FALSE(activity.observe(shell("git push", "call-3", at(3000, true)))); // a subagent's
    EXPECT_FALSE(activity.observe(shell("git push", "call-4", testing::stamp_at(std::nullopt)))); // no time
    EXPECT_TRUE(activity.observe(shell("git push", "call-5", at(4000))));
    ASSERT_EQ(activity.commands().size(), 3u);

    // Nothing else settles a command, whatever it carries.
    EXPECT_FALSE(activity.observe(testing::edit_event(at(4500))));
    EXPECT_FALSE(activity.observe(testing::prompt_event(at(4500))));
    EXPECT_FALSE(activity.observe(testing::title_event()));
    // This event names the pending call-1, so a match on the id alone would settle it; the kind of
    // event has to count as well.
    EXPECT_FALSE(activity.observe(testing::activity_event(
        live_diff::transcript::ActivityKind::Running, at(4500), std::nullopt, "call-1")));
    EXPECT_EQ(activity.commands()[0].outcome, std::nullopt);

    // The result settles both entries of call-1 at once. The return value is false because no
    // command was added, even though outcomes changed.
    EXPECT_FALSE(activity.observe(tool_done_event("call-1", at(5000, true)))); // whoever reports it
    EXPECT_EQ(activity.commands()[0].outcome, true);
    EXPECT_EQ(activity.commands()[1].outcome, true);
    EXPECT_EQ(activity.commands()[2].outcome, std::nullopt);

    // A settled command never changes; an error settles a pending one as failed.
    activity.observe(error_event("call-1", at(6000)));
    EXPECT_EQ(activity.commands()[0].outcome, true);
    activity.observe(error_event("call-5", at(6000, true)));
    EXPECT_EQ(activity.commands()[2].outcome, std::nullopt); // subagent activity is ignored
    activity.observe(error_event("call-5", at(6000)));
    EXPECT_EQ(activity.commands()[2].outcome, false);

    activity.reset();
    EXPECT_TRUE(activity.commands().empty());
}

TEST(GitActivity, KeepsBoundedQueues)
{
    GitActivity activity;
    for (int index = 0; index < 81; ++index)
        activity.observe(shell("git status " + std::to_string(index), "id", at(index)));
    // Commands 0 to 80 went in and 80 are kept, so number 0 was pushed out and number 1 is now the
    // oldest.
    ASSERT_EQ(activity.commands().size(), 80u);
    EXPECT_EQ(activity.commands().front().text, "git status 1");

    // The oldest thought is the only one that could link to an entry at one second.
    GitActivity thinking;
    thinking.observe(thought("oldest", 0));
    for (int index = 1; index < 200; ++index)
        thinking.observe(thought("later", 1'000'000'000 + index));
    // The entry lies at 1000 ms and the later thoughts at 1,000,000,001 ms and beyond, so they
    // cannot link backwards to it. With 1 + 199 = 200 thoughts held, the oldest is still there;
    // the next one pushes it out.
    ASSERT_EQ(text_of(thinking.timeline({ reflog(1, "commit", "x") })[0].thought), "oldest");
    thinking.observe(thought("later", 2'000'000'000));
    EXPECT_EQ(thinking.timeline({ reflog(1, "commit", "x") })[0].thought, std::nullopt);
}

TEST(GitActivity, MergesReflogAndCommandsNewestFirst)
{
    GitActivity activity;
    activity.observe(thought("eleven minutes before", 0));
    activity.observe(thought("nine minutes before", 2 * MINUTE));
    // Nearer to the entries at minute 11 than the thought at minute 2, so it would win there if
    // subagent thoughts were kept.
    activity.observe(thought("from a subagent", 10 * MINUTE, true));
    activity.observe(shell("git   commit  -m 'msg'", "c1", at(11 * MINUTE)));
    activity.observe(shell("git status", "c2", at(20 * MINUTE)));

    // The entries are passed out of time order on purpose, since the timeline has to sort them
    // itself.
    auto timeline = activity.timeline({
        reflog(11 * 60, "commit", "first  line\twith  token=secret"),
        reflog(20 * 60, "", "moved"),
        reflog(1 * 60, "checkout", "early"),
    });
    ASSERT_EQ(timeline.size(), 5u);
    // An empty action is labelled "update". The latest main thought is 18 minutes older than this
    // entry, too far back to link.
    EXPECT_EQ(timeline[0],
        (ActivityEntry { .label = "update",
            .detail = "moved",
            .at_ms = 20 * MINUTE,
            .thought = std::nullopt,
            .from_agent = false,
            .outcome = std::nullopt }));
    EXPECT_EQ(timeline[1].label, "git status"); // equal times: the reflog first
    EXPECT_TRUE(timeline[1].from_agent);
    // White space is folded and the token masked in a reflog message, while a command's detail
    // keeps its own spacing and just its label is tidied.
    EXPECT_EQ(timeline[2].detail, "first line with token=••••");
    EXPECT_EQ(text_of(timeline[2].thought), "nine minutes before");
    EXPECT_EQ(timeline[3].label, "git commit");
    EXPECT_EQ(timeline[3].detail, "git   commit  -m 'msg'");
    EXPECT_EQ(text_of(timeline[3].thought), "nine minutes before");
    EXPECT_EQ(timeline[4].label, "checkout");
    EXPECT_EQ(text_of(timeline[4].thought), "eleven minutes before"); // a thought never links forward

    GitActivity busy;
    std::vector<parse::ReflogEntry> entries;
    for (int index = 0; index < 60; ++index)
        entries.push_back(reflog(index * 2, "commit", "r"));
    for (int index = 0; index < 80; ++index)
        busy.observe(shell("git status", "id", at((index * 2 + 1) * 1000)));
    // Reflog entries fill the even seconds 0 to 118 and commands the odd seconds 1 to 159, 140 in
    // all. The newest 40 are the 21 commands from 159 down to 119, then the 19 mixed entries from
    // 118 down to 100.
    auto cut = busy.timeline(entries);
    ASSERT_EQ(cut.size(), 40u);
    EXPECT_EQ(cut.front().at_ms, 159'000);
    EXPECT_EQ(cut.back().at_ms, 100'000);
}

} // namespace
} // namespace git_view::activity
