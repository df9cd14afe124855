// The Codex transcript's rows in a headless window: each timeline kind in both presentations, collapsing
// and structured details by pointer, the empty states, the history banners and a failed submission's
// RETRY and DISCARD.
#include "codex/tests/test_json.hpp"
#include "codex/view/rows.hpp"
#include "codex/view/tests/view_support.hpp"

namespace codex::test {
namespace {

using K = state::CodexItemKind;

// Exercises transcript rows through RowStage: a test seeds timeline items or server state, draws,
// then looks elements up by id, and many of those ids end in the key that item_key returns. A
// click can be followed directly by expectations, while a direct change to state or a raw
// window->key gets its own draw first. Effects are read from the next lookup, from the sets in
// s.memory, from the commands in s.rig.local->sent or from the calls recorded in s.services. Two
// tests leave the window out and call the text helpers in view directly.
gui::Color colour(uint32_t rgb)
{
    return gui::rgb(rgb);
}

TEST(CodexRows, EachKindHasItsLabelFrameAndCollapsingInBothPresentations)
{
    // One expected row per kind. The aria text is compared with the row's accessible label, the
    // two label columns with its visible text, and guide is the RGB colour of the line beside the
    // row in ZOZ.
    struct Case {
        K kind;
        std::string_view orvilan_label;
        std::string_view zoz_label;
        bool collapsible;
        std::string_view aria;
        uint32_t guide;
    };
    // The position in this table is also the row's place in the transcript and the suffix of its
    // item id and body text. Reasoning sits at index 4 and is looked up as "i4" after the loop, so
    // a kind inserted above it shifts that id too.
    const Case cases[] = {
        { K::UserMessage, "", "", false, "User message", 0 },
        { K::AgentCommentary, "CODEX \u00b7 COMMENTARY", "", false, "Codex response", 0x232327 },
        { K::AgentMessage, "CODEX", "", false, "Codex response", 0x232327 },
        { K::Plan, "PLAN", "PLAN", true, "Codex developer activity", 0x232327 },
        { K::Reasoning, "REASONING SUMMARY", "Thinking", true, "Codex response", 0x5F7000 },
        { K::CommandExecution, "COMMAND", "COMMAND", true, "Codex developer activity", 0x232327 },
        { K::FileChange, "FILE CHANGE", "FILE CHANGE", true, "Codex developer activity", 0x232327 },
        { K::McpToolCall, "MCP", "MCP", true, "Codex developer activity", 0x232327 },
        { K::CollabToolCall, "COLLABORATION", "COLLABORATION", true, "Codex developer activity", 0x232327 },
        { K::WebSearch, "WEB SEARCH", "WEB SEARCH", true, "Codex developer activity", 0x232327 },
        { K::ImageView, "IMAGE VIEW", "IMAGE VIEW", true, "Codex developer activity", 0x232327 },
        { K::Review, "REVIEW", "REVIEW", true, "Codex developer activity", 0x232327 },
        { K::Compaction, "CONTEXT COMPACTION", "CONTEXT COMPACTION", true, "Codex developer activity",
            0x232327 },
        { K::Other, "DEVELOPER ACTIVITY", "DEVELOPER ACTIVITY", true, "Codex developer activity", 0x232327 },
        { K::Error, "WARNING", "WARNING", false, "Codex developer activity", 0xFF6B6B },
    };
    RowStage s;
    s.rig.control_task("t1");
    // The table expects a row for the developer-activity kinds too, so the setting for them is
    // turned on before the first draw.
    s.rig.control->settings_mut().ui.show_developer_activity = true;
    // The closing full stop keeps the bodies distinct: without it, "body 1" would also be part of
    // "body 10".
    for (size_t i = 0; i < std::size(cases); ++i)
        s.add(cases[i].kind, "body " + std::to_string(i) + ".", "i" + std::to_string(i));

    // Both passes reuse the same stage and items, so only the presentation differs. ZOZ comes
    // last, and the reasoning check after the loop relies on the window still being in it.
    for (bool zoz : { false, true }) {
        s.zoz(zoz);
        s.draw();
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const std::string key = s.item_key("i" + std::to_string(i));
            SCOPED_TRACE(
                std::string(zoz ? "ZOZ " : "ORVILAN ") + std::string(c.aria) + " " + std::to_string(i));
            auto row = s.get(gui::ElementId("codex-message", i).text());
            EXPECT_EQ(row.label(), c.aria);
            const std::string_view label = zoz ? c.zoz_label : c.orvilan_label;
            // An empty label in the table means there is no text to compare; it does not assert
            // that the row has no heading.
            if (!label.empty()) {
                EXPECT_NE(row.text().find(label), std::string::npos) << row.text();
            }
            EXPECT_EQ(s.has("codex-activity-toggle-" + key), c.collapsible);
            // Collapsible rows start closed: the summary shows, the content does not.
            EXPECT_EQ(s.has("codex-activity-summary-" + key), c.collapsible);
            // At this point copy is the reverse of the toggle: a row that has one to open offers
            // no copy button while closed, and a row without one offers it at once.
            EXPECT_EQ(s.has("codex-timeline-copy-" + key), !c.collapsible);
            const std::string body = "body " + std::to_string(i) + ".";
            if (c.collapsible)
                EXPECT_EQ(s.get("codex-activity-summary-" + key).text(), body);
            else
                EXPECT_TRUE(s.window->find_text(body)) << body;
            const bool guide = s.has(gui::ElementId("codex-timeline-guide", i).text());
            // ORVILAN draws no guide at all, and a user message has none in ZOZ either, so the 0
            // in the table's first entry is not compared with a colour.
            EXPECT_EQ(guide, zoz && c.kind != K::UserMessage);
            if (guide) {
                EXPECT_EQ(s.get(gui::ElementId("codex-timeline-guide", i).text()).style().background,
                    gui::Background(colour(c.guide)));
            }
        }
    }
    // ZOZ reasoning's toggle names its label; ORVILAN's says EXPAND.
    const std::string reasoning = s.item_key("i4");
    EXPECT_EQ(s.get("codex-activity-toggle-" + reasoning).label(), "Expand Thinking");
    s.zoz(false);
    s.draw();
    EXPECT_EQ(s.get("codex-activity-toggle-" + reasoning).text(), "EXPAND");
}

// Follows one command row from closed to open, through wrapping and copying, then into ORVILAN and
// closed again. The item and its key stay the same throughout, so what carries over between
// presentations is the state held in s.memory.
TEST(CodexRows, ActivityOpensByPointerAndItsStructuredDetailsWrapAndCopy)
{
    RowStage s;
    s.rig.control_task("t1");
    s.rig.control->settings_mut().ui.show_developer_activity = true;
    s.zoz(true);
    // The text has a run of three spaces and a newline so that the summary has something to fold:
    // each run of whitespace becomes one space, giving "ninja -C build". The returned reference is
    // used to attach the details before the first draw.
    state::CodexTimelineItem& command = s.add(K::CommandExecution, "ninja   -C\nbuild", "c");
    command.details = json_value(R"({"type": "commandExecution", "status": "completed"})");
    s.draw();
    const std::string key = s.item_key("c");
    EXPECT_EQ(s.get("codex-activity-summary-" + key).text(), "ninja -C build");
    EXPECT_FALSE(s.has("codex-structured-details-" + key)) << "never while collapsed";

    s.click("codex-activity-toggle-" + key);
    EXPECT_EQ(s.get("codex-activity-toggle-" + key).label(), "Collapse COMMAND");
    EXPECT_FALSE(s.has("codex-activity-summary-" + key));
    EXPECT_TRUE(s.has("codex-activity-body-" + key));
    ASSERT_TRUE(s.has("codex-structured-details-" + key));
    // The panel shows the JSON indented by two spaces and in the order it was given: "type" stays
    // ahead of "status", which sorting by name would reverse.
    EXPECT_EQ(s.get("codex-structured-details-json-" + key).text(),
        "{\n  \"type\": \"commandExecution\",\n  \"status\": \"completed\"\n}");
    EXPECT_EQ(s.get("codex-structured-details-wrap-" + key).label(), "Wrap structured details");
    s.click("codex-structured-details-wrap-" + key);
    EXPECT_EQ(s.get("codex-structured-details-wrap-" + key).label(), "Disable structured-details wrapping");
    // The open and wrapped sets share the "timeline:" prefix in front of the item key, so an entry
    // written without it would not be found.
    EXPECT_TRUE(s.memory->wrapped.contains("timeline:" + key));
    s.click("codex-structured-details-copy-" + key);
    EXPECT_EQ(s.services->calls.back(), "copy codex-structured-details:" + key);
    // Comparing against the panel's own text ties the two together: the clipboard must get the
    // indented form that is on screen, not the compact JSON the item was given.
    EXPECT_EQ(s.services->copied_text, s.get("codex-structured-details-json-" + key).text());

    // The same open row in ORVILAN: a frame, no details panel, and the key sets kept.
    s.zoz(false);
    s.draw();
    EXPECT_FALSE(s.has("codex-structured-details-" + key));
    EXPECT_EQ(s.get("codex-activity-toggle-" + key).text(), "COLLAPSE");
    s.click("codex-activity-toggle-" + key);
    EXPECT_TRUE(s.has("codex-activity-summary-" + key));
    // Closing takes the key out of the set instead of storing a closed flag, so a missing key is
    // what closed means.
    EXPECT_FALSE(s.memory->expanded.contains("timeline:" + key));
}

TEST(CodexRows, BodyAndSummaryFallBackFromTextToStatusToLabel)
{
    // An absent status and a blank one are different inputs here, which is why the field is
    // optional. The body column is for timeline_body_text and the summary column for
    // collapsed_summary.
    struct Case {
        std::string text;
        std::optional<std::string> status;
        std::string body;
        std::string summary;
    };
    // Blank text gives way to the status, and with no status both results become "Activity
    // recorded". The two helpers part on a status of only whitespace: the body returns " \t"
    // untouched, while the summary has nothing left after folding and falls back to the label
    // COMMAND.
    const Case cases[] = {
        { "ls", "completed", "ls", "ls" },
        { "  \n", "in progress", "in progress", "in progress" },
        { "", std::nullopt, "Activity recorded", "Activity recorded" },
        { " ", " \t", " \t", "COMMAND" },
        { std::string(200, 'x'), std::nullopt, std::string(200, 'x'), std::string(159, 'x') + "\u2026" },
    };
    for (const Case& c : cases) {
        state::CodexTimelineItem item;
        item.kind = K::CommandExecution;
        item.text = c.text;
        item.status = c.status;
        EXPECT_EQ(view::timeline_body_text(item), c.body) << c.text;
        // The last case shows the length limit, which applies to the summary alone: 200 characters
        // become 159 plus an ellipsis, 160 in total, while the body keeps all 200.
        EXPECT_EQ(view::collapsed_summary(item, false), c.summary) << c.text;
    }
}

TEST(CodexRows, RepliesAreMarkdownAndUserMessagesAreLiteral)
{
    RowStage s;
    s.rig.control_task("t1");
    s.add(K::UserMessage, "make it **bold**", "u");
    s.add(K::AgentMessage, "done, it is **strong** now", "m");
    s.draw();
    EXPECT_TRUE(s.window->find_text("make it **bold**"));
    // This is the check that proves the reply was rendered as Markdown: the search for "strong"
    // below would succeed on the raw text as well.
    EXPECT_FALSE(s.window->find_text("**strong**"));
    EXPECT_TRUE(s.window->find_text("strong"));
    EXPECT_EQ(s.get(gui::ElementId("codex-message", 1).text()).label(), "Codex response");
}

TEST(CodexRows, StructuredDetailsAreBoundedAtACharacterBoundary)
{
    // Appended after a cut. Its byte length is subtracted below to measure the JSON in front of
    // it; size() counts bytes, and the ellipsis alone takes three in UTF-8.
    const std::string note = "\n\u2026 details truncated by ORVILAN";
    // A bare number and an empty array are valid details too, and short values come back without
    // the note.
    EXPECT_EQ(view::structured_details_text(json_value("7")), "7");
    EXPECT_EQ(view::structured_details_text(json_value("[]")), "[]");

    platform::json::Object big;
    // Plain ASCII, so each byte is a whole character and the cut can fall exactly on the limit.
    // The JSON part is then 32,768 bytes, and the note comes on top of that instead of being
    // counted in it.
    big.push_back("a", std::string(40000, 'x'));
    std::string text = view::structured_details_text(platform::json::Value(std::move(big)));
    // Must stop the test on failure: with a text shorter than the note the unsigned subtraction
    // below would wrap around and substr would throw.
    ASSERT_GT(text.size(), note.size());
    EXPECT_EQ(text.substr(text.size() - note.size()), note);
    EXPECT_EQ(text.size() - note.size(), 32768u);

    // A two-byte character across the cut is left out whole.
    std::string with_wide;
    // 20,000 accents of two bytes each make 40,000 bytes, well past the limit.
    for (int i = 0; i < 20000; ++i)
        with_wide += "\u00e9";
    platform::json::Object accents;
    accents.push_back("ab", with_wide); // 11 bytes before the first accent: byte 32,768 splits one
    std::string cut = view::structured_details_text(platform::json::Value(std::move(accents)));
    std::string head = cut.substr(0, cut.size() - note.size());
    // After the 11 leading bytes, 32,757 are left for accents. That is an odd number, so 16,378
    // accents fit in 32,756 bytes and the head ends at 11 + 32,756 = 32,767, one byte under the
    // limit.
    EXPECT_EQ(head.size(), 32767u);
    EXPECT_EQ(head.substr(head.size() - 2), "\u00e9");
}

TEST(CodexRows, EmptyStatesReadTheSameOnEitherServer)
{
    RowStage s(false, true);
    EXPECT_TRUE(s.window->find_text("NO ACTIVE CODEX TASK"));
    EXPECT_TRUE(
        s.window->find_text("Take over only when another Codex client is not controlling the same task."));
    // Moves from the first empty state to the second: a task is now under control on the newly
    // selected server, but its timeline has no items yet.
    s.rig.control->select_server(server::CodexServerId::remote("team"));
    s.rig.control_task("r1");
    s.draw();
    EXPECT_TRUE(s.window->find_text("READY FOR A LOCAL CODING TASK"));
    EXPECT_TRUE(s.window->find_text("Codex task history is isolated from the ORVILAN research transcript."));
}

TEST(CodexRows, OlderHistoryBannerLoadsOnePageAndSaysWhenItCannot)
{
    RowStage s;
    // The banner heads the list, which follows its tail: read it at the top.
    auto draw = [&s] {
        // The first draw brings the row list up to date, the jump takes its key from that list,
        // and the second draw shows the new position. front() needs at least one row, hence the
        // check between them.
        s.draw();
        if (!s.memory->transcript->rows().empty())
            s.memory->transcript->jump_to_key(s.memory->transcript->rows().front().key);
        s.draw();
    };
    auto& view = *s.rig.control->servers();
    // Sets up a mirrored task by hand where the other window tests use control_task, because the
    // banner's wording depends on mirror flags such as can_load_older.
    view.thread_mut("m1").title = "Stored";
    view.begin_mirror("m1");
    view.active_thread_id = "m1";
    s.task().older_items_trimmed = true;
    // Stops one short of the cap: with 499 items the banner says older history is unavailable, and
    // the 500th, u499 below, turns it into "NEWEST 500 SHOWN".
    for (int i = 0; i < 499; ++i)
        s.add(K::UserMessage, "m", "u" + std::to_string(i));
    draw();
    EXPECT_EQ(s.get("codex-load-older-history").text(), "OLDER HISTORY UNAVAILABLE");
    s.add(K::UserMessage, "m", "u499");
    draw();
    EXPECT_EQ(s.get("codex-load-older-history").text(), "NEWEST 500 SHOWN");
    EXPECT_EQ(s.get("codex-older-history-omitted").label(),
        "Newest 500 Codex items shown; the bounded mirror cap is reached");
    s.click("codex-load-older-history");
    EXPECT_TRUE(s.rig.local->sent.empty()) << "a disabled button does nothing";

    view.mirror->can_load_older = true;
    draw();
    EXPECT_EQ(s.get("codex-load-older-history").text(), "LOAD OLDER HISTORY");
    size_t before = s.rig.local->sent.size();
    // The first click puts the button into its loading state, and the second must add no command
    // while that page is outstanding.
    s.click("codex-load-older-history");
    s.click("codex-load-older-history");
    EXPECT_EQ(s.get("codex-load-older-history").text(), "LOADING OLDER\u2026");
    ASSERT_EQ(s.rig.local->sent.size(), before + 1) << "one page at a time";
    EXPECT_EQ(
        test::command_names({ s.rig.local->sent.back() }), std::vector<std::string> { "LoadOlderMirror" });

    // Stands in for the page's arrival by clearing the pending flag, then makes the runtime refuse
    // the next command, so the click takes the failure path.
    view.mirror->older_page_pending = false;
    s.rig.local->full = true;
    draw();
    s.click("codex-load-older-history");
    // A refused request must not leave the button at "LOADING OLDER…", or the retry that the
    // message promises could not be pressed.
    EXPECT_EQ(s.get("codex-load-older-history").text(), "LOAD OLDER HISTORY");
    EXPECT_EQ(view.mirror->message, "Older-history request was not queued; retry is available");
}

TEST(CodexRows, BackToLatestLeavesTheFocusedSearchContext)
{
    RowStage s;
    s.rig.control_task("t1");
    s.add(K::AgentMessage, "latest", "m");
    // Built by hand as a search would leave it: thread, turn and item ids name the match, and the
    // items list holds a copy of it, separate from the task's own timeline where "latest" sits.
    state::CodexFocusedSearchContext focused;
    focused.thread_id = "t1";
    focused.turn_id = "old";
    focused.item_id = "hit";
    state::CodexTimelineItem hit;
    hit.id = "hit";
    hit.turn_id = "old";
    hit.kind = K::AgentMessage;
    hit.text = "the old match";
    hit.completed = true;
    focused.items.push_back(hit);
    s.rig.control->servers()->mirror_search.focused = focused;
    s.draw();
    EXPECT_TRUE(s.window->find_text("FOCUSED SEARCH CONTEXT \u00b7 LATEST MIRROR STILL LIVE"));
    EXPECT_TRUE(s.window->find_text("the old match"));
    s.click("codex-mirror-search-back-to-latest");
    EXPECT_FALSE(s.rig.control->servers()->mirror_search.focused);
    EXPECT_FALSE(s.has("codex-mirror-search-focus"));
    EXPECT_TRUE(s.window->find_text("latest"));
    // Leaving the context must not leave a jump queued for the selected server.
    EXPECT_FALSE(s.rig.control->has_pending_jump(s.rig.control->servers().selected));
    EXPECT_FALSE(s.rig.control->back_to_latest()) << "no context: nothing to leave";
}

// A turn's timing line opens to its details and closes again, by pointer and by Enter or Space, on the
// remote server too; the open state goes when the turn's timing goes.
TEST(CodexRows, ATimingLineOpensAndClosesAndIsForgottenWithItsTurn)
{
    // Each pass builds a new stage, so no open line or focus carries over from the local run to
    // the remote one.
    for (bool remote : { false, true }) {
        RowStage s(false, remote);
        if (remote)
            s.rig.control->select_server(server::CodexServerId::remote("team"));
        s.rig.control_task("t1");
        s.add(K::UserMessage, "go", "u");
        s.add(K::AgentMessage, "Done.", "m");
        // The values reappear in the view: 12,000 ms reads as "Worked for 12s", and the start of
        // 1000 as "1000 ms Unix" among the details.
        response_timing::TimingMeasurement worked;
        worked.state = response_timing::TimingState::Completed;
        worked.duration_ms = 12'000;
        worked.source_started_at_ms = 1000;
        worked.provenance = response_timing::TimingProvenance::CodexDuration;
        s.task().turn_timings["turn-1"] = worked;
        s.draw();
        const std::string server = s.rig.control->servers().selected.display();
        // Server, task and turn all go into the id, so equal turn ids in two tasks or on two
        // servers do not share one open state. The same string plus ":worked" is the key in
        // s.memory.
        const std::string base = "codex-" + server + "-t1-turn-1";
        const std::string line = "timing-worked-" + base;
        ASSERT_TRUE(s.has("codex-turn-timing-turn-1"));
        EXPECT_EQ(s.get("timing-disclosure-group-" + base).label(), "Response timing");
        EXPECT_EQ(s.get(line).label(), "Worked for 12s");
        EXPECT_FALSE(s.has("timing-worked-content-" + base)) << "closed at first";

        s.click(line);
        ASSERT_TRUE(s.has("timing-worked-content-" + base)) << server;
        EXPECT_EQ(s.get("timing-worked-content-" + base).label(), "worked timing details");
        for (const std::string& text :
            std::vector<std::string> { "Server", server, "Started", "1000 ms Unix", "Source" })
            EXPECT_TRUE(s.window->find_text(text)) << text;
        s.click(line);
        EXPECT_FALSE(s.has("timing-worked-content-" + base)) << "and closes again";

        // The keyboard: the line has the focus after its click.
        s.window->key("enter");
        s.draw();
        EXPECT_TRUE(s.has("timing-worked-content-" + base));
        s.window->key("space");
        s.draw();
        EXPECT_FALSE(s.has("timing-worked-content-" + base));
        // Opened once more so that there is an entry to forget; with the line closed, the checks
        // after the timing is cleared would pass without any clean-up taking place.
        s.window->key("enter");
        s.draw();
        ASSERT_TRUE(s.memory->timings.contains(base + ":worked"));

        s.task().turn_timings.clear();
        s.draw();
        EXPECT_FALSE(s.has("codex-turn-timing-turn-1"));
        EXPECT_FALSE(s.memory->timings.contains(base + ":worked"));
        EXPECT_FALSE(s.memory->timing_focus.contains(base + ":worked"));
    }
}

TEST(CodexRows, AFailedSubmissionRetriesWhenWritableAndDiscardsAlways)
{
    RowStage s;
    s.rig.control_task("t1");
    state::CodexPendingSubmission pending;
    // The local id is the suffix of every element id in this test, for the status line as well as
    // the buttons.
    pending.local_id = 42;
    pending.visible_text = "steer it";
    // With an expected turn set, RETRY becomes a SteerTurn command aimed at that same turn.
    pending.expected_turn_id = "turn-9";
    pending.status = state::SubmissionStatus::Failed;
    pending.failure = "Turn was interrupted";
    s.task().pending_submission = pending;
    auto& view = *s.rig.control->servers();
    view.runtime_state = state::RuntimeState::Recovering;
    s.draw();
    EXPECT_EQ(s.get("codex-pending-submission-42").label(), "Failed Codex user submission");
    EXPECT_EQ(s.get("codex-pending-submission-status-42").text(), "Turn was interrupted");
    s.click("codex-submission-retry-42");
    EXPECT_TRUE(s.rig.local->sent.empty()) << "RETRY waits for a Ready server";

    view.runtime_state = state::RuntimeState::Ready;
    s.draw();
    s.click("codex-submission-retry-42");
    EXPECT_EQ(test::command_names(s.rig.local->sent), std::vector<std::string> { "SteerTurn" });
    auto* steer = std::get_if<runtime::CodexRuntimeCommand::SteerTurn>(&s.rig.local->sent[0].value);
    ASSERT_TRUE(steer);
    EXPECT_EQ(steer->expected_turn_id, "turn-9");
    EXPECT_EQ(s.task().pending_submission->status, state::SubmissionStatus::Sending);
    EXPECT_EQ(s.get("codex-pending-submission-status-42").text(), "Sending to Codex\u2026");
    EXPECT_FALSE(s.has("codex-submission-retry-42")) << "a sending submission offers neither button";

    // Puts the sent submission back to failed by hand, this time without a turn to steer, and then
    // takes away control of the task. The server is still Ready, so it is the lost control that
    // has to hold RETRY back.
    s.task().pending_submission->status = state::SubmissionStatus::Failed;
    s.task().pending_submission->expected_turn_id.reset();
    s.task().pending_submission->model = "gpt-x";
    view.controlled_thread_ids.clear(); // no longer writable here
    s.draw();
    s.click("codex-submission-retry-42");
    // The one command is the earlier SteerTurn; this press added none.
    EXPECT_EQ(s.rig.local->sent.size(), 1u);
    s.click("codex-submission-discard-42");
    EXPECT_FALSE(s.task().pending_submission);
    EXPECT_EQ(s.rig.local->sent.size(), 1u) << "a discard sends nothing";
}

} // namespace
} // namespace codex::test
