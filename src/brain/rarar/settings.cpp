/*
 * Turns a brain settings record into JSON and back, and keeps it in one file. Decoding parses the
 * text, picks a reader by the version number, and has that reader check the member names before it
 * takes values; the first error ends the read and becomes the result. Encoding writes version 2
 * only, so a version 1 file that is loaded and then saved comes out as version 2. Loading and
 * saving each build a file store from the path, with the two conversions as its codec, so they
 * share nothing but that path.
 */
#include "brain/rarar/settings.hpp"

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"
#include "platform/settings_file.hpp"

#include <algorithm>

namespace rarar::settings {

namespace {

namespace json = platform::json;

// The order must match the values of ThoughtMode: read_thought casts a position here to the enum
// and to_json indexes by the enum, so "hide" is read as ThoughtMode(2).
constexpr std::array<std::string_view, 3> THOUGHT_NAMES = { "show", "mask", "hide" };

std::string model_list()
{
    std::string list;
    for (models::BrainModelId id : models::ALL_MODELS)
        list += (list.empty() ? "" : ", ") + platform::quoted(models::slug(id));
    return list;
}

// Serves error messages only; whole numbers and fractions share one name because JSON has a single
// number type.
std::string_view kind_name(const json::Value& value)
{
    switch (value.kind()) {
    case json::Kind::Null:
        return "null";
    case json::Kind::Bool:
        return "boolean";
    case json::Kind::Integer:
    case json::Kind::Fraction:
        return "number";
    case json::Kind::String:
        return "string";
    case json::Kind::Array:
        return "array";
    case json::Kind::Object:
        return "object";
    }
    return "value";
}

/// A stored model id: its string, or an object whose single member is named by it and holds null.
Result<models::BrainModelId> read_model_id(const json::Value& value)
{
    // A view into the string or key held by `value`, so it must not outlive it.
    std::string_view text;
    if (const std::string* string = value.as_string()) {
        text = *string;
    } else if (const json::Object* object = value.as_object()) {
        // Has to come before begin() is dereferenced, as an empty object has no first member. Two
        // models in one object fail here with "invalid length 2".
        if (object->size() != 1)
            return Error(
                "invalid length " + std::to_string(object->size()) + ", expected map with a single key");
        if (!object->begin()->value.is_null())
            return Error("the model " + platform::quoted(object->begin()->key) + " takes no value");
        text = object->begin()->key;
    } else {
        return Error("invalid type " + std::string(kind_name(value)) + ", expected string or map");
    }
    if (auto id = models::from_slug(text))
        return *id;
    return Error("unknown model " + platform::quoted(text) + ", expected one of " + model_list());
}

// Refuses any member not listed but does not ask for the listed ones; callers check for those they
// require. The pointer returned leads into `value` and is good only as long as that lives.
Result<const json::Object*> only_keys(
    const json::Value& value, std::initializer_list<std::string_view> allowed)
{
    const json::Object* object = value.as_object();
    if (!object)
        return Error("expected an object");
    for (const json::Member& member : *object)
        if (std::find(allowed.begin(), allowed.end(), member.key) == allowed.end())
            return Error("unknown field " + platform::quoted(member.key));
    return object;
}

// Accepts "classic" or an object with "rarar" as its sole member. The model under it may take
// either form read_model_id knows, and a bad one gives that function's error, not the one below.
Result<StageBrain> read_workbench(const json::Value& value)
{
    const std::string* string = value.as_string();
    if (string && *string == "classic")
        return StageBrain::classic();
    const json::Object* object = value.as_object();
    if (object && object->size() == 1 && object->find("rarar"))
        return StageBrain::atlas(ORVILAN_TRY(read_model_id(*object->find("rarar"))));
    return Error("workbench is neither \"classic\" nor a single \"rarar\" model");
}

// All five flags or an error: a shorter or longer list is refused, not filled up or cut.
Result<std::array<bool, 5>> read_open(const json::Value& value)
{
    std::array<bool, 5> open {};
    const json::Array* array = value.as_array();
    if (!array || array->size() != open.size())
        return Error("open is not a list of five booleans");
    for (size_t i = 0; i < open.size(); ++i) {
        std::optional<bool> flag = (*array)[i].as_bool();
        if (!flag)
            return Error("open is not a list of five booleans");
        open[i] = *flag;
    }
    return open;
}

// A value that is no string is treated as a name not found, so both cases end in the same error.
Result<ThoughtMode> read_thought(const json::Value& value)
{
    const std::string* string = value.as_string();
    auto found
        = string ? std::find(THOUGHT_NAMES.begin(), THOUGHT_NAMES.end(), *string) : THOUGHT_NAMES.end();
    if (found == THOUGHT_NAMES.end())
        return Error("thought is not one of \"show\", \"mask\", \"hide\"");
    return ThoughtMode(found - THOUGHT_NAMES.begin());
}

// An absent member keeps the default from HudSettings, while a present one of the wrong type fails
// the whole read.
Result<HudSettings> read_hud(const json::Value& value)
{
    const json::Object* object = ORVILAN_TRY(only_keys(value, { "collapsed", "open", "thought" }));
    HudSettings hud;
    if (const json::Value* collapsed = object->find("collapsed")) {
        // Tests whether there is a boolean at all, not what it holds, so a stored false passes.
        if (!collapsed->as_bool())
            return Error("collapsed is not a boolean");
        hud.collapsed = *collapsed->as_bool();
    }
    if (const json::Value* open = object->find("open"))
        hud.open = ORVILAN_TRY(read_open(*open));
    if (const json::Value* thought = object->find("thought"))
        hud.thought = ORVILAN_TRY(read_thought(*thought));
    return hud;
}

Result<BrainSettingsV2> read_v2(const json::Value& root)
{
    // "version" is listed although from_json has already read it; without it here every version 2
    // file would be refused.
    const json::Object* object = ORVILAN_TRY(only_keys(root, { "version", "model", "workbench", "hud" }));
    const json::Value* model = object->find("model");
    if (!model)
        return Error("missing field \"model\"");
    BrainSettingsV2 settings;
    settings.model = ORVILAN_TRY(read_model_id(*model));
    if (const json::Value* workbench = object->find("workbench"))
        settings.workbench = ORVILAN_TRY(read_workbench(*workbench));
    if (const json::Value* hud = object->find("hud"))
        settings.hud = ORVILAN_TRY(read_hud(*hud));
    return settings;
}

// Version 1 knows only the model, so a "workbench" or "hud" member in such a file is an unknown
// field.
Result<BrainSettingsV2> read_v1(const json::Value& root)
{
    const json::Object* object = ORVILAN_TRY(only_keys(root, { "version", "model" }));
    const json::Value* model = object->find("model");
    if (!model)
        return Error("missing field \"model\"");
    BrainSettingsV2 settings; // the workbench and the HUD take their defaults
    settings.model = ORVILAN_TRY(read_model_id(*model));
    return settings;
}

// Writes the form read_workbench takes back, with the model as a plain string. The classic case
// must return first, since `rarar` is dereferenced after it.
json::Value write_workbench(const StageBrain& brain)
{
    if (brain.is_classic())
        return "classic";
    return json::Object { { "rarar", models::slug(*brain.rarar) } };
}

} // namespace

Result<std::string> to_json(const BrainSettingsV2& settings)
{
    json::Array open(settings.hud.open.begin(), settings.hud.open.end());
    // Each key here must also be in the only_keys lists of read_v2 and read_hud, or from_json
    // would refuse what this wrote.
    json::Value root = json::Object {
        { "version", 2 },
        { "model", models::slug(settings.model) },
        { "workbench", write_workbench(settings.workbench) },
        { "hud",
            json::Object {
                { "collapsed", settings.hud.collapsed },
                { "open", std::move(open) },
                { "thought", THOUGHT_NAMES[size_t(settings.hud.thought)] },
            } },
    };
    return json::write(root, json::Layout::Pretty);
}

Result<BrainSettingsV2> from_json(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        return Error("not JSON");
    const json::Value& root = *parsed;
    const json::Value* version = root.find("version");
    if (!version)
        return Error("missing field \"version\"");
    std::optional<uint64_t> number = version->as_u64();
    if (!number)
        return Error("version is not a non-negative integer");
    if (*number == 1)
        return read_v1(root);
    if (*number == 2)
        return read_v2(root);
    // A higher number such as 3 is an error, not read as far as it is understood.
    return Error("unsupported version " + std::to_string(*number));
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

// No validate step is set, so the checks made in from_json are the only ones this codec brings.
platform::settings_file::Store<BrainSettingsV2> file_store(const std::filesystem::path& path)
{
    platform::settings_file::FileRules rules {
        .path = path,
        .byte_limit = MAX_FILE_BYTES,
        .write_mode = platform::settings_file::WriteMode::InPlace,
        .wording = brain_wording,
    };
    platform::settings_file::Codec<BrainSettingsV2> codec {
        .decode = from_json,
        .validate = {},
        .encode = to_json,
    };
    return { std::move(rules), std::move(codec) };
}

} // namespace

// The fallback replaces the whole record: one unknown thought name in the file also costs the
// stored model, because from_json returns no partial result.
BrainSettingsV2 BrainSettingsStore::load() const
{
    return file_store(m_path).load_or(BrainSettingsV2 {}).record; // a file that cannot be used is ignored
}

// Unlike load, this hands a failure back to the caller.
Result<void> BrainSettingsStore::save(const BrainSettingsV2& settings) const
{
    return file_store(m_path).save(settings);
}

} // namespace rarar::settings
