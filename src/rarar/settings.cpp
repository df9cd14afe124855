/*
 * Converts brain settings to and from JSON and keeps them in one file of the data folder.
 * from_json picks a reader by version, and both readers fill the same BrainSettingsV2; to_json
 * writes only version 2, so an older file is upgraded at its next save. Reading is strict: one
 * unknown field or wrong type rejects the whole text. The store's load then falls back to
 * defaults, while save hands its error to the caller.
 */
#include "rarar/settings.hpp"

#include "platform/quote.hpp"
#include "platform/settings_file.hpp"

#include <nlohmann/json.hpp>

namespace rarar::settings {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Indexed by ThoughtMode in both directions, so the order must match the enum, and a changed name
// makes files saved with the old one unreadable.
constexpr std::array<std::string_view, 3> THOUGHT_NAMES = { "show", "mask", "hide" };

std::string model_list()
{
    std::string list;
    for (models::BrainModelId id : models::ALL_MODELS)
        list += (list.empty() ? "" : ", ") + platform::quoted(models::slug(id));
    return list;
}

/// A stored model id: its string, or an object whose single member is named by it and holds null.
Result<models::BrainModelId> read_model_id(const Json& value)
{
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_object()) {
        // Checked before begin() is read, because an empty object has no first member.
        if (value.size() != 1)
            return Error(
                "invalid length " + std::to_string(value.size()) + ", expected map with a single key");
        if (!value.begin().value().is_null())
            return Error("the model " + platform::quoted(value.begin().key()) + " takes no value");
        text = value.begin().key();
    } else {
        return Error("invalid type " + std::string(value.type_name()) + ", expected string or map");
    }
    // Both spellings meet here: a string "x" and an object {"x": null} name the same model.
    if (auto id = models::from_slug(text))
        return *id;
    return Error("unknown model " + platform::quoted(text) + ", expected one of " + model_list());
}

// Also proves that the value is an object, which the readers rely on before they look up members.
// It does not report absent keys.
Result<void> only_keys(const Json& object, std::initializer_list<std::string_view> allowed)
{
    if (!object.is_object())
        return Error("expected an object");
    for (const auto& [key, value] : object.items())
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            return Error("unknown field " + platform::quoted(key));
    return {};
}

Result<StageBrain> read_workbench(const Json& value)
{
    if (value.is_string() && value.get<std::string>() == "classic")
        return StageBrain::classic();
    // The size test refuses an object that carries anything beside the model.
    if (value.is_object() && value.size() == 1 && value.contains("rarar"))
        return StageBrain::atlas(ORVILAN_TRY(read_model_id(value["rarar"])));
    return Error("workbench is neither \"classic\" nor a single \"rarar\" model");
}

Result<HudSettings> read_hud(const Json& value)
{
    ORVILAN_TRY(only_keys(value, { "collapsed", "open", "thought" }));
    // Starts from the defaults, and each absent member keeps its own. The contains tests are
    // required: operator[] on a const object must not be given a missing key.
    HudSettings hud;
    if (value.contains("collapsed")) {
        if (!value["collapsed"].is_boolean())
            return Error("collapsed is not a boolean");
        hud.collapsed = value["collapsed"].get<bool>();
    }
    if (value.contains("open")) {
        const Json& open = value["open"];
        // The length must match exactly. The messages spell the count out, so they have to change
        // along with the array.
        if (!open.is_array() || open.size() != hud.open.size())
            return Error("open is not a list of five booleans");
        for (size_t i = 0; i < hud.open.size(); ++i) {
            if (!open[i].is_boolean())
                return Error("open is not a list of five booleans");
            hud.open[i] = open[i].get<bool>();
        }
    }
    if (value.contains("thought")) {
        const Json& thought = value["thought"];
        // A value that is not a string takes the same path as an unknown name, since get would
        // throw on it.
        auto found = thought.is_string()
            ? std::find(THOUGHT_NAMES.begin(), THOUGHT_NAMES.end(), thought.get<std::string>())
            : THOUGHT_NAMES.end();
        if (found == THOUGHT_NAMES.end())
            return Error("thought is not one of \"show\", \"mask\", \"hide\"");
        // The position is the enum value: "hide" is found at 2 and becomes ThoughtMode 2.
        hud.thought = ThoughtMode(found - THOUGHT_NAMES.begin());
    }
    return hud;
}

