/*
 * Drives the memory window from outside: hand-made indexes go into the channel that stands in for
 * the scan worker, a test clock advances, and the tests read element ids, texts and frame counts
 * back. MemoryHarness joins the app, the hub and the window. A test opens the window before it
 * publishes, because the sending end exists only once the hub has started its worker, and it lets
 * frames pass after a publish or a click before it checks the result. The last test shows the view
 * in a canvas card instead, with a frame function of its own.
 */
#include "gui/kit/theme.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/test/scene.hpp"
#include "gui/test/test_app.hpp"
#include "inspector/runtime.hpp"
#include "memory_view/window/cards.hpp"
#include "memory_view/window/window.hpp"
#include "orvilan_canvas_core/scene.hpp"
#include "platform/channel.hpp"
#include "platform/temp_folder.hpp"
#include "registry/registry.hpp"
#include "shell/frame_clock.hpp"
#include "window_host/tests/anchor_checks.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace memory_view::window {
namespace {

using namespace std::chrono_literals;

/// As another window asks for a file (the hosted plan panel does): the hub's pending focus, which the
/// window reveals at its next tick, and the window brought up.
Result<void> ask_for(const MemoryHandle& runtime, gui::App& app, std::optional<std::filesystem::path> file)
{
    // Set before the window is shown, so the request is already waiting when the window comes up.
    // Without a file a focus that is already pending stays as it is.
    if (file)
        runtime->services.memory->set_pending_focus(std::move(*file));
    return window_host::show_on(runtime, app, std::nullopt);
}
using parse::MemoryType;
using scan::MemoryKind;

const gui::DisplayInfo DISPLAY
    = gui::test::test_display("main", { { 0, 0 }, { 1920, 1080 } }, gui::Bounds { { 0, 0 }, { 1920, 1040 } });

// The age and size are what the tests read back: 48 hours shows as "2d" in the tree and 1500 bytes
// as "2 KB" in the reader. Two days also keeps a file clear of the one-minute pulse for fresh
// changes. Body, description and links are left for the caller to fill.
MemoryFile note(std::string path, MemoryAgent agent, Scope scope, std::string title,
    MemoryKind kind = MemoryKind::Memory, std::optional<MemoryType> type = std::nullopt)
{
    MemoryFile file;
    file.path = std::move(path);
    file.agent = agent;
    file.scope = std::move(scope);
    file.title = SharedString(std::move(title));
    file.kind = kind;
    file.memory_type = type;
    file.modified = std::chrono::system_clock::now() - 48h;
    file.size = 1500;
    return file;
}

/// Two agents' files: Claude Code's user instructions, a project's memories with an index and links,
/// and Codex's summary with a profile.
MemoryIndex sample_index()
{
    // Tests rely on these positions and counts: files[0] is the user rules, files[2] deploy and
    // files[3] style. Two files have user scope and three share one project, so the status line
    // reads 5 files, 2 agents, 1 project. One memory is of type User and one of type Feedback,
    // which gives the "1 and 1" on the page about you.
    MemoryIndex index;
    MemoryFile rules = note("/home/me/.claude/CLAUDE.md", MemoryAgent::Claude, Scope::user(), "Global rules",
        MemoryKind::Instructions);
    rules.body = "Always run the tests.";
    MemoryFile memory_index = note("/home/me/.claude/projects/app/memory/MEMORY.md", MemoryAgent::Claude,
        Scope::of("/home/me/work/app"), "Memory index", MemoryKind::Index);
    // One entry has its file in this index and the other does not, so the project page has both a
    // file row and a plain line to show.
    memory_index.body = "- [Deploy](deploy.md) – how we ship\n- [Missing](missing.md) – not there\n";
    MemoryFile deploy = note("/home/me/.claude/projects/app/memory/deploy.md", MemoryAgent::Claude,
        Scope::of("/home/me/work/app"), "deploy", MemoryKind::Memory, MemoryType::Feedback);
    deploy.description = SharedString("Ship on Tuesdays");
    deploy.body = "Use [[style]] and [[nowhere]].";
    // Filled by hand beside the body, since nothing here parses the text. The order gives the ids
    // in the reader: memory-link-0 is style, which resolves, and memory-link-1 is nowhere, which
    // has no file.
    deploy.links = { SharedString("style"), SharedString("nowhere") };
    deploy.origin_session_id = SharedString("session-1");
    MemoryFile style = note("/home/me/.claude/projects/app/memory/style.md", MemoryAgent::Claude,
        Scope::of("/home/me/work/app"), "style", MemoryKind::Memory, MemoryType::User);
    style.body = "Short functions.";
    MemoryFile summary = note("/home/me/.codex/memories/memory_summary.md", MemoryAgent::Codex, Scope::user(),
        "Memory summary", MemoryKind::Summary);
    // Two headings, so that a test can see the User Profile section shown as a profile of its own.
    summary.body = "# User Profile\nLikes plain words.\n# Other\nx\n";
    index.files = { rules, memory_index, deploy, style, summary };
    return index;
}

// Everything a window test needs, in an order that matters. The channel ends come before
// memory_hub, whose callback fills them, and runtime comes after memory_hub because it holds the
// hub's address. window is last, so it is destroyed before the rest.
struct MemoryHarness {
    gui::test::TestApp app;
    platform::TempFolder folder;
    std::optional<platform::Sender<scan::SharedIndex>> indexes;
    // Held so that the command channel keeps a receiver; no test reads from it.
    std::optional<platform::Receiver<scan::MemoryCommand>> commands;
    hub::MemoryHub memory_hub { {}, [this] { return start(); } };
    MemoryHandle runtime = std::make_shared<MemoryRuntime>();
    std::optional<gui::test::TestWindow> window;

