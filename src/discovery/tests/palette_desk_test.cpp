/*
 * Checks how palette rows are built from a snapshot of the app's state, and how the desk opens the
 * palette, searches from it, moves the selection, activates a row and closes it again. The first
 * two tests call palette_entries directly on a snapshot filled by hand. The others drive a
 * Fixture: text goes in through the fake host, time moves when a test advances it, and the outcome
 * is read from the desk's state and from the host's list of recorded calls. That list keeps
 * growing, so a test that compares exact calls clears it just before the step it is about.
 */
#include "fake_discovery_host.hpp"

#include <gtest/gtest.h>

namespace {

using namespace discovery_testing;
namespace dd = desktop_discovery;

// Keeps the order and any duplicates, so comparing the result with a list checks ranking and row
// count as well as membership.
std::vector<std::string> palette_ids(const std::vector<dd::PaletteEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.id);
    return out;
}

// The parameters are not in the struct's order: cwd comes last here, so that it can be left out,
// but sits before recency in the aggregate. Recency is optional and separate from updated, which
// lets a test show what happens when only updated is known.
PaletteSnapshot::TaskSummary summary(std::string thread, std::optional<std::string> name, std::string preview,
    std::optional<int64_t> recency, int64_t updated = 0, std::string cwd = "")
{
    return PaletteSnapshot::TaskSummary { std::move(thread), std::move(name), std::move(preview),
        std::move(cwd), recency, updated };
}

