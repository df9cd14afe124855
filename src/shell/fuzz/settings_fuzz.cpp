// Any bytes as a settings file of the data folder: the desktop UI settings (every version, migrated), the
// brain, Codex (version 1 migrated), Conversation Brain, onboarding and collaboration settings. A file that
// decodes must save and decode back to the same record.
#include "brain/rarar/settings.hpp"
#include "chat/conversation_brain/settings.hpp"
#include "codex/settings.hpp"
#include "collaboration/settings.hpp"
#include "shell/desktop_ui_settings.hpp"
#include "window_host/onboarding/store.hpp"

#include "platform/fuzz/seeds.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Written by the stores themselves, so that every member starts out well-formed.
std::vector<std::string> seeds()
{
    std::vector<std::string> made;
    codex::settings::CodexClientSettings codex_settings = codex::settings::CodexClientSettings::starting();
    codex_settings.executable_path = "/usr/local/bin/codex";
    codex_settings.local.last_workspace_path = "/repo";
    codex_settings.replace_task_state(codex::server::CodexServerId::local(), { "t1", "t2" }, "t2");
    if (auto text = codex::settings::encode(codex_settings))
        made.push_back(*text);
    made.push_back(
        R"({"version":1,"executable_path":null,"attached_thread_ids":["t1"],"active_thread_id":"t1"})");
    made.push_back(conversation_brain::encode({}));
    made.push_back("[1,true,false,true]");
    onboarding::store::Progress progress;
    progress.version = onboarding::store::CURRENT_VERSION;
    progress.welcome = true;
    progress.tours = { { "brain", 2 }, { "canvas", 1 } };
    made.push_back(onboarding::store::serialise(progress));
    progress.version = 9;
    made.push_back(onboarding::store::serialise(progress));
    if (auto text = collaboration::settings::encode({ 1, "Bea", true }))
        made.push_back(*text);
    return made;
}

template <typename T, typename Decode, typename Encode>
void round_trip(std::string_view text, Decode decode, Encode encode)
{
    Result<T> first = decode(text);
    if (!first)
        return;
    Result<std::string> written = encode(*first);
    // A record that the writer refuses (over its byte limit, say) is refused, never written wrong.
    if (!written)
        return;
    Result<T> again = decode(*written);
    if (!again || !(*again == *first))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return platform::fuzz::seed_mode(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto desktop = desktop_ui_settings::decode(text)) {
        auto written = desktop_ui_settings::encode(*desktop);
        // An over-long postponed release id may not fit the file's byte limit: refused, never wrong.
        if (written) {
            auto again = desktop_ui_settings::decode(*written);
            if (!again || !(*again == *desktop))
                std::abort();
        }
    }
    if (auto brain = rarar::settings::from_json(text)) {
        auto written = rarar::settings::to_json(*brain);
        if (!written)
            std::abort();
        auto again = rarar::settings::from_json(*written);
        if (!again || !(*again == *brain))
            std::abort();
    }
    if (auto codex_settings = codex::settings::decode(text))
        (void)codex_settings->validate();
    round_trip<codex::settings::CodexClientSettings>(text, codex::settings::decode, codex::settings::encode);
    round_trip<conversation_brain::ConversationBrainSettingsV1>(text, conversation_brain::decode,
        [](const conversation_brain::ConversationBrainSettingsV1& settings) -> Result<std::string> {
            return conversation_brain::encode(settings);
        });
    round_trip<onboarding::store::Parsed>(text, onboarding::store::parse_checked,
        [](const onboarding::store::Parsed& parsed) -> Result<std::string> {
            return onboarding::store::serialise(parsed.progress);
        });
    (void)onboarding::store::parse(text);
    if (auto collaboration_settings = collaboration::settings::decode(text))
        (void)collaboration_settings->validate();
    round_trip<collaboration::settings::CollaborationSettings>(
        text, collaboration::settings::decode, collaboration::settings::encode);
    return 0;
}