    MemoryHarness()
    {
        app.set_displays({ DISPLAY }, DISPLAY.id);
        gui::kit::init(app.app(), gui::kit::Theme {});
        // A temporary folder, so the saved window state, memory-window.json, is written there and
        // a test can look for it.
        runtime->data_root = folder.path();
        runtime->services.memory = &memory_hub;
    }
    // Gives the hub a worker without a scan thread: the hub gets the sending end for commands and
    // the receiving end for indexes, and the harness keeps the opposite ends. A second start would
    // replace the ends kept from the first.
    Result<scan::MemoryWorker> start()
    {
        auto [command_sender, command_receiver] = platform::unbounded_channel<scan::MemoryCommand>();
        auto [index_sender, index_receiver] = platform::unbounded_channel<scan::SharedIndex>();
        commands.emplace(std::move(command_receiver));
        indexes.emplace(std::move(index_sender));
        return scan::MemoryWorker(std::move(command_sender), std::move(index_receiver));
    }
    // Returns false rather than stopping by itself, so that the caller's ASSERT_TRUE ends the test
    // before window, still empty then, is used.
    bool open()
    {
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
        if (!opened)
            return false;
        window.emplace(app, *opened);
        window->window().set_recording(true);
        window->set_exposed(true);
        // Gives the body its first tick, which starts the worker and so fills indexes; publish
        // depends on it.
        frame();
        return true;
    }
    /// Opens the window on `index` and lets its view fade in.
    bool open_on(MemoryIndex index)
    {
        if (!open())
            return false;
        publish(std::move(index));
        settle();
        return true;
    }
    // Takes the index by value, so a test can pass its own and go on using it. The window shows
    // the change at a later frame, so callers run settle before they check. A failed assertion
    // here leaves this function but not the test.
    void publish(MemoryIndex index)
    {
        ASSERT_TRUE(indexes) << "the worker starts at the body's first tick";
        indexes->send(std::make_shared<const MemoryIndex>(std::move(index)));
    }
    gui::Window& win() { return window->window(); }
    /// One frame of the frame clock, then a draw.
    void frame()
    {
        app.advance(frame_clock::FRAME);
        // A key or a click may have closed the window while window still holds its wrapper, so the
        // app is asked whether the id is still open before drawing.
        if (window && app.app().window(window->id()))
            window->draw();
    }
    // Twenty frames, enough for the fades and group openings in these tests to end. Tests that
    // look at an animation midway, or count frames, call frame or advance the clock themselves.
    void settle()
    {
        for (int n = 0; n < 20; ++n)
            frame();
    }
    void click(std::string_view id)
    {
        // A missing id is reported and leaves only this function, so the test goes on with nothing
        // clicked. Tests whose next steps depend on the click assert its result themselves.
        auto probe = window->find(id);
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        settle();
    }
    std::string text_of(std::string_view id)
    {
        // A missing element yields text such as "<missing tour-counter>", so the failed comparison
        // names the id and no empty probe is read.
        auto probe = window->find(id);
        return probe ? probe->text() : std::string("<missing ") + std::string(id) + ">";
    }
    bool shows(std::string_view text) { return window->find_text(text).has_value(); }
};

TEST(MemoryWindowView, FillsFromTheIndexAndDrawsNothingWhileUnchanged)
{
    MemoryHarness h;
    ASSERT_TRUE(h.open());
    EXPECT_TRUE(h.shows("What your agents remember · 0 files"));
    EXPECT_TRUE(h.shows("0 files · 0 agents · 0 projects · read-only, rescanned every 3 s"));
    EXPECT_TRUE(h.shows("Nothing matches."));
    EXPECT_TRUE(h.window->find("memory-filter-ALL"));
    EXPECT_TRUE(h.shows("0 memories about you and 0 on how you like things done, from 0 agents · read-only"));

    h.publish(sample_index());
    h.settle();
    EXPECT_TRUE(h.shows("What your agents remember · 5 files"));
    EXPECT_TRUE(h.shows("5 files · 2 agents · 1 project · read-only, rescanned every 3 s"));
    EXPECT_TRUE(h.window->find("memory-filter-Claude Code"));
    EXPECT_TRUE(h.window->find("memory-filter-Codex"));
    EXPECT_FALSE(h.window->find("memory-filter-OTHERS"));
    EXPECT_EQ(h.text_of("memory-tree-row-0"), "Claude Code 4");
    EXPECT_EQ(h.text_of("memory-tree-row-1"), "Codex 1");

    // Read after settle, so the frames of the fade are not counted. The clock is then advanced
    // directly, because frame draws by itself and would raise the count.
    uint64_t frames = h.window->frames_drawn();
    h.app.advance(5s);
    EXPECT_EQ(h.window->frames_drawn(), frames) << "no frame while nothing changes";
}

TEST(MemoryWindowView, TreeGroupsOpenAndFilesOpenInTheReader)
{
    MemoryHarness h;
    ASSERT_TRUE(h.open_on(sample_index()));
    // Row ids are positions in the visible list and shift as groups open. Closed, the tree is two
    // agents at 0 and 1. Opening row 0 puts its two scopes at 1 and 2 and moves the second agent
    // to 3. Opening row 2 then puts three files at 3 to 5.
    h.click("memory-tree-row-0");
    EXPECT_TRUE(h.window->find("memory-tree-row-3")) << "Claude Code's scopes: Every session and app";
    EXPECT_EQ(h.text_of("memory-tree-row-1"), "Every session 1");
    EXPECT_EQ(h.text_of("memory-tree-row-2"), "app 3");
    h.click("memory-tree-row-2");
    EXPECT_EQ(h.text_of("memory-tree-row-3"), "Memory index 2d");
    // The sample lists deploy before style, so this order comes from the types, User ahead of
    // Feedback, and not from the index.
    EXPECT_EQ(h.text_of("memory-tree-row-4"), "style 2d") << "memories: the typed ones in type order";
    EXPECT_EQ(h.text_of("memory-tree-row-5"), "deploy 2d");

    h.click("memory-tree-row-5");
    EXPECT_EQ(h.text_of("memory-reader-title"), "deploy");
    EXPECT_EQ(h.text_of("memory-reader-meta"), "app · changed 2d ago · 2 KB");
    EXPECT_TRUE(h.shows("FEEDBACK"));
    EXPECT_TRUE(h.shows("Ship on Tuesdays"));
    EXPECT_TRUE(h.shows("Written in a session · peek"));
    // Accepts the links either as plain words or still in their brackets, as the point is that the
    // body appears.
    EXPECT_TRUE(h.shows("Use style and nowhere.") || h.shows("Use [[style]]")) << "the body is shown";

    // Links: the resolved one opens its file; the other stays.
    EXPECT_TRUE(h.window->find("memory-link-1"));
    h.click("memory-link-0");
    EXPECT_EQ(h.text_of("memory-reader-title"), "style");
    EXPECT_TRUE(h.window->find("memory-backlink-0")) << "style is linked from deploy";

    // The origin session is unknown without the plan hub.
    h.click("memory-backlink-0");
    h.click("memory-origin-session");
    EXPECT_TRUE(h.shows("That session is not in the last 30 days."));

    // Copy: the path on the clipboard, a notice for four seconds.
    h.click("memory-copy-path");
    auto copied = h.app.app().read_from_clipboard();
    ASSERT_TRUE(copied);
    ASSERT_TRUE(copied->find(gui::ClipboardEntry::Kind::Text));
    EXPECT_EQ(copied->find(gui::ClipboardEntry::Kind::Text)->text,
        "/home/me/.claude/projects/app/memory/deploy.md");
    EXPECT_TRUE(h.shows("Path copied"));
    // The clock moves the whole four seconds first, and the frame after it redraws the window
    // without the notice.
    h.app.advance(4s);
    h.frame();
    EXPECT_FALSE(h.shows("Path copied"));

    // Escape leaves the reader, then closes the window and keeps its place.
    EXPECT_TRUE(h.window->key("escape"));
    h.settle();
    EXPECT_TRUE(h.runtime->open);
    EXPECT_TRUE(h.shows("What your agents know about you"));
    // Fails only if the key was taken and the window closed as well; the next line checks the open
    // state on its own.
    EXPECT_FALSE(h.window->key("ctrl-escape") && !h.runtime->open) << "Escape with control does nothing";
    EXPECT_TRUE(h.runtime->open);
    h.window->key("escape");
    EXPECT_FALSE(h.runtime->open);
    EXPECT_TRUE(std::filesystem::exists(h.folder.path() / "memory-window.json"));
}

/// The plan feature's session index as a test gives it: one project with the session that wrote deploy.md.
struct FakeSessions final : sessions::Sessions {
    // Built by a lambda that runs at once, so the index can be put together step by step and still
    // be held as const from the start.
    std::shared_ptr<const plan_view::sessions::SessionIndex> shown = [] {
        using live_diff::transcript::shared_text;
        // The id equals deploy's origin_session_id in sample_index. That match lets a click on the
        // origin session find this entry, and its path is what the test expects to be peeked.
        plan_view::sessions::SessionEntry session { .id = shared_text("session-1"),
            .path = "/home/me/.claude/projects/app/session-1.jsonl",
            .title = shared_text("Ship it") };
        plan_view::sessions::ProjectEntry project { .key = shared_text("/home/me/work/app"),
            .name = shared_text("app"),
            .root = shared_text("/home/me/work/app"),
            .sessions = { session } };
        auto index = std::make_shared<plan_view::sessions::SessionIndex>();
        index->projects = { project };
        return std::shared_ptr<const plan_view::sessions::SessionIndex>(std::move(index));
    }();
    std::vector<plan_view::peek::PeekTarget> peeked;
    // The counter is shared with the leases handed out, so a test can see from outside whether the
    // window holds one.
    std::shared_ptr<size_t> leases = std::make_shared<size_t>(0);
    std::shared_ptr<const plan_view::sessions::SessionIndex> index() const override { return shown; }
    platform::Lease lease() override { return platform::Lease(leases); }
    // The index is fixed, so there is nothing to bring up to date.
    void pump() override { }
    void peek(plan_view::peek::PeekTarget target) override { peeked.push_back(std::move(target)); }
};

TEST(MemoryWindowView, ThePlanFeaturesSessionsGiveTheProjectsAndTheOriginSessionsPeek)
{
    MemoryHarness h;
    auto sessions = std::make_shared<FakeSessions>();
    std::shared_ptr<registry::Registry> features = registry::make({});
    features->add(sessions::SessionsOffer { .shared = [sessions] { return sessions; } });
    // The offer is in place before the window opens, so the sessions are there from its first
    // tick. The test for the tree and the reader installs none and gets the "not in the last 30
    // days" notice from the same click.
    registry::install(h.app.app(), features);
    std::vector<bool> plan_shown;
    // Records the call in place of opening a plan window. The test checks how often it was called,
    // not the flag passed.
    h.runtime->services.show_plan = [&plan_shown](gui::Window&, gui::App&, bool standalone) -> Result<void> {
        plan_shown.push_back(standalone);
        return {};
    };
    ASSERT_TRUE(h.open_on(sample_index()));
    EXPECT_EQ(h.memory_hub.projects(), std::vector<std::filesystem::path> { "/home/me/work/app" })
        << "the hub's project roots come from the plan feature's index";
    EXPECT_GT(*sessions->leases, 0u) << "the open window keeps the index current";

    h.click("memory-tree-row-0");
    h.click("memory-tree-row-2");
    h.click("memory-tree-row-5");
    ASSERT_EQ(h.text_of("memory-reader-title"), "deploy");
    h.click("memory-origin-session");
    // Stops the test when nothing was peeked, as the next line reads the first element.
    ASSERT_EQ(sessions->peeked.size(), 1u);
    EXPECT_EQ(sessions->peeked[0].path, "/home/me/.claude/projects/app/session-1.jsonl");
    EXPECT_EQ(plan_shown.size(), 1u) << "the plan window opens on the peeked session";
    EXPECT_FALSE(h.shows("That session is not in the last 30 days."));
}

TEST(MemoryWindowView, TourAnchorsStayOnTheSourcesAndTheReaderFrameAsItScrolls)
{
    MemoryIndex index = sample_index();
    std::string body = "Use [[style]] and [[nowhere]].";
    // 300 more paragraphs make the reader taller than the window, so that there is something to
    // scroll. files[2] is deploy, the file opened further down.
    for (int line = 0; line < 300; ++line)
        body += "\n\nLine " + std::to_string(line) + " of the deploy notes.";
    index.files[2].body = SharedString(std::move(body));
    MemoryHarness h;
    ASSERT_TRUE(h.open_on(std::move(index)));
    using onboarding::anchors::testing::anchored;
    // Both anchors are checked before a file is opened too: the content anchor belongs to the
    // reader's frame, not to the file in it.
    EXPECT_TRUE(anchored(*h.window, "memory.sources", "memory-sidebar"));
    EXPECT_TRUE(anchored(*h.window, "memory.content", "memory-reader-frame"));

    h.click("memory-tree-row-0");
    h.click("memory-tree-row-2");
    h.click("memory-tree-row-5");
    ASSERT_EQ(h.text_of("memory-reader-title"), "deploy");
    float title_top = h.window->find("memory-reader-title")->bounds().origin.y;
    // A negative y moves the content up, so the title's top must end below its earlier value.
    // Without proof that the reader moved, the anchor check after it would show nothing.
    h.window->scroll(h.window->find("memory-main")->center(), gui::pixels(0, -400));
    h.settle();
    ASSERT_LT(h.window->find("memory-reader-title")->bounds().origin.y, title_top) << "the reader scrolled";
    EXPECT_TRUE(anchored(*h.window, "memory.content", "memory-reader-frame"));
}

TEST(MemoryWindowView, TheHelpButtonWalksTheMemoryTourWhoseEscapeLeavesTheReaderOpen)
{
    MemoryHarness h;
    h.app.app().set_reduced_motion(true);
    ASSERT_TRUE(h.open_on(sample_index()));
    h.click("memory-tree-row-0");
    h.click("memory-tree-row-2");
    h.click("memory-tree-row-5");
    h.click("tour-help");
    // The tour has two steps, the sources and then the content, so one press of the right key
    // reaches the last one.
    EXPECT_EQ(h.text_of("tour-counter"), "1 of 2");
    EXPECT_TRUE(onboarding::anchors::testing::spotlit(*h.window, "memory.sources"));
    EXPECT_TRUE(h.window->key("right"));
    h.settle();
    EXPECT_TRUE(onboarding::anchors::testing::spotlit(*h.window, "memory.content"));

    EXPECT_TRUE(h.window->key("escape"));
    h.settle();
    EXPECT_FALSE(h.window->find("tour-card"));
    EXPECT_EQ(h.text_of("memory-reader-title"), "deploy") << "the tour took Escape";
    // With the tour gone, the second Escape reaches the view, which leaves the reader for its
    // start page.
    EXPECT_TRUE(h.window->key("escape"));
    h.settle();
    EXPECT_TRUE(h.shows("What your agents know about you"));
}

TEST(MemoryWindowView, GoneFileAndFocusRequests)
{
    MemoryHarness h;
    ASSERT_TRUE(h.open_on(sample_index()));
    // Another window asks for a file: the groups open and the reader shows it.
    ASSERT_TRUE(ask_for(h.runtime, h.app.app(), "/home/me/.claude/projects/app/memory/style.md"));
    h.settle();
    EXPECT_EQ(h.text_of("memory-reader-title"), "style");
    // The same position as when both groups are opened by hand: agent, two scopes, the index file,
    // then style.
    EXPECT_EQ(h.text_of("memory-tree-row-4"), "style 2d") << "its groups were opened";

    MemoryIndex without = sample_index();
    // Position 3 is style, the file now in the reader. The reader keeps the path it was asked for
    // while the file is absent, which is why publishing the full sample again brings the title
    // back without a click.
    without.files.erase(without.files.begin() + 3);
    h.publish(without);
    h.settle();
    EXPECT_TRUE(h.shows("This file is gone."));
    h.publish(sample_index());
    h.settle();
    EXPECT_EQ(h.text_of("memory-reader-title"), "style") << "the reader returns with the file";

    // A path the index lacks is dropped.
    ASSERT_TRUE(ask_for(h.runtime, h.app.app(), "/nowhere.md"));
    // The request is dropped at a tick, so frames must pass before the check means anything; the
    // reader then still has the earlier file.
    h.settle();
    EXPECT_EQ(h.text_of("memory-reader-title"), "style");
}

TEST(MemoryWindowView, SearchFiltersAndChips)
{
    MemoryHarness h;
    ASSERT_TRUE(h.open_on(sample_index()));
    h.click("memory-search");
    // In capitals to show that case is ignored: it matches "Ship on Tuesdays" in a description and
    // "how we ship" in a body. While a search is on, the rows are a flat list of files that name
    // their agent and scope, not groups.
    h.window->type("SHIP");
    h.settle();
    EXPECT_EQ(h.text_of("memory-tree-row-0"), "deploy Claude Code · app") << "found by its description";
    EXPECT_EQ(h.text_of("memory-tree-row-1"), "Memory index Claude Code · app") << "found in its body: after";
    EXPECT_FALSE(h.window->find("memory-tree-row-2"));
    // Typed after the earlier text, so the search is now "SHIPzzz". Those are seven characters,
    // hence the seven backspaces that empty the field again.
    h.window->type("zzz");
    h.settle();
    EXPECT_TRUE(h.shows("Nothing matches."));
    for (int n = 0; n < 7; ++n)
        h.window->key("backspace");
    h.settle();

    h.click("memory-filter-Codex");
    EXPECT_EQ(h.text_of("memory-tree-row-0"), "Codex 1");
    EXPECT_EQ(h.text_of("memory-tree-row-1"), "Every session 1") << "one agent shown: its group is open";
}

TEST(MemoryWindowView, AboutYouAndWhatLoadsHere)
{
    MemoryHarness h;
    ASSERT_TRUE(h.open_on(sample_index()));
    // Tall enough to hold the whole page, because cards out of view are not built and their texts
    // would not be found.
    h.win().set_bounds({ { 0, 0 }, { 1600, 1400 } });
    h.settle();
    // style, of type User, counts as about you, and deploy, of type Feedback, as how you like
    // things done. Both come from one agent; the other agent's profile is shown below but is not
    // in these counts.
    EXPECT_TRUE(h.shows("1 memory about you and 1 on how you like things done, from 1 agent · read-only"));
    EXPECT_TRUE(h.shows("Codex · User Profile"));
    EXPECT_TRUE(h.shows("Likes plain words."));
    EXPECT_TRUE(h.shows("Claude's chat memory lives in your claude.ai account"));
    h.click("memory-profile-title-0");
    EXPECT_EQ(h.text_of("memory-reader-title"), "Memory summary");

    h.click("memory-loads-here");
    EXPECT_EQ(h.text_of("memory-project-0"), "app");
    EXPECT_TRUE(h.shows("/home/me/work/app"));
    // Counts the entries in the index file, not the files found: deploy.md exists and missing.md
    // does not, and both are among the 2.
    EXPECT_TRUE(h.shows("MEMORY INDEX · 2"));
    EXPECT_TRUE(h.shows("Missing — not there")) << "an entry without its file is a plain line";
    // User scope applies to this project as well, so the file is listed here with a mark that says
    // so.
    EXPECT_TRUE(h.shows("Global rules · every session"));
    EXPECT_TRUE(h.shows("Velk runs inside ORVILAN"));
    EXPECT_TRUE(h.shows("Nothing for this project.")) << "MYRDcode has nothing here";
    h.click("memory-loads-file-2");
    EXPECT_EQ(h.text_of("memory-reader-title"), "Memory index");
}

TEST(MemoryWindowView, AboutYouAndTheStatusFollowEachNewIndex)
{
    MemoryHarness h;
    ASSERT_TRUE(h.open_on(sample_index()));
    h.win().set_bounds({ { 0, 0 }, { 1600, 1400 } });
    h.settle();
    ASSERT_TRUE(h.shows("5 files · 2 agents · 1 project · read-only, rescanned every 3 s"));
    // A card's id contains its file's path, so a test can tell which file has a card wherever the
    // card sits on the page.
    ASSERT_TRUE(h.window->find("memory-card-/home/me/.claude/projects/app/memory/style.md-0"));

    // A memory added in a second project, then one taken away: the page and the counts follow each time.
    MemoryIndex grown = sample_index();
    // Type User in a new project: the memories about you go from 1 to 2, the files from 5 to 6 and
    // the projects from 1 to 2, while the agents stay at 2.
    grown.files.push_back(note("/home/me/.claude/projects/api/memory/tone.md", MemoryAgent::Claude,
        Scope::of("/home/me/work/api"), "tone", MemoryKind::Memory, MemoryType::User));
    h.publish(grown);
    h.settle();
    EXPECT_TRUE(h.shows("2 memories about you and 1 on how you like things done, from 1 agent · read-only"));
    EXPECT_TRUE(h.window->find("memory-card-/home/me/.claude/projects/api/memory/tone.md-0"));
    EXPECT_TRUE(h.shows("6 files · 2 agents · 2 projects · read-only, rescanned every 3 s"));

    MemoryIndex shrunk = sample_index();
    // Starts from the sample again, so tone is gone along with style. Four files are left, and the
    // project still counts because its index file and deploy remain.
    std::erase_if(shrunk.files, [](const MemoryFile& file) { return file.title.str() == "style"; });
    h.publish(shrunk);
    h.settle();
    EXPECT_TRUE(h.shows("0 memories about you and 1 on how you like things done, from 1 agent · read-only"));
    EXPECT_FALSE(h.window->find("memory-card-/home/me/.claude/projects/app/memory/style.md-0"));
    EXPECT_FALSE(h.window->find("memory-card-/home/me/.claude/projects/api/memory/tone.md-0"));
    EXPECT_TRUE(h.shows("4 files · 2 agents · 1 project · read-only, rescanned every 3 s"));

    // One of each reads as one, not as many.
    MemoryIndex single;
    single.files.push_back(note("/home/me/.claude/projects/app/memory/style.md", MemoryAgent::Claude,
        Scope::of("/home/me/work/app"), "style", MemoryKind::Memory, MemoryType::User));
    h.publish(single);
    h.settle();
    EXPECT_TRUE(h.shows("1 memory about you and 0 on how you like things done, from 1 agent · read-only"));
    EXPECT_TRUE(h.shows("1 file · 1 agent · 1 project · read-only, rescanned every 3 s"));
    EXPECT_TRUE(h.shows("What your agents remember · 1 file"));
}

TEST(MemoryWindowView, AboutYouBuildsOnlyTheCardsInView)
{
    MemoryIndex index;
    for (int n = 0; n < 300; ++n) {
        MemoryFile file = note("/home/me/m/" + std::to_string(n) + ".md", MemoryAgent::Claude, Scope::user(),
            "Memory " + std::to_string(n), MemoryKind::Memory, MemoryType::User);
        // Whole minutes apart, so the order by age is certain: 0 is the newest and 299 the oldest.
        file.modified -= std::chrono::minutes(n);
        index.files.push_back(file);
    }
    MemoryHarness h;
    ASSERT_TRUE(h.open_on(index));
    EXPECT_TRUE(
        h.shows("300 memories about you and 0 on how you like things done, from 1 agent · read-only"));
    EXPECT_TRUE(h.window->find("memory-card-/home/me/m/0.md-0")) << "the newest card first";
    EXPECT_FALSE(h.window->find("memory-card-/home/me/m/299.md-0")) << "a card far below is not built";
    // The note comes after the last card, so it is out of view as well until the page is scrolled
    // to its end.
    EXPECT_FALSE(h.shows("Claude's chat memory lives in your claude.ai account"));
    // Scrolled to the end: the last card and the note.
    for (int n = 0; n < 200; ++n)
        h.window->scroll(h.window->find("memory-main")->center(), gui::pixels(0, -400));
    h.settle();
    EXPECT_TRUE(h.window->find("memory-card-/home/me/m/299.md-0"));
    EXPECT_TRUE(h.shows("Claude's chat memory lives in your claude.ai account"));
}

TEST(MemoryWindowView, AFreshChangePulsesForAMinuteThenStopsDrawing)
{
    MemoryIndex index = sample_index();
    index.files[0].modified = std::chrono::system_clock::now() - 30s;
    MemoryHarness h;
    ASSERT_TRUE(h.open_on(index));
    // Drawn only when the body asks for it: about every 33 ms while the change is under a minute old.
    uint64_t frames = h.window->frames_drawn();
    // The clock is advanced without frame, so the frames counted are those the body asked for. One
    // second at about 33 ms apiece makes roughly 30, and the range leaves room for rounding.
    h.app.advance(1s);
    const uint64_t pulsed = h.window->frames_drawn() - frames;
    EXPECT_GE(pulsed, 25u);
    EXPECT_LE(pulsed, 31u);
    // The test clock starts near zero, so the hub counts the change from the window's first index.
    h.app.advance(60s);
    frames = h.window->frames_drawn();
    // By now 61 seconds have passed since the first count, so the change is over a minute old and
    // five more seconds must add no frame.
    h.app.advance(5s);
    EXPECT_EQ(h.window->frames_drawn(), frames) << "a change older than a minute no longer pulses";

    // With reduced motion nothing pulses.
    MemoryHarness still;
    // Set before the window opens. The index is the same one that pulsed above, so the setting is
    // what makes the difference.
    still.app.app().set_reduced_motion(true);
    ASSERT_TRUE(still.open_on(index));
    frames = still.window->frames_drawn();
    still.app.advance(1s);
    EXPECT_EQ(still.window->frames_drawn(), frames);
}

TEST(MemoryWindowView, GroupsAnimateUnlessMotionIsReducedAndClicksPastTheEndAreIgnored)
{
    for (bool reduced : { false, true }) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        MemoryHarness h;
        h.app.app().set_reduced_motion(reduced);
        ASSERT_TRUE(h.open_on(sample_index()));
        auto probe = h.window->find("memory-tree-row-0");
        ASSERT_TRUE(probe);
        // Clicks the window directly, since the harness's click runs settle and the animation
        // would be over before its opacity could be read.
        h.window->click(probe->center());
        h.frame();
        h.frame();
        auto scope = h.window->find("memory-tree-row-1");
        ASSERT_TRUE(scope) << "the scope rows come at the next tick";
        const float opacity = scope->style().opacity;
        if (reduced)
            EXPECT_FLOAT_EQ(opacity, 1.0f);
        else
            EXPECT_LT(opacity, 1.0f) << "still opening 33 ms in";
        // Both cases must end fully opaque; reduced motion changes the way there and not the
        // result.
        h.settle();
        EXPECT_FLOAT_EQ(h.window->find("memory-tree-row-1")->style().opacity, 1.0f);
    }
    MemoryHarness h;
    ASSERT_TRUE(h.open_on(sample_index()));
    // Row 99 has no element to click, as the closed tree has two rows, so the body's handler is
    // called directly. An unchanged frame count shows that it did not even ask for a redraw.
    const uint64_t frames = h.window->frames_drawn();
    (void)h.runtime->body->update(
        h.app.app(), [](MemoryBody& body, gui::Context<MemoryBody>& cx) { body.row_click(99, cx); });
    h.app.advance(1s);
    EXPECT_EQ(h.window->frames_drawn(), frames) << "a row past the end changes nothing";
}

