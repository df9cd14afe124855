/*
 * Turns canvas JSON text into a document and back. Loading parses, collapses repeated top-level
 * keys, checks the format name and version, runs the upgrade steps, splits the top-level object
 * into an envelope and hands the node entries that read to the scene. Entries that do not read and
 * nodes the scene drops gather in `unparsed`, whose ids also hold up the next id. Saving writes
 * the interpreted keys first, then scene nodes, unparsed entries and extra keys.
 */
#include "orvilan_canvas_core/format.hpp"

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>

namespace orvilan_canvas_core::format {

namespace {

// Must match the keys `open_envelope` takes out and `save` writes itself; `save` skips an extra
// key listed here, which could otherwise appear twice.
constexpr std::array<std::string_view, 7> INTERPRETED { "version", "format", "id", "name", "next_id",
    "camera", "nodes" };
constexpr uint64_t LARGEST_ID = std::numeric_limits<uint64_t>::max();

// No migration steps yet: version 1 is the only one there has been.
const std::vector<MigrationStep>& migration_steps()
{
    static const std::vector<MigrationStep> steps;
    return steps;
}

FormatError invalid(std::string message)
{
    return { FormatError::Case::Invalid, std::move(message) };
}

FormatError not_canvas(std::optional<std::string> found)
{
    return { FormatError::Case::NotCanvas, std::move(found) };
}

FormatError json_error(const Error& error)
{
    return { FormatError::Case::Json, error.text() };
}

bool is_interpreted(std::string_view key)
{
    return std::find(INTERPRETED.begin(), INTERPRETED.end(), key) != INTERPRETED.end();
}

std::optional<uint64_t> whole_number(const json::Value* value)
{
    if (!value || value->kind() != json::Kind::Integer)
        return std::nullopt;
    return value->as_u64();
}

// The next id never falls to or below an id that only an unparsed entry still carries.
uint64_t next_id_rule(uint64_t next_id, const std::vector<json::Value>& unparsed)
{
    // With next id 5 and unparsed ids 3 and 9 the result is 10; with no such id it is 5, and a
    // next id of 0 becomes 1. At the largest id the result stays there, because adding one would
    // wrap to 0.
    std::optional<uint64_t> largest;
    for (const json::Value& entry : unparsed)
        if (entry.as_object())
            if (auto id = whole_number(entry.find("id")))
                largest = std::max(largest.value_or(0), *id);
    if (!largest)
        return std::max<uint64_t>(next_id, 1);
    return std::max(next_id, *largest == LARGEST_ID ? LARGEST_ID : *largest + 1);
}

// A key repeated at the top level keeps its last value in its first place.
void keep_last_duplicates(json::Object& object)
{
    // Maps each key to its index in `members`: a:1, b:2, a:3 gives a:3, b:2. Objects nested deeper
    // keep their repeats.
    std::unordered_map<std::string, size_t> first;
    json::Object collapsed;
    std::vector<json::Member> members;
    for (json::Member& member : object) {
        auto [found, added] = first.emplace(member.key, members.size());
        if (added)
            members.push_back(std::move(member));
        else
            members[found->second].value = std::move(member.value);
    }
    for (json::Member& member : members)
        collapsed.push_back(std::move(member.key), std::move(member.value));
    object = std::move(collapsed);
}

// Takes `key` out the way an index map's swap-removal does: the last member moves into its place.
std::optional<json::Value> take_key(std::vector<json::Member>& members, std::string_view key)
{
    auto found
        = std::find_if(members.begin(), members.end(), [&](const json::Member& m) { return m.key == key; });
    if (found == members.end())
        return std::nullopt;
    json::Value value = std::move(found->value);
    // The value is already out, so the slot can be overwritten; taking b from a, b, c, d leaves a,
    // d, c. The check avoids moving the last member onto itself.
    if (&*found != &members.back())
        *found = std::move(members.back());
    members.pop_back();
    return value;
}

// A missing key and a value that is not a string both read as empty, so neither fails the load.
std::string string_or_empty(const std::optional<json::Value>& value)
{
    const std::string* text = value ? value->as_string() : nullptr;
    return text ? *text : std::string();
}

struct Envelope {
    uint32_t version = 1;
    std::string id;
    std::string name;
    uint64_t next_id = 1;
    std::optional<geom::Camera> camera;
    json::Array nodes;
    json::Object extra;
};

// The value must be an object, which `migrate` has checked, since the pointer is used untested.
// The order of the `take_key` calls settles the order of the keys left for `extra`, so rearranging
// them can change saved files.
Result<Envelope> open_envelope(json::Value value)
{
    Envelope envelope;
    std::vector<json::Member> members;
    for (json::Member& member : *value.as_object())
        members.push_back(std::move(member));
    auto version = take_key(members, "version");
    auto found_version = whole_number(version ? &*version : nullptr);
    envelope.version = found_version && *found_version <= std::numeric_limits<uint32_t>::max()
        ? static_cast<uint32_t>(*found_version)
        : 1;
    // Taken only to keep it out of `extra`; `migrate` has already compared the name.
    take_key(members, "format");
    envelope.id = string_or_empty(take_key(members, "id"));
    envelope.name = string_or_empty(take_key(members, "name"));
    auto next_id = take_key(members, "next_id");
    envelope.next_id = whole_number(next_id ? &*next_id : nullptr).value_or(1);
    if (auto camera = take_key(members, "camera"))
        if (auto read = geom::Camera::deserialize(*camera))
            envelope.camera = read->sanitized();
    auto nodes = take_key(members, "nodes");
    // A missing or null list means no nodes; any other value that is not a list is refused, as
    // going on would lose it.
    if (nodes && !nodes->is_null()) {
        json::Array* list = nodes->as_array();
        if (!list)
            return invalid("\"nodes\" must be a list").error();
        envelope.nodes = std::move(*list);
    }
    for (json::Member& member : members)
        envelope.extra.push_back(std::move(member.key), std::move(member.value));
    return envelope;
}

// The document's pretty text, written member by member and node by node, so that no value tree of the
// whole document is built; the result is what writing that tree with two-space indents would give.
class PrettyText {
public:
    explicit PrettyText(size_t entries) { m_out.reserve(1024 + entries * BYTES_PER_NODE); }