// Returns a pointer into the vector passed in, so it is valid only as long as that vector lives; a
// call on a temporary may be compared with nullptr but not kept. When two rows share an id, the
// first one is returned.
const dd::PaletteEntry* by_id(const std::vector<dd::PaletteEntry>& entries, std::string_view id)
{
    for (const auto& e : entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

// Fills one snapshot with a few rows of each source and compares the full id list, so a row that
// is missing, doubled or out of order fails the same check.
TEST(PaletteEntries, BuildsEveryCatalogueOnce)
{
    PaletteSnapshot s;
    s.conversations = std::vector<PaletteSnapshot::Conversation> { { "c1", "Old", 5 }, { "c2", "New", 9 } };
    s.codex_server_label = "REMOTE:p1";
    s.codex_search_query = "fix";
    // Two results for the same thread. The first has recency -5; the second has none and falls
    // back to its updated value of 40, so it ranks ahead of t2 at 7 while the first sinks to 0.
    s.codex_search_results = { summary("t1", "  ", "Fix the parser", -5, 0, "/repo"),
        summary("t1", std::nullopt, "Fix the parser", std::nullopt, 40) };
    // t1 is already listed through the search results, so the task list adds no third row for it.
    // The other three show where a title comes from: t2 has a summary, t3 has a thread title, and
    // the last has neither.
    s.codex_task_list = { "t1", "t2", "t3", "abcdefghijklmnopq" };
    s.codex_summaries = { { "t2", summary("t2", "Named", "", 7) } };
    s.codex_thread_titles = { { "t3", "Thread title" } };
    s.velk_sessions = { { "v1", "detail", 3 } };
    s.density = NavigationDensity::SidebarOnly;
    s.collaboration_available = true;

    auto all = palette_entries(s, "");
    // The last three Codex rows all have recency 0, so their titles decide byte by byte: "Fix the
    // parser", "Thread title", then the lower-case "abcdefghijkl".
    EXPECT_EQ(palette_ids(all),
        (std::vector<std::string> { "native-chat:c2", "native-chat:c1", "codex-task:REMOTE:p1:t1",
            "codex-task:REMOTE:p1:t2", "codex-task:REMOTE:p1:t1", "codex-task:REMOTE:p1:t3",
            "codex-task:REMOTE:p1:abcdefghijklmnopq", "velk-session:v1", "quick-find-current-chat",
            "quick-new-native-chat", "quick-open-collaboration", "navigation-density", "mode:brain",
            "mode:canvas", "mode:chat", "mode:dashboard", "mode:virality", "panel:arcade", "panel:dashboard",
            "panel:journals", "panel:observability", "panel:prompts", "panel:research runs", "settings" }));
    EXPECT_EQ(by_id(all, "navigation-density")->title, "Navigation density: Sidebar only");
    // With no summary or title the row shows its id, and the 17 characters are cut to the first 12
    // plus an ellipsis.
    EXPECT_EQ(by_id(all, "codex-task:REMOTE:p1:abcdefghijklmnopq")->title, "abcdefghijkl\u2026");
    EXPECT_EQ(by_id(all, "codex-task:REMOTE:p1:t3")->title, "Thread title");
    EXPECT_EQ(by_id(all, "settings")->detail, "Ctrl+,");
    EXPECT_EQ(by_id(all, "mode:brain")->title, "Open BRAIN");
    // Both search results are listed; a blank name gives the preview, a negative recency counts as 0.
    EXPECT_EQ(all[2].recency, 40u);
    EXPECT_EQ(all[2].detail, std::nullopt);
    EXPECT_EQ(all[4].title, "Fix the parser");
    EXPECT_EQ(all[4].detail, "/repo");
    EXPECT_EQ(all[4].recency, 0u);

    // A search hit stays for exactly the stored search's query, even without the text.
    s.codex_search_results = { summary("t9", "Unrelated", "", 1) };
    // "Unrelated" does not contain "fix", so the row can stay only because the query equals
    // codex_search_query. The next line shows that this comparison uses the untrimmed text: one
    // leading space is enough to lose the hit.
    EXPECT_NE(by_id(palette_entries(s, "fix"), "codex-task:REMOTE:p1:t9"), nullptr);
    EXPECT_EQ(by_id(palette_entries(s, " fix"), "codex-task:REMOTE:p1:t9"), nullptr);

    // collaboration_available is still true and density is still SidebarOnly, so both changes
    // below come from the measurement flag alone.
    s.measurement_run = true;
    auto measured = palette_entries(s, "");
    EXPECT_EQ(by_id(measured, "quick-open-collaboration"), nullptr);
    EXPECT_EQ(by_id(measured, "navigation-density")->title, "Navigation density: Full");
}

// The chats are ranked before they become entries; the rows must be those of ranking every entry.
TEST(PaletteEntries, ChatsRankedFromTheSnapshotMatchRankingEveryEntry)
{
    // Chosen to give exact, prefix and substring matches for the queries below, in both cases,
    // with accented letters and with a Greek word whose last sigma lowers differently from one
    // inside a word.
    const char* const titles[] = { "Brain dump", "brain", "\u00c9clair review", "\u00e9clair",
        "\u039F\u0394\u039F\u03A3", "Refactor the parser", "re", "Open BRAIN" };
    PaletteSnapshot s;
    // conversations is optional and must hold a vector before the loop below can push into it.
    s.conversations.emplace();
    // Far more than the limit, many with equal titles and times, so the cut falls inside runs of ties.
    std::vector<std::string> ids;
    // The id strings are all made first and live until the test ends, so the snapshot can refer to
    // them without owning them.
    for (size_t i = 0; i < 900; ++i)
        ids.push_back("c" + std::to_string(i));
    // Titles repeat every 8 chats and times every 35, in runs of 7. Chats 0 and 40 tie completely:
    // 40 % 8 is 0, and 40 / 7 is 5, which is 0 modulo 5.
    for (size_t i = 0; i < 900; ++i)
        s.conversations->push_back({ ids[i], titles[i % std::size(titles)], (i / 7) % 5 });
    s.codex_task_list = { "t1", "t2" };
    s.codex_summaries = { { "t1", summary("t1", "Brain task", "", 3) } };
    s.velk_sessions = { { "brain-session", std::nullopt, 2 } };

    for (std::string_view query :
        { "", "re", " BRAIN ", "\u00e9clair", "\u00c9CLAIR", "\u03bf\u03b4\u03bf\u03c2", "zzz" }) {
        // The expected side: an entry for each chat, made by hand without any early cut, and
        // ranked only at the end.
        std::vector<dd::PaletteEntry> every;
        for (const auto& c : *s.conversations)
            every.push_back({ "native-chat:" + std::string(c.id), std::string(c.title), "ORVILAN chat",
                dd::palette_target::NativeChat { std::string(c.id) }, c.updated_ms, false,
                dd::PaletteSection::RecentChats });
        // The same snapshot without chats supplies the rows of the other sources. They come back
        // already ranked, and ranking them again together with the chats puts them in their final
        // places.
        PaletteSnapshot rest = s;
        rest.conversations.reset();
        for (auto& e : palette_entries(rest, query))
            every.push_back(std::move(e));
        // Whole entries are compared, ids included, so chats that tie on title and time must also
        // come out in the same order on both sides.
        EXPECT_EQ(palette_entries(s, query), dd::rank_palette(std::move(every), query, dd::PALETTE_LIMIT))
            << query;
    }
}

TEST(PaletteController, DebouncesRemoteSearchesAndRestoresTheSidebars)
{
    Fixture f;
    // Set before the palette opens, because opening remembers the sidebars' texts and closing puts
    // them back.
    f.host.codex_field = "saved codex";
    f.host.velk_field = "";
    f.open_palette();
    EXPECT_TRUE(f.desk.global_search_open);
    EXPECT_EQ(f.host.focused_now, (FocusRef { 101 }));

    // Each keystroke follows 50 ms after the one before, so the wait for "a" and "ab" is restarted
    // before it ends.
    for (const char* text : { "a", "ab", "abc" }) {
        f.host.type(DiscoveryField::GlobalSearch, text);
        f.host.advance(50);
    }
    // The sidebar's field already shows the palette's text here, 50 ms after the last keystroke.
    EXPECT_EQ(f.host.codex_field, "abc");
    // Brings the time since "abc" to 230 ms, by which point both remote searches must have gone
    // out, once each.
    f.host.advance(180);
    EXPECT_EQ(f.host.count("search codex abc"), 1u);
    EXPECT_EQ(f.host.count("search velk abc"), 1u);
    EXPECT_EQ(f.host.count("search codex a"), 0u);

    // Closing within the wait sends nothing for the palette's query; the sidebars search their own again.
    f.host.type(DiscoveryField::GlobalSearch, "abcd");
    f.desk.close_global_search(true);
    f.host.advance(500);
    EXPECT_EQ(f.host.count("search codex abcd"), 0u);
    EXPECT_EQ(f.host.codex_field, "saved codex");
    EXPECT_EQ(f.host.count("search codex saved codex"), 1u);
    EXPECT_EQ(f.host.velk_query, "");

    // A blank saved Codex text clears the search instead.
    f.host.codex_field = " ";
    f.open_palette();
    // Clears the record so that the counts below belong to the close alone.
    f.host.calls.clear();
    f.desk.close_global_search(false);
    EXPECT_EQ(f.host.count("clear codex"), 1u);
    EXPECT_EQ(f.host.count("search codex "), 0u);
}

TEST(PaletteController, ClearingTheQueryClearsTheRemoteSearches)
{
    Fixture f;
    f.host.codex_field = "";
    f.host.velk_field = "";
    f.open_palette();
    f.host.type(DiscoveryField::GlobalSearch, "abc");
    f.host.advance(200);
    // Moved off the first row by hand, so that the reset to 0 is visible.
    f.desk.palette_selection = 3;
    f.host.type(DiscoveryField::GlobalSearch, "  ");
    // No time is advanced after the blank text: unlike a search, clearing takes effect at once.
    EXPECT_EQ(f.desk.palette_selection, 0u);
    EXPECT_EQ(f.host.codex_query, "");
    EXPECT_EQ(f.host.velk_query, "");
    EXPECT_EQ(f.host.velk_field, "");
    // Codex has a clear call of its own and may receive it more than once. Velk is cleared by
    // searching for the empty text, exactly once.
    EXPECT_GE(f.host.count("clear codex"), 1u);
    EXPECT_EQ(f.host.count("search velk "), 1u);
}

TEST(PaletteController, SelectionStaysWithinTheList)
{
    Fixture f;
    f.open_palette();
    size_t count = f.desk.palette_entries().size();
    struct Step {
        const char* key;
        size_t expected;
    };
    // The steps run on one desk in order, each starting where the last one ended. Both ends stop
    // the selection without wrapping round, "ArrowDown" works like "down", and "left" is ignored.
    const Step steps[] = { { "up", 0 }, { "down", 1 }, { "ArrowDown", 2 }, { "end", count - 1 },
        { "down", count - 1 }, { "home", 0 }, { "left", 0 } };
    for (const Step& step : steps) {
        f.desk.move_palette_selection(step.key);
        EXPECT_EQ(f.desk.palette_selection, step.expected) << step.key;
    }
    f.host.type(DiscoveryField::GlobalSearch, "no such entry anywhere");
    // Puts the selection past the end of an empty list. The move must give 0; taking count - 1 as
    // the last row would wrap an unsigned 0 round to a huge index.
    f.desk.palette_selection = 5;
    f.desk.move_palette_selection("down");
    EXPECT_EQ(f.desk.palette_selection, 0u);
    f.desk.activate_selected_palette_entry(); // empty list: nothing happens
    EXPECT_TRUE(f.desk.global_search_open);
}

// Opens the palette, types a query and activates the first entry.
void activate(Fixture& f, std::string query)
{
    f.open_palette();
    f.host.type(DiscoveryField::GlobalSearch, std::move(query));
    // Drops what opening and typing recorded. No time passes before the activation, so the delayed
    // searches for the query do not get in between.
    f.host.calls.clear();
    f.desk.activate_selected_palette_entry();
}

TEST(PaletteController, ActivationGoesWhereTheEntrySays)
{
    struct Case {
        std::string query;
        std::vector<std::string> calls;
    };
    // An empty call list means that nothing was activated: "panel:" occurs only in ids, which are
    // not searched. In the rows that open a conversation, source 0 goes with chats, 1 with Codex
    // tasks and 2 with Velk sessions. The 257-character session id switches to its source but
    // makes no resume call, unlike the short one.
    const Case cases[] = {
        // A destination in the Chat mode gives the focus to its composer; the others to the window.
        { "Old chat", { "mode 3", "source 0", "native c1", "focus composer" } },
        { "panel:", {} },
        { "research runs", { "panel 4", "focus 1" } },
        { "open canvas", { "mode 4", "focus 1" } },
        { "open chat", { "mode 3", "focus composer" } },
        { "new orvilan", { "mode 3", "source 0", "new chat", "focus composer" } },
        { "local task", { "mode 3", "source 1", "select server LOCAL", "task t-local", "focus composer" } },
        { "mirrored task",
            { "mode 3", "source 1", "select server LOCAL", "mirror t-other", "focus composer" } },
        { "gone profile", { "mode 3", "source 1", "mirror t-gone", "focus composer" } },
        // A server that cannot be chosen now opens no task: nothing to type into.
        { "refused task", { "mode 3", "source 1", "select server REMOTE:r", "focus 1" } },
        { std::string(257, 'v'), { "mode 3", "source 2", "focus composer" } },
        { "short-velk", { "mode 3", "source 2", "resume short-velk", "focus composer" } },
    };
    for (const Case& c : cases) {
        Fixture f;
        f.host.palette.conversations = std::vector<PaletteSnapshot::Conversation> { { "c1", "Old chat", 1 } };
        f.host.palette.codex_task_list = { "t-local", "t-other" };
        f.host.palette.codex_thread_titles = { { "t-local", "local task" }, { "t-other", "mirrored task" } };
        // Decides how a task opens: t-local is in this set and gets a "task" call, t-other is not
        // and is mirrored.
        f.host.controlled_tasks = { "t-local" };
        f.host.palette.velk_sessions
            = { { std::string(257, 'v'), std::nullopt, 1 }, { "short-velk", std::nullopt, 1 } };
        // This server is never added to known_servers, so no server is selected and the task is
        // mirrored straight away.
        if (c.query == "gone profile") {
            f.host.palette.codex_server_label = "REMOTE:gone";
            f.host.palette.codex_task_list = { "t-gone" };
            f.host.palette.codex_thread_titles = { { "t-gone", "gone profile" } };
        }
        // Known but refused: the selection is attempted, and its failure stops both the task and
        // the mirror call.
        if (c.query == "refused task") {
            f.host.palette.codex_server_label = "REMOTE:r";
            f.host.known_servers.insert("REMOTE:r");
            f.host.refused_servers.insert("REMOTE:r");
            f.host.palette.codex_task_list = { "t-r" };
            f.host.palette.codex_thread_titles = { { "t-r", "refused task" } };
        }
        activate(f, c.query);
        std::vector<std::string> navigation;
        // Closing the palette makes host, search and clear calls of its own; they are left out so
        // that the table lists only where the activation went.
        for (const auto& call : f.host.calls)
            if (!call.starts_with("close host") && !call.starts_with("search") && !call.starts_with("clear"))
                navigation.push_back(call);
        EXPECT_EQ(navigation, c.calls) << c.query;
        // The palette closes exactly when the activation did something.
        EXPECT_EQ(f.desk.global_search_open, c.calls.empty()) << c.query;
    }
}

TEST(PaletteController, CommandsThatOpenOverlaysKeepTheHandBack)
{
    Fixture f;
    f.host.focused_now = FocusRef { 42 };
    activate(f, "open settings");
    // The settings call carries 42, the focus from before the palette opened, and not the
    // palette's own field.
    EXPECT_EQ(f.host.calls.back(), "settings 42");
    EXPECT_FALSE(f.desk.global_search_open);

    // Collaboration listed, then unavailable because a measurement run began: nothing happens and the
    // palette stays open.
    Fixture measured;
    measured.open_palette();
    measured.host.type(DiscoveryField::GlobalSearch, "open human");
    // Set after the row has been listed, so the refusal has to come from a check made at
    // activation.
    measured.host.measurement = true;
    measured.desk.activate_selected_palette_entry();
    EXPECT_TRUE(measured.desk.global_search_open);
    EXPECT_EQ(measured.host.count("collaboration"), 0u);
}

// Brain goes round all three densities. Canvas never enters SidebarOnly: Full goes to Focus, and a
// SidebarOnly carried over from elsewhere goes to Full.
TEST(PaletteController, DensityCyclesByMode)
{
    struct Case {
        DesktopMode mode;
        NavigationDensity from;
        NavigationDensity to;
    };
    const Case cases[] = {
        { DesktopMode::Brain, NavigationDensity::Full, NavigationDensity::SidebarOnly },
        { DesktopMode::Brain, NavigationDensity::SidebarOnly, NavigationDensity::Focus },
        { DesktopMode::Brain, NavigationDensity::Focus, NavigationDensity::Full },
        { DesktopMode::Canvas, NavigationDensity::Full, NavigationDensity::Focus },
        { DesktopMode::Canvas, NavigationDensity::SidebarOnly, NavigationDensity::Full },
        { DesktopMode::Canvas, NavigationDensity::Focus, NavigationDensity::Full },
    };
    for (const Case& c : cases) {
        Fixture f;
        f.host.current_mode = c.mode;
        f.host.density = c.from;
        activate(f, "navigation density");
        EXPECT_EQ(f.host.density, c.to);
    }
}

} // namespace
