// A host that records what the chat commands asked of the application.
#pragma once

#include "chat/app/chat_desk.hpp"

#include <string>
#include <vector>

namespace chat_testing {

struct FakeHost : app::ChatHost {
    bool visible = true;
    bool measuring = false;
    double height = 800.0;
    int repaints = 0;
    int read_aloud_stops = 0;
    int composer_focuses = 0;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> drafts;
    std::vector<std::string> logs;
    std::vector<app::ChatSource> persisted;
    std::vector<std::string> ended;
    std::string clipboard;
    std::vector<std::pair<std::string, uint64_t>> expiries;
    std::vector<uint64_t> pollers;

    void repaint() override { ++repaints; }
    bool chat_visible() const override { return visible; }
    bool measurement_run_active() const override { return measuring; }
    double viewport_height() const override { return height; }
    void invalidate_find_for_scope_change() override { calls.push_back("invalidate-find"); }
    void stop_read_aloud() override { ++read_aloud_stops; }
    void close_response_details() override { calls.push_back("close-details"); }
    void focus_composer() override { ++composer_focuses; }
    void focus_recent_chat_selector() override { calls.push_back("focus-recent"); }
    void schedule_draft_analysis(std::string_view id, std::string_view draft) override
    {
        drafts.emplace_back(id, draft);
    }
    void update_composer_growth() override { calls.push_back("growth"); }
    void leave_source(app::ChatSource source) override
    {
        calls.push_back("leave-" + std::string(app::persisted_name(source)));
    }
    void enter_source(app::ChatSource source) override
    {
        calls.push_back("enter-" + std::string(app::persisted_name(source)));
    }
    void persist_chat_source(app::ChatSource source) override { persisted.push_back(source); }
    void select_brain_conversation(app::ChatSource, std::string_view) override
    {
        calls.push_back("brain-select");
    }
    void brain_response_ended(std::string_view id) override { ended.emplace_back(id); }
    void start_chat_poller(uint64_t generation) override { pollers.push_back(generation); }
    void log(runtime_log::RuntimeLogLevel, std::string_view message) override { logs.emplace_back(message); }
    void copy_text(std::string_view text) override { clipboard = text; }
    void schedule_copied_expiry(std::string_view key, uint64_t stamp) override
    {
        expiries.emplace_back(key, stamp);
    }
};

} // namespace chat_testing