    Result<void> member(std::string_view key, const json::Value& value)
    {
        ORVILAN_TRY(start_member(key));
        return append(value, 1);
    }
    // `count` must equal the number of `element` calls that follow, because the opening and
    // closing line breaks are chosen from it; zero gives [] on one line.
    void open_list(std::string_view key, size_t count)
    {
        // Keys the format writes itself need no escaping.
        m_out += m_first ? "\n  \"" : ",\n  \"";
        m_first = false;
        m_out += key;
        m_out += count == 0 ? "\": [" : "\": [\n    ";
        m_first_element = true;
        m_empty_list = count == 0;
    }
    Result<void> element(const json::Value& value)
    {
        if (!m_first_element)
            m_out += ",\n    ";
        m_first_element = false;
        return append(value, 2);
    }
    void close_list() { m_out += m_empty_list ? "]" : "\n  ]"; }
    // Moves the buffer out, so the writer is spent afterwards. With no member written the text is
    // {} and a newline.
    Result<std::string> finish()
    {
        m_out += m_first ? "}\n" : "\n}\n";
        return std::move(m_out);
    }

private:
    static constexpr size_t BYTES_PER_NODE = 640;

    Result<void> start_member(std::string_view key)
    {
        m_out += m_first ? "\n  " : ",\n  ";
        m_first = false;
        // Written as a JSON string so that quotes or control characters in a key from the file are
        // escaped.
        ORVILAN_TRY(append(json::Value(key), 0));
        m_out += ": ";
        return {};
    }
    // Appends the value's pretty text, every line after the first indented by `depth` levels.
    Result<void> append(const json::Value& value, size_t depth)
    {
        auto text = json::write(value, json::Layout::Pretty);
        if (!text)
            return json_error(text.error()).error();
        // Raw line breaks in JSON text stand only between tokens, as strings must escape them, so
        // the added indent never lands inside a string. At depth 2 each further line gains four
        // spaces on top of its own.
        std::string_view rest = *text;
        for (size_t line_end; (line_end = rest.find('\n')) != std::string_view::npos;) {
            m_out.append(rest.substr(0, line_end + 1));
            m_out.append(2 * depth, ' ');
            rest.remove_prefix(line_end + 1);
        }
        m_out.append(rest);
        return {};
    }