TEST(MemoryWindowView, EscapeWithShiftActsLikeEscape)
{
    MemoryHarness h;
    ASSERT_TRUE(h.open_on(sample_index()));
    // Tried first, because the shift variant closes the window and nothing could be checked after
    // it.
    h.window->key("alt-escape");
    h.settle();
    EXPECT_TRUE(h.runtime->open) << "Escape with alt does nothing";
    h.window->key("shift-escape");
    h.app.run_until_idle();
    EXPECT_FALSE(h.runtime->open);
}

TEST(MemoryWindowView, WhatLoadsHereCapsItsChipsAndRows)
{
    MemoryIndex index;
    for (int n = 0; n < 15; ++n) {
        MemoryFile file = note("/w/p" + std::to_string(n) + "/CLAUDE.md", MemoryAgent::Claude,
            Scope::of(SharedString("/w/p" + std::to_string(n))), "Rules " + std::to_string(n),
            MemoryKind::Instructions);
        // Each project is a minute older than the one before, so p0 comes first and p14 last. With
        // 14 chips, numbered 0 to 13, p14 is the one left out.
        file.modified -= std::chrono::minutes(n);
        index.files.push_back(file);
    }
    // One memory more than the page lists. The heading still gives the full 41, while the rows
    // stop at 40: the instruction file is memory-loads-file-0 and the memories are 1 to 41 less
    // the one cut, so with the index's own numbering the last id is 41 and 42 is absent.
    for (int n = 0; n < 41; ++n)
        index.files.push_back(note("/h/.claude/projects/p0/memory/m" + std::to_string(n) + ".md",
            MemoryAgent::Claude, Scope::of("/w/p0"), "Memory " + std::to_string(n)));
    MemoryHarness h;
    ASSERT_TRUE(h.open_on(index));
    h.win().set_bounds({ { 0, 0 }, { 1600, 1400 } });
    h.click("memory-loads-here");
    EXPECT_TRUE(h.window->find("memory-project-13"));
    EXPECT_FALSE(h.window->find("memory-project-14")) << "the 15th project gets no chip";
    EXPECT_EQ(h.text_of("memory-project-0"), "p0");
    EXPECT_TRUE(h.shows("MEMORIES · 41"));
    EXPECT_TRUE(h.window->find("memory-loads-file-41")) << "the instruction file, then 40 memories";
    EXPECT_FALSE(h.window->find("memory-loads-file-42"));
    EXPECT_TRUE(h.window->find("memory-loads-1")) << "the second card";
}

