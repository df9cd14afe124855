/*
 * Turns the collaboration preferences into JSON text and back, and keeps them in one file under
 * the data root. Loading reads the text, decodes it and then validates the result, while saving
 * validates first, then encodes, then writes. Both directions use the same file rules, so one size
 * limit and one set of error texts cover them. Details from the file and JSON layers are replaced
 * by short fixed messages.
 */
#include "collaboration/settings.hpp"

#include "collaboration/protocol.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/settings_file.hpp"

#include <cstdlib>

namespace collaboration::settings {

namespace json = platform::json;
namespace files = platform::settings_file;

namespace {

constexpr size_t BYTE_LIMIT = 4'096;
constexpr std::string_view TOO_LARGE = "collaboration preferences exceed the safety limit";

// The default reports every remaining step as a failed save, so a new step on the reading side
// needs its own case here.
Error wording(const files::Failure& failure)
{
    switch (failure.step) {
    case files::Step::ReadMetadata:
    case files::Step::Read:
        return Error("could not read collaboration preferences");
    case files::Step::FileTooLarge:
    case files::Step::TextTooLarge:
        return Error(std::string(TOO_LARGE));
    case files::Step::NoParent:
        return Error("collaboration preferences path is invalid");
    case files::Step::CreateFolder:
        return Error("could not create collaboration preferences directory");
    default:
        return Error("could not save collaboration preferences");
    }
}

files::FileRules rules(const std::filesystem::path& path)
{
    return files::FileRules { path, BYTE_LIMIT, files::WriteMode::InPlace, wording };
}

} // namespace

Result<CollaborationSettings> decode(std::string_view text)
{
    // Only the shape is checked here: a well-formed text with version 2 decodes, and `validate` is
    // what refuses it.
    CollaborationSettings settings;
    auto read = json::read_object(text,
        json::Fields()
            .field("version", settings.version)
            .field("display_handle", settings.display_handle)
            .field("popup_preferred_open", settings.popup_preferred_open)
            .refuse_others());
    if (!read)
        return Error("collaboration preferences are invalid");
    return settings;
}

// The member names must match those in `decode`, which refuses others: a member added only here
// would make the next load fail.
Result<std::string> encode(const CollaborationSettings& settings)
{
    json::Object object;
    object.push_back("version", settings.version);
    object.push_back("display_handle", settings.display_handle);
    object.push_back("popup_preferred_open", settings.popup_preferred_open);
    auto text = json::write(object, json::Layout::Pretty);
    if (!text)
        return Error("could not encode collaboration preferences");
    return std::move(*text);
}

CollaborationSettings CollaborationSettings::defaults()
{
    CollaborationSettings settings;
    settings.display_handle = "ORVILAN user";
    if (const char* user = std::getenv("USER")) {
        // The view points into the environment's storage, so the name is copied into the settings
        // once both tests pass. An unset or refused name leaves the fallback in place.
        std::string_view name(user);
        // Validity as Unicode: the JSON writer refuses what is not UTF-8, so test by writing it.
        if (json::write(json::Value(name)) && protocol::validate_handle(name))
            settings.display_handle = std::string(name);
    }
    return settings;
}

Result<void> CollaborationSettings::validate() const
{
    if (version != 1)
        return Error("unsupported collaboration settings version");
    return protocol::validate_handle(display_handle);
}

CollaborationSettingsStore::CollaborationSettingsStore(const std::filesystem::path& data_root)
    : m_path(data_root / "collaboration-settings.json")
{
}

Result<std::optional<CollaborationSettings>> CollaborationSettingsStore::load() const
{
    std::optional<std::string> text = ORVILAN_TRY(files::read(rules(m_path)));
    // An absent file is a success with no value, which lets the caller tell it from a file that is
    // unreadable or invalid.
    if (!text)
        return std::optional<CollaborationSettings>();
    CollaborationSettings settings = ORVILAN_TRY(decode(*text));
    ORVILAN_TRY(settings.validate());
    return std::optional<CollaborationSettings>(std::move(settings));
}

Result<void> CollaborationSettingsStore::save(const CollaborationSettings& settings) const
{
    // Validation and encoding both finish before the file is touched. Since the write is in place,
    // refused settings must stop here to leave the earlier contents intact.
    ORVILAN_TRY(settings.validate());
    std::string text = ORVILAN_TRY(encode(settings));
    return files::write(rules(m_path), text);
}

} // namespace collaboration::settings