// Only the model is mandatory; a missing workbench or HUD keeps its default.
Result<BrainSettingsV2> read_v2(const Json& root)
{
    ORVILAN_TRY(only_keys(root, { "version", "model", "workbench", "hud" }));
    if (!root.contains("model"))
        return Error("missing field \"model\"");
    BrainSettingsV2 settings;
    settings.model = ORVILAN_TRY(read_model_id(root["model"]));
    if (root.contains("workbench"))
        settings.workbench = ORVILAN_TRY(read_workbench(root["workbench"]));
    if (root.contains("hud"))
        settings.hud = ORVILAN_TRY(read_hud(root["hud"]));
    return settings;
}

// A version 1 text that carries a workbench or HUD is refused as having an unknown field.
Result<BrainSettingsV2> read_v1(const Json& root)
{
    ORVILAN_TRY(only_keys(root, { "version", "model" }));
    if (!root.contains("model"))
        return Error("missing field \"model\"");
    BrainSettingsV2 settings; // the workbench and the HUD take their defaults
    settings.model = ORVILAN_TRY(read_model_id(root["model"]));
    return settings;
}

// The inverse of read_workbench. A brain that is not classic must hold a model, because it is
// dereferenced unchecked.
OrderedJson write_workbench(const StageBrain& brain)
{
    if (brain.is_classic())
        return "classic";
    OrderedJson object = OrderedJson::object();
    object["rarar"] = std::string(models::slug(*brain.rarar));
    return object;
}

} // namespace

// The ordered type keeps insertion order, so equal settings give identical text with the version
// first.
std::string to_json(const BrainSettingsV2& settings)
{
    OrderedJson hud = OrderedJson::object();
    hud["collapsed"] = settings.hud.collapsed;
    hud["open"] = OrderedJson::array();
    for (bool open : settings.hud.open)
        hud["open"].push_back(open);
    hud["thought"] = std::string(THOUGHT_NAMES[size_t(settings.hud.thought)]);

    OrderedJson root = OrderedJson::object();
    root["version"] = 2;
    root["model"] = std::string(models::slug(settings.model));
    root["workbench"] = write_workbench(settings.workbench);
    root["hud"] = std::move(hud);
    return root.dump(2);
}

Result<BrainSettingsV2> from_json(std::string_view text)
{
    // With exceptions turned off, bad input comes back as a discarded value instead of a throw.
    Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded())
        return Error("not JSON");
    if (!root.is_object() || !root.contains("version"))
        return Error("missing field \"version\"");
    const Json& version = root["version"];
    // The parser stores 2 as unsigned and -1 as signed, so -1 is refused by the sign and 2.0 by
    // its type. The signed branch serves values not stored as unsigned.
    bool whole = version.is_number_unsigned() || (version.is_number_integer() && version.get<int64_t>() >= 0);
    if (!whole)
        return Error("version is not a non-negative integer");
    uint64_t number
        = version.is_number_unsigned() ? version.get<uint64_t>() : uint64_t(version.get<int64_t>());
    if (number == 1)
        return read_v1(root);
    if (number == 2)
        return read_v2(root);
    // A later version is an error rather than a partial read.
    return Error("unsupported version " + std::to_string(number));
}

BrainSettingsStore BrainSettingsStore::in_folder(const std::filesystem::path& data_folder)
{
    return BrainSettingsStore(data_folder / FILE_NAME);
}

namespace {

// The system's own words for a failed folder or write; the callers say what failed.
Error brain_wording(const platform::settings_file::Failure& failure)
{
    using platform::settings_file::Step;
    if (failure.step == Step::CreateFolder || failure.step == Step::WriteInPlace)
        return Error(failure.system_error);
    return platform::settings_file::default_wording(failure);
}

platform::settings_file::Store<BrainSettingsV2> file_store(const std::filesystem::path& path)
{
    platform::settings_file::FileRules rules {
        .path = path,
        .byte_limit = MAX_FILE_BYTES,
        .write_mode = platform::settings_file::WriteMode::InPlace,
        .wording = brain_wording,
    };
    // validate stays empty because from_json already checks every field while decoding.
    platform::settings_file::Codec<BrainSettingsV2> codec {
        .decode = from_json,
        .validate = {},
        .encode = [](const BrainSettingsV2& settings) -> Result<std::string> { return to_json(settings); },
    };
    return { std::move(rules), std::move(codec) };
}

} // namespace

BrainSettingsV2 BrainSettingsStore::load() const
{
    return file_store(m_path).load_or(BrainSettingsV2 {}).record; // a file that cannot be used is ignored
}

Result<void> BrainSettingsStore::save(const BrainSettingsV2& settings) const
{
    return file_store(m_path).save(settings);
}

} // namespace rarar::settings