TEST(MemoryWindowLifecycle, OpensOnceAndClosesFromTheMainWindow)
{
    MemoryHarness h;
    ASSERT_TRUE(h.open());
    // Comparing the full list of ids shows both that no window was added and that the open one was
    // not replaced.
    std::vector<gui::WindowId> before = h.app.app().windows();
    ASSERT_TRUE(ask_for(h.runtime, h.app.app(), std::nullopt));
    EXPECT_EQ(h.app.app().windows(), before) << "a second request brings the open window forward";
    window_host::close_from_main(*h.runtime, h.app.app());
    // Closing ends in work that the app still has to run, so the checks wait until it is idle.
    h.app.run_until_idle();
    EXPECT_FALSE(h.runtime->open);
    EXPECT_TRUE(std::filesystem::exists(h.folder.path() / "memory-window.json"));
    EXPECT_EQ(h.app.app().window(h.window->id()), nullptr);
}

TEST(MemoryWindowInspector, InspectPicksHereCopiesAPickAndTheKeysToggleIt)
{
    MemoryHarness h;
    ASSERT_TRUE(h.open_on(sample_index()));
    EXPECT_FALSE(h.window->find("memory-inspect")) << "no inspector, no toggle";

    auto inspect = ::inspector::ensure_installed(h.app.app(), "MEMORY");
    // The toggle appears once the window has been drawn again with the inspector installed.
    h.settle();
    h.click("memory-inspect");
    EXPECT_TRUE(::inspector::targets(*inspect, h.win().id()));
    EXPECT_EQ(inspect->host, ::inspector::InspectorHost::Memory);
    EXPECT_EQ(inspect->mode, "MEMORY");

    // The release that ends the pick copies the row under the pointer and opens nothing.
    gui::Point at = h.window->find("memory-tree-row-1")->center();
    // The pointer is moved and a frame drawn before the click, so that the row is already under
    // the pointer when the pick ends.
    h.window->mouse_move(at);
    h.window->draw();
    h.window->click(at);
    h.settle();
    auto item = h.app.app().read_from_clipboard();
    // Checked in this order so that neither an empty clipboard nor an entry without text is read
    // below.
    ASSERT_TRUE(item && item->find(gui::ClipboardEntry::Kind::Text));
    EXPECT_NE(item->find(gui::ClipboardEntry::Kind::Text)->text.find("- Element ID: `memory-tree-row-1`"),
        std::string::npos);

    // Escape ends the inspection and leaves the window open; I and Ctrl+Shift+E each toggle it once.
    h.win().focus(*h.runtime->focus);
    EXPECT_TRUE(h.window->key("escape"));
    EXPECT_FALSE(inspect->active);
    EXPECT_TRUE(h.runtime->open);
    // Two presses per key, on and then off, so the second key starts from the same inactive state
    // as the first.
    for (const char* key : { "i", "ctrl-shift-e" }) {
        EXPECT_TRUE(h.window->key(key)) << key;
        EXPECT_TRUE(::inspector::targets(*inspect, h.win().id())) << key;
        EXPECT_TRUE(h.window->key(key)) << key;
        EXPECT_FALSE(inspect->active) << key;
    }

    // The main window closing this one ends the inspection that picks here.
    h.click("memory-inspect");
    ASSERT_TRUE(inspect->active);
    window_host::close_from_main(*h.runtime, h.app.app());
    h.app.run_until_idle();
    EXPECT_FALSE(inspect->active);
}

