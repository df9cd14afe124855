// A scripted application for the discovery controllers: records what they ask for, runs their timers on a
// manual clock and delivers field edits the way the kit does, after the update that made them.
#pragma once

#include "discovery/app/discovery_desk.hpp"
#include "discovery/desktop_discovery/text.hpp"

#include <algorithm>

#include <deque>
#include <string>
#include <vector>

namespace discovery_testing {

using namespace app;

// Getters mostly return public fields that a test sets beforehand, and most actions append a line
// to calls. A test therefore scripts the answers first, acts on the desk, then reads the log.
class FakeHost final : public DiscoveryHost {
public:
    // Not owned. It stays null until Fixture sets it, and deliver, type and advance use it without
    // a check, so none of them may run earlier.
    DiscoveryDesk* desk = nullptr;

    // What the controllers did, in order, as short texts ("mode 3", "focus 7", "search codex").
    std::vector<std::string> calls;
    // Counted apart from calls, so that a repaint does not disturb checks on the last logged
    // action.
    size_t repaints = 0;
    bool measurement = false;
    std::optional<FocusRef> focused_now;
    FocusRef main { 1 };
    bool popover_open = false;
    std::map<DiscoveryField, std::string> texts;
    // Holds fields, not texts: a handler reads the text current at delivery. Two edits of one
    // field before delivery give two events that both see the second text.
    std::deque<DiscoveryField> pending_edits;
    std::vector<DiscoveryField> created;

    // The due time is absolute on the now_ms clock, not a remaining delay.
    struct Timer {
        int64_t due;
        std::function<void(DiscoveryDesk&)> task;
    };
    int64_t now_ms = 0;
    std::vector<Timer> timers;

    DesktopMode current_mode = DesktopMode::Dashboard;
    NavigationDensity density = NavigationDensity::Full;
    bool collaboration = true;
    // Knowing a server and accepting its selection are separate answers: a label may be in both
    // this set and refused_servers.
    std::set<std::string> known_servers { "LOCAL" };
    std::set<std::string> refused_servers;
    std::set<std::string> controlled_tasks;
    PaletteSnapshot palette;
    std::optional<std::string> codex_field;
    std::string mirror_field;
    std::optional<std::string> velk_field;
    std::string codex_query;
    std::string velk_query;

    std::optional<std::pair<desktop_discovery::FindSurface, std::optional<std::string>>> surface;
    std::vector<desktop_discovery::FindTextRow> rows;
    CodexMirror mirror;
    // The id handed out for each mirror search. It is not used up by a search, so a test changes
    // it to get another id, or resets it to act out a search that could not start.
    std::optional<uint64_t> next_request;