    std::string m_out = "{";
    bool m_first = true;
    bool m_first_element = true;
    bool m_empty_list = true;
};

} // namespace

std::string FormatError::text() const
{
    switch (which) {
    case Case::Json:
        return "not valid JSON: " + detail.value_or("");
    case Case::NotCanvas:
        if (!detail)
            return "not a canvas document (no \"format\" field)";
        return "not a canvas document (format is " + quoted(*detail) + ")";
    case Case::TooNew:
        return "canvas document version " + std::to_string(found_version)
            + " is newer than this build supports (" + std::to_string(supported_version) + ")";
    case Case::Invalid:
        break;
    }
    return "invalid canvas document: " + detail.value_or("");
}

Document::Document(std::string id_, std::string name_)
    : id(std::move(id_))
    , name(std::move(name_))
{
}

uint32_t current_version()
{
    return static_cast<uint32_t>(migration_steps().size() + 1);
}

Result<std::pair<json::Value, uint32_t>> migrate(json::Value value, std::span<const MigrationStep> steps)
{
    if (steps.size() >= std::numeric_limits<uint32_t>::max())
        return invalid("too many migration steps").error();
    auto current = static_cast<uint32_t>(steps.size() + 1);
    if (!value.as_object())
        return not_canvas(std::nullopt).error();
    const json::Value* format = value.find("format");
    const std::string* format_name = format ? format->as_string() : nullptr;
    if (!format_name)
        return not_canvas(std::nullopt).error();
    if (*format_name != FORMAT_NAME)
        return not_canvas(*format_name).error();
    // An absent version counts as 1, but one that is present and zero or not an integer is
    // refused.
    uint64_t version = 1;
    if (const json::Value* declared = value.find("version")) {
        auto whole = whole_number(declared);
        if (!whole || *whole < 1)
            return invalid("\"version\" must be a positive whole number").error();
        version = *whole;
    }
    if (version > current)
        return FormatError { FormatError::Case::TooNew, std::nullopt, version, current }.error();
    // Index k upgrades version k + 1, so a version 2 file with three steps runs indices 1 and 2
    // and ends at version 4. A current file runs none.
    for (size_t step = version - 1; step < steps.size(); ++step)
        value = steps[step](std::move(value));
    if (!value.as_object())
        return invalid("a migration step did not return an object").error();
    // The value now carries the current version while the pair returns the declared one;
    // `load_with_report` compares the two to tell whether the file was upgraded.
    value.as_object()->insert("version", json::Value(current));
    return std::pair(std::move(value), static_cast<uint32_t>(version));
}

Result<std::pair<Document, LoadReport>> load_with_report(std::string_view text)
{
    // Repeated keys are kept here so that a node repeating one is refused and kept as written.
    auto parsed = json::parse(text, { .duplicates = json::Duplicates::KeepAll });
    if (!parsed)
        return json_error(parsed.error()).error();
    json::Value value = std::move(*parsed);
    // Has to come before `migrate` and `take_key`, since `take_key` removes just the first match
    // and a second copy would end up in `extra`. A value that is not an object passes on for
    // `migrate` to refuse.
    if (json::Object* top = value.as_object())
        keep_last_duplicates(*top);
    auto [migrated, from_version] = ORVILAN_TRY(migrate(std::move(value), migration_steps()));
    Envelope envelope = ORVILAN_TRY(open_envelope(std::move(migrated)));

    Document document(std::move(envelope.id), std::move(envelope.name));
    document.camera = envelope.camera;
    document.extra = std::move(envelope.extra);
    std::vector<scene::Node> nodes;
    nodes.reserve(envelope.nodes.size());
    for (json::Value& entry : envelope.nodes) {
        if (auto node = scene::Node::deserialize(entry))
            nodes.push_back(std::move(*node));
        else
            document.unparsed.push_back(std::move(entry));
    }
    auto [scene, repairs] = scene::Scene::from_nodes(std::move(nodes), envelope.next_id);
    // These nodes did read, so they are serialized again rather than kept as the original entry,
    // and land after the entries that failed.
    for (const scene::Node& dropped : repairs.dropped)
        document.unparsed.push_back(dropped.serialize());
    // Runs once `unparsed` is complete; earlier, a dropped node's id would be missed and could be
    // handed out again.
    scene.set_next_id(next_id_rule(scene.next_id(), document.unparsed));
    document.scene = std::move(scene);

    LoadReport report { document.unparsed.size(), repairs.rekeyed, repairs.unframed, from_version,
        envelope.version != from_version };
    return std::pair(std::move(document), report);
}

Result<Document> load(std::string_view text)
{
    auto loaded = ORVILAN_TRY(load_with_report(text));
    return std::move(loaded.first);
}

Result<std::string> save(const Document& document)
{
    std::vector<const scene::Node*> nodes = document.scene.iter();
    PrettyText out(nodes.size() + document.unparsed.size());
    ORVILAN_TRY(out.member("format", json::Value(FORMAT_NAME)));
    ORVILAN_TRY(out.member("version", json::Value(current_version())));
    ORVILAN_TRY(out.member("id", json::Value(document.id)));
    ORVILAN_TRY(out.member("name", json::Value(document.name)));
    // The rule is applied again because the public `unparsed` list may have changed since loading,
    // or the document may never have been loaded.
    ORVILAN_TRY(
        out.member("next_id", json::Value(next_id_rule(document.scene.next_id(), document.unparsed))));
    // Sanitized because JSON has no form for infinite or NaN numbers; without a camera the key is
    // left out.
    if (document.camera)
        ORVILAN_TRY(out.member("camera", document.camera->sanitized().serialize()));
    out.open_list("nodes", nodes.size() + document.unparsed.size());
    for (const scene::Node* node : nodes)
        ORVILAN_TRY(out.element(node->serialize()));
    for (const json::Value& entry : document.unparsed)
        ORVILAN_TRY(out.element(entry));
    out.close_list();
    for (const json::Member& member : document.extra)
        if (!is_interpreted(member.key))
            ORVILAN_TRY(out.member(member.key, member.value));
    return out.finish();
}

} // namespace orvilan_canvas_core::format