// Uses the harness for its app and hub alone: open is not called, so its window stays empty and
// the local frame function stands in for the harness's own.
TEST(MemoryCards, TheLiveCardShowsTheViewAndHoldsTheHubOnlyWhileLive)
{
    MemoryHarness h;
    std::shared_ptr<canvas::view::cards::CardKind> kind
        = memory_cards(BodyServices { .memory = &h.memory_hub }, false);
    orvilan_canvas_core::scene::Scene scene;
    const auto id = scene.insert(
        orvilan_canvas_core::scene::NodeKind {
            orvilan_canvas_core::scene::NodeKind::Panel { orvilan_canvas_core::scene::PanelKind::Memory } },
        { 0, 0, 820, 540 });
    gui::FocusHandle focus = h.app.app().focus_handle();
    bool live = false;
    // The callback refers to live, scene, kind and focus, so they are declared before the window
    // that keeps calling it.
    auto window = gui::test::open_scene(h.app, { 820, 540 }, [&](gui::Window& shown, gui::App& cx) {
        std::vector<canvas::view::cards::NodeId> cards;
        if (live)
            cards.push_back(id);
        // Follows the order of a canvas draw: sync learns which cards are live, then body is asked
        // for the element whether the card is live or not. A card without a body gives an empty
        // result, and the "no-body" element makes that visible to the test.
        kind->sync({ scene, cards, shown, cx, focus });
        return kind->body(id, *scene.get(id), shown, cx).value_or(gui::AnyElement(gui::div().id("no-body")));
    });
    auto frame = [&] {
        h.app.advance(33ms);
        kind->tick(h.app.now(), false, h.app.app());
        // Changing live does not tell the window anything, so a redraw is requested to make the
        // callback run and sync see the new value.
        window.window().refresh();
        window.draw();
    };
    frame();
    EXPECT_TRUE(window.find("no-body")) << "no body before the card is first live";
    EXPECT_FALSE(h.memory_hub.leased());

    live = true;
    frame();
    EXPECT_TRUE(window.find("memory-controls"));
    EXPECT_TRUE(h.memory_hub.leased());
    live = false;
    frame();
    EXPECT_FALSE(h.memory_hub.leased()) << "out of view, the card holds no lease";
    EXPECT_TRUE(window.find("memory-controls")) << "and keeps its body";
    live = true;
    frame();
    EXPECT_TRUE(h.memory_hub.leased());

    // Going out of view alone kept the body above; after rehome it is dropped. live is false as
    // well, so the next sync has no live card that would need a new one.
    kind->rehome();
    live = false;
    frame();
    EXPECT_FALSE(h.memory_hub.leased()) << "the body goes with the old window";
    EXPECT_TRUE(window.find("no-body"));
}

} // namespace
} // namespace memory_view::window