    /// Delivers the field edits made so far, as the kit does after an update.
    void deliver()
    {
        // The field leaves the queue before its handler runs, and edits made by that handler join
        // the end and are delivered in the same call. Handlers must stop setting texts at some
        // point, or this loop does not end.
        while (!pending_edits.empty()) {
            DiscoveryField field = pending_edits.front();
            pending_edits.pop_front();
            desk->field_text_changed(field);
        }
    }
    /// Types a text into a field: the edit and its change event.
    void type(DiscoveryField field, std::string text)
    {
        // The text is stored first because the handler reads it back through field_text. The typed
        // change is reported directly, ahead of edits already queued; deliver then flushes those
        // and whatever the handler added.
        texts[field] = std::move(text);
        desk->field_text_changed(field);
        deliver();
    }
    void advance(int64_t ms)
    {
        // The clock jumps the whole way before a task runs. With advance(180) from 0, a task due
        // at 150 already sees 180, and if it schedules another 30 ms that one is due at 210, in a
        // later advance.
        now_ms += ms;
        while (true) {
            // Takes the first due timer in the order of scheduling, not the one with the earliest
            // due time. The search restarts after each task because the task may have added
            // timers.
            auto due
                = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.due <= now_ms; });
            if (due == timers.end())
                return;
            // The task is moved out and its entry erased before it runs: a task that schedules
            // again grows the vector, which could invalidate the iterator and the stored function.
            auto task = std::move(due->task);
            timers.erase(due);
            task(*desk);
        }
    }
    // Compares whole entries, so "search mirror h" does not count "search mirror hit".
    size_t count(std::string_view call) const { return size_t(std::count(calls.begin(), calls.end(), call)); }

    void repaint() override { ++repaints; }
    bool measurement_run_active() const override { return measurement; }
    std::optional<FocusRef> focused() const override { return focused_now; }
    FocusRef main_focus() const override { return main; }
    void focus(FocusRef handle) override
    {
        // Keeps the handle as well as logging it, so a later focused() reports the move as a real
        // window would.
        focused_now = handle;
        calls.push_back("focus " + std::to_string(handle.id));
    }
    // Logged without touching focused_now, as the composer has no handle here.
    void focus_chat_composer() override { calls.push_back("focus composer"); }
    void focus_field(DiscoveryField field) override
    {
        // Field handles start at 100, clear of the small ids used for other places. The field with
        // value 0 gets handle 100.
        focused_now = FocusRef { 100 + uint64_t(field) };
        calls.push_back("focus field " + std::to_string(int(field)));
    }
    bool collaboration_or_popover_open() const override { return popover_open; }
    void close_host_overlays(TopLevelOverlay keep) override
    {
        // The popover closes whatever overlay is to be kept; that choice is just recorded.
        popover_open = false;
        calls.push_back("close host overlays " + std::to_string(int(keep)));
    }
    void create_field(DiscoveryField field, std::string_view) override { created.push_back(field); }
    std::string field_text(DiscoveryField field) const override
    {
        // Looks up without inserting, as the method is const; a field that was never set reads as
        // empty.
        auto found = texts.find(field);
        return found == texts.end() ? std::string() : found->second;
    }
    void set_field_text(DiscoveryField field, std::string_view text) override
    {
        // The new text is readable at once, but its change event waits for deliver(). Calling the
        // desk from here would re-enter it in the middle of the update that made the edit.
        texts[field] = std::string(text);
        pending_edits.push_back(field);
    }
    void schedule(std::chrono::milliseconds delay, std::function<void(DiscoveryDesk&)> task) override
    {
        timers.push_back(Timer { now_ms + delay.count(), std::move(task) });
    }
    DesktopMode mode() const override { return current_mode; }
    void set_mode(DesktopMode mode) override
    {
        current_mode = mode;
        calls.push_back("mode " + std::to_string(int(mode)));
    }
    void set_chat_source(StageSource source) override
    {
        calls.push_back("source " + std::to_string(int(source)));
    }
    void set_workbench_view(WorkbenchView panel) override
    {
        calls.push_back("panel " + std::to_string(int(panel)));
    }
    NavigationDensity navigation_density() const override { return density; }
    void set_navigation_density(NavigationDensity value) override { density = value; }
    void select_native_chat(std::string_view id) override { calls.push_back("native " + std::string(id)); }
    void new_chat() override { calls.push_back("new chat"); }
    void retry_chat() override { calls.push_back("retry chat"); }
    bool label_names_server(std::string_view label) const override
    {
        return known_servers.contains(std::string(label));
    }
    bool select_codex_server(std::string_view label) override
    {
        // The attempt is logged even when the server refuses it, so a test can tell a refusal from
        // a selection that was not tried.
        calls.push_back("select server " + std::string(label));
        return !refused_servers.contains(std::string(label));
    }
    bool codex_task_is_controlled(std::string_view thread) const override
    {
        return controlled_tasks.contains(std::string(thread));
    }
    void select_codex_task(std::string_view thread) override
    {
        calls.push_back("task " + std::string(thread));
    }
    void mirror_codex_task(std::string_view thread) override
    {
        calls.push_back("mirror " + std::string(thread));
    }
    void restart_codex() override { calls.push_back("restart codex"); }
    void resume_velk_session(std::string_view id) override { calls.push_back("resume " + std::string(id)); }
    void clear_velk_input_mode() override { calls.push_back("velk input off"); }
    void start_velk_runtime() override { calls.push_back("start velk"); }
    bool collaboration_available() const override { return collaboration; }
    void open_collaboration_popup() override { calls.push_back("collaboration"); }
    void open_settings(std::optional<FocusRef> restore) override
    {
        // A dash stands for no focus to restore.
        calls.push_back("settings " + (restore ? std::to_string(restore->id) : std::string("-")));
    }
    PaletteSnapshot palette_snapshot() const override { return palette; }
    std::optional<std::string> codex_task_search_field() const override { return codex_field; }
    void set_codex_task_search_field(std::string_view text) override { codex_field = std::string(text); }
    std::string codex_task_search_query() const override { return codex_query; }
    void search_codex_tasks() override
    {
        // The query changes when the search runs, not while the field is edited. It is trimmed
        // first, so a field of " fix " logs "search codex fix".
        codex_query = std::string(desktop_discovery::trim_unicode(codex_field.value_or("")));
        calls.push_back("search codex " + codex_query);
    }
    void clear_codex_task_search() override
    {
        // Clears the running query but leaves the text in codex_field.
        codex_query.clear();
        calls.push_back("clear codex");
    }
    std::optional<std::string> velk_session_search_field() const override { return velk_field; }
    void set_velk_session_search_field(std::string_view text) override
    {
        // Unlike the Codex field, this one updates its query with each edit, untrimmed;
        // search_velk_sessions then logs that query.
        velk_field = std::string(text);
        velk_query = std::string(text);
    }
    std::string velk_session_query() const override { return velk_query; }
    void set_velk_session_query(std::string_view query) override { velk_query = std::string(query); }
    void search_velk_sessions() override { calls.push_back("search velk " + velk_query); }
    void scroll_palette_to(size_t) override { }
    std::optional<std::pair<desktop_discovery::FindSurface, std::optional<std::string>>>
    active_find_surface() const override
    {
        return surface;
    }
    std::vector<desktop_discovery::FindTextRow> local_find_rows(desktop_discovery::FindSurface) override
    {
        // The same rows serve whichever surface is asked for, so a test that changes surface must
        // change the rows itself if they should differ.
        return rows;
    }
    void jump_to_key(desktop_discovery::FindSurface, std::string_view key) override
    {
        calls.push_back("jump " + std::string(key));
    }
    CodexMirror codex_mirror() const override { return mirror; }
    std::string codex_mirror_search_field() const override { return mirror_field; }
    void set_codex_mirror_search_field(std::string_view text) override { mirror_field = std::string(text); }
    void end_codex_mirror_search() override
    {
        // Empties the search field alone; results already placed in mirror stay until the test
        // replaces them.
        mirror_field.clear();
        calls.push_back("end mirror search");
    }
    std::optional<uint64_t> search_codex_mirror() override
    {
        // Logs the trimmed text while the field keeps its spaces. The returned id is what the
        // test's later answer has to carry.
        calls.push_back("search mirror " + std::string(desktop_discovery::trim_unicode(mirror_field)));
        return next_request;
    }
    void load_more_codex_mirror() override { calls.push_back("load more mirror"); }
    void show_codex_mirror_occurrence(size_t occurrence) override
    {
        calls.push_back("occurrence " + std::to_string(occurrence));
    }
    /// A page of six rows, as the window's features offer it.
    std::vector<SettingsEntry> settings_rows = {
        { "settings-build-information", "ORVILAN version, build and updates" },
        { "settings-completion-row", "Completion sound" },
        { "settings-input-request-row", "Input request sound" },
        { "settings-navigation-density", "Navigation density" },
        { "settings-glass-row", "Frosted glass" },
        { "settings-window-material", "Window material" },
    };
    std::vector<SettingsEntry> settings_page() const override { return settings_rows; }
    void scroll_settings_to(size_t position) override
    {
        calls.push_back("scroll settings " + std::to_string(position));
    }
};

/// A desk over a fake host, wired both ways.
struct Fixture {
    // Must be declared before desk: members are built in this order and destroyed in reverse, so
    // the host outlives the desk that refers to it.
    FakeHost host;
    DiscoveryDesk desk { host };
    // Runs after both members exist. The host keeps this address, so a Fixture has to stay where
    // it was built.
    Fixture() { host.desk = &desk; }
    void open_palette()
    {
        // Opening may set field texts, whose change events are queued; delivering them here leaves
        // the palette settled before the test goes on.
        desk.open_global_search();
        host.deliver();
    }
};

} // namespace discovery_testing
