/*
 * Turns the preferences into JSON text and back, and moves that text to and from one small file.
 * Loading runs read, decode, then validate; saving runs validate, encode, then write. Decoding
 * checks only the shape of the text, so the rules about version and switches hold only once
 * validate has passed. Reading and writing share one set of file rules, so both use the same path,
 * byte limit and error wording.
 */
#include "chat/conversation_brain/settings.hpp"

#include "platform/json/reader.hpp"
#include "platform/settings_file.hpp"
#include "shell/app_paths.hpp"

namespace conversation_brain {

namespace {

namespace json = platform::json;
namespace settings_file = platform::settings_file;
using settings_file::Step;

/// The store's own sentences; the file system's wording stays out of them.
Error wording(const settings_file::Failure& failure)
{
    switch (failure.step) {
    case Step::ReadMetadata:
    case Step::Read:
        return Error("could not read Conversation Brain preferences");
    case Step::FileTooLarge:
    case Step::TextTooLarge:
        return Error("Conversation Brain preferences exceed the safety limit");
    case Step::NoParent:
        return Error("Conversation Brain preferences path is invalid");
    case Step::CreateFolder:
        return Error("could not create Conversation Brain preferences directory");
    case Step::WriteTemporary:
    case Step::Finalize:
    case Step::WriteInPlace:
        break;
    }
    // The three write steps share this sentence, and a step the switch does not list would end
    // here too.
    return Error("could not save Conversation Brain preferences");
}

settings_file::FileRules rules(const std::filesystem::path& path)
{
    return { path, ConversationBrainSettingsStore::BYTE_LIMIT, settings_file::WriteMode::InPlace, wording };
}

const char* flag(bool value)
{
    return value ? "true" : "false";
}

} // namespace

Result<void> ConversationBrainSettingsV1::validate() const
{
    // Checked first, so a file of another version is reported as such whatever its switches say.
    if (version != 1)
        return Error("unsupported Conversation Brain settings version");
    // Both off passes; empathy on with inference off is the one refused pair.
    if (empathy_mode_enabled && !semantic_inference_enabled)
        return Error("empathy mode requires semantic inference");
    return {};
}

std::string encode(const ConversationBrainSettingsV1& settings)
{
    // to_string widens the uint8_t, so version 1 prints as the digit 1. The member names must
    // match those in decode, which refuses others.
    return "{\n  \"version\": " + std::to_string(settings.version)
        + ",\n  \"semantic_inference_enabled\": " + flag(settings.semantic_inference_enabled)
        + ",\n  \"empathy_mode_enabled\": " + flag(settings.empathy_mode_enabled)
        + ",\n  \"card_collapsed\": " + flag(settings.card_collapsed) + "\n}";
}

Result<ConversationBrainSettingsV1> decode(std::string_view text)
{
    ConversationBrainSettingsV1 settings;
    auto read = json::read(text, [&](json::Reader root) -> Result<void> {
        if (root.kind() == json::Kind::Array) {
            size_t index = 0;
            ORVILAN_TRY(root.elements([&](json::Reader value) -> Result<void> {
                // index counts the values seen: [1, true, false, false] leaves 4, a three-value
                // array leaves 3 and is refused below, and a fifth value fails at once in the
                // default case.
                switch (index++) {
                case 0:
                    return value.read(settings.version);
                case 1:
                    return value.read(settings.semantic_inference_enabled);
                case 2:
                    return value.read(settings.empathy_mode_enabled);
                case 3:
                    return value.read(settings.card_collapsed);
                default:
                    return value.error("too many values");
                }
            }));
            if (index != 4)
                return root.error("four values expected");
            return {};
        }
        return root.object(json::Fields()
                               .field("version", settings.version)
                               .field("semantic_inference_enabled", settings.semantic_inference_enabled)
                               .field("empathy_mode_enabled", settings.empathy_mode_enabled)
                               .field("card_collapsed", settings.card_collapsed)
                               .refuse_others());
    });
    // The reader's own message is dropped for one fixed sentence.
    if (!read)
        return Error("Conversation Brain preferences are invalid");
    return settings;
}

ConversationBrainSettingsStore::ConversationBrainSettingsStore(std::filesystem::path path)
    : m_path(std::move(path))
{
}

std::optional<ConversationBrainSettingsStore> ConversationBrainSettingsStore::in_data_folder()
{
    auto root = app_paths::data_root();
    if (!root)
        return std::nullopt;
    return ConversationBrainSettingsStore(*root / SETTINGS_FILE_NAME);
}

Result<std::optional<ConversationBrainSettingsV1>> ConversationBrainSettingsStore::load() const
{
    std::optional<std::string> text = ORVILAN_TRY(settings_file::read(rules(m_path)));
    // No file is a success with nothing in it, which callers can tell from a failed read.
    if (!text)
        return std::optional<ConversationBrainSettingsV1> {};
    ConversationBrainSettingsV1 settings = ORVILAN_TRY(decode(*text));
    ORVILAN_TRY(settings.validate());
    return std::optional(settings);
}

Result<void> ConversationBrainSettingsStore::save(const ConversationBrainSettingsV1& settings) const
{
    // Checked before the file is touched: it is written in place, so refused settings leave the
    // earlier contents as they were.
    ORVILAN_TRY(settings.validate());
    return settings_file::write(rules(m_path), encode(settings));
}

} // namespace conversation_brain
