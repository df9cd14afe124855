/*
 * Turns the results of three list calls into typed pages and writes the decoded records back out
 * as JSON. Each public page parser hands parse_page a raw check and a decoder. The raw check must
 * see the server's text before sanitising, the decoder works on the sanitised copy, and size and
 * cursor limits come last. The parsers then add their own rules, such as the item total of a turns
 * page. A single bad element fails the whole page, so callers get a complete page or an error.
 */
#include "codex/protocol/pages.hpp"

#include "codex/protocol/events.hpp"
#include "codex/protocol/message.hpp"
#include "codex/protocol/protocol_detail.hpp"
#include "platform/json/writer.hpp"
#include "wire/diagnostics.hpp"
#include "wire/unicode.hpp"

namespace json = platform::json;

namespace codex::protocol {
namespace {

using detail::integer_value;
using detail::string_member;

// Caps the items summed over all turns of one page, not the items of a single turn.
constexpr size_t TURN_ITEMS_LIMIT = 500;

// Used wherever a method name goes into an error text, so that the name is sanitised first.
std::string method_text(std::string_view method)
{
    return diagnostics::sanitize_method(method);
}

// Reads one member of a summary into its field; false when the member has the wrong type.
bool read_summary_member(PersistedThreadSummary& summary, json::Member& member, bool& has_id)
{
    const std::string& key = member.key;
    json::Value& value = member.value;
    // Only the id is recorded as seen. Other members may be missing, which leaves their field as
    // constructed, and a repeated known key overwrites the earlier value.
    if (key == "id") {
        if (!value.as_string())
            return false;
        summary.id = *value.as_string();
        has_id = true;
    } else if (key == "name") {
        if (!value.is_null() && !value.as_string())
            return false;
        summary.name = value.as_string() ? std::optional<std::string>(*value.as_string()) : std::nullopt;
    } else if (key == "preview" || key == "cwd") {
        if (!value.as_string())
            return false;
        (key == "preview" ? summary.preview : summary.cwd) = *value.as_string();
    } else if (key == "status" || key == "source") {
        (key == "status" ? summary.status : summary.source) = std::move(value);
    } else if (key == "updatedAt") {
        auto updated = integer_value(value);
        if (!updated)
            return false;
        summary.updated_at = *updated;
    } else if (key == "recencyAt") {
        auto recency = integer_value(value);
        // A failed read is excused when the value is null, which then leaves recency_at empty.
        if (!value.is_null() && !recency)
            return false;
        summary.recency_at = recency;
    } else if (key == "threadSource") {
        summary.thread_source = value.is_null() ? std::nullopt : std::optional<json::Value>(std::move(value));
    } else {
        // Unrecognised members are kept in arrival order, and serialize writes them after the
        // known ones.
        summary.extra.push_back(key, std::move(value));
    }
    return true;
}

// Moves the item out of the element instead of copying it; nullopt when turnId is not a string or
// the item is absent.
std::optional<PersistedItemEntry> decode_item_entry(json::Value value)
{
    const std::string* turn_id = string_member(value, "turnId");
    auto item = detail::take_member(value, "item");
    if (!turn_id || !item)
        return std::nullopt;
    return PersistedItemEntry { *turn_id, std::move(*item) };
}

std::optional<PersistedTurn> decode_turn(json::Value value)
{
    json::Object* object = value.as_object();
    if (!object)
        return std::nullopt;
    PersistedTurn turn;
    // Flags are needed because an empty field does not prove a missing member: "items": [] is a
    // valid turn, while a turn with no "items" is refused.
    bool has_id = false, has_items = false, has_status = false;
    for (json::Member& member : *object) {
        if (member.key == "id" || member.key == "status") {
            if (!member.value.as_string())
                return std::nullopt;
            (member.key == "id" ? turn.id : turn.status) = *member.value.as_string();
            (member.key == "id" ? has_id : has_status) = true;
        } else if (member.key == "items") {
            json::Array* items = member.value.as_array();
            if (!items)
                return std::nullopt;
            turn.items = std::move(*items);
            has_items = true;
        } else if (member.key == "itemsView") {
            // Null is accepted and leaves items_view as constructed.
            if (!member.value.is_null() && !member.value.as_string())
                return std::nullopt;
            if (member.value.as_string())
                turn.items_view = *member.value.as_string();
        } else {
            // startedAt, completedAt and durationMs land here, and PersistedTurnTiming::from_turn
            // looks them up in extra. Giving one of them its own branch above would hide it from
            // that method.
            turn.extra.push_back(member.key, std::move(member.value));
        }
    }
    if (!has_id || !has_items || !has_status)
        return std::nullopt;
    return turn;
}

// Steps 1 to 7 of every page parser: raw checks, strip, sanitise, decode, size and cursors.
template <typename Record, typename RawCheck, typename Decode>
Result<Page<Record>> parse_page(
    json::Value result, std::string_view method, RawCheck raw_check, Decode decode)
{
    ORVILAN_TRY(detail::require_data_array(result, method));
    // This must run before sanitising: validate_exact_identifier refuses an id that the sanitiser
    // would change, and on already sanitised text that change could no longer be seen. The
    // dereferences rely on require_data_array having passed.
    for (const json::Value& element : *result.find("data")->as_array())
        ORVILAN_TRY(raw_check(element));
    detail::strip_and_sanitize_page(result);
    Page<Record> page;
    if (!detail::decode_optional_text(result, "nextCursor", page.next_cursor)
        || !detail::decode_optional_text(result, "backwardsCursor", page.backwards_cursor))
        return Error(schema_mismatch(method));
    auto elements = detail::take_data(result);
    if (!elements)
        return Error(schema_mismatch(method));
    page.data.reserve(elements->size());
    // Each element is moved into the decoder, so it must not be read again afterwards.
    for (json::Value& element : *elements) {
        auto record = decode(std::move(element));
        if (!record)
            return Error(schema_mismatch(method));
        page.data.push_back(std::move(*record));
    }
    // A page of exactly PAGE_LIMIT records passes; one more fails the page as a whole instead of
    // being cut off.
    ORVILAN_TRY(validate_page_size(page.data.size(), method));
    ORVILAN_TRY(validate_optional_cursor(page.next_cursor, method));
    ORVILAN_TRY(validate_optional_cursor(page.backwards_cursor, method));
    return page;
}

Result<void> check_raw_item_entry(const json::Value& element, std::string_view method)
{
    if (!element.as_object())
        return Error(schema_mismatch(method));
    ORVILAN_TRY(validate_exact_identifier(string_member(element, "turnId"), method, "turnId"));
    // A missing item reaches validate_raw_item as a null pointer, so its absence is judged there
    // and not here.
    return validate_raw_item(element.find("item"), method);
}

Result<void> check_raw_turn(const json::Value& element, std::string_view method)
{
    if (!element.as_object())
        return Error(schema_mismatch(method));
    ORVILAN_TRY(validate_exact_identifier(string_member(element, "id"), method, "turnId"));
    const json::Value* items = element.find("items");
    // Only the presence of status is tested here; decode_turn later requires it to be a string.
    // items must be an array already, because the loop below walks it.
    if (!element.find("status") || !items || !items->as_array())
        return Error(schema_mismatch(method));
    for (const json::Value& item : *items->as_array())
        ORVILAN_TRY(validate_raw_item(&item, method));
    return {};
}

// Reads whole seconds from extra and gives milliseconds, so 1700 becomes 1700000. A missing or
// non-integer member gives nullopt.
std::optional<uint64_t> seconds_to_ms(const json::Object& extra, std::string_view key)
{
    const json::Value* value = extra.find(key);
    auto seconds = value && value->kind() == json::Kind::Integer ? value->as_u64() : std::nullopt;
    // Tested before multiplying, since unsigned overflow would wrap to a small, plausible time.
    // 18446744073709551 seconds still fits; one more gives nullopt.
    if (!seconds || *seconds > UINT64_MAX / 1000)
        return std::nullopt;
    return *seconds * 1000;
}

} // namespace

namespace detail {

Result<void> require_data_array(const json::Value& result, std::string_view method)
{
    const json::Value* data = result.find("data");
    if (!data || !data->as_array())
        return Error(schema_mismatch(method));
    return {};
}

void strip_and_sanitize_page(json::Value& result)
{
    // Raw reasoning is removed first, so the sanitiser does not process text that is about to be
    // dropped. CURSOR_KEYS names the strings to preserve, because a cursor has to go back to the
    // server as it came; validate_optional_cursor bounds its length instead.
    strip_raw_reasoning(result);
    result = diagnostics::sanitize_value_preserving_string_keys(
        std::move(result), PROTOCOL_TEXT_LIMIT, CURSOR_KEYS);
}

// The return value reports the type, not presence: missing and null both clear out and return
// true. Any other non-string returns false and leaves out untouched.
bool decode_optional_text(const json::Value& object, std::string_view key, std::optional<std::string>& out)
{
    const json::Value* value = object.find(key);
    if (!value || value->is_null()) {
        out.reset();
        return true;
    }
    if (!value->as_string())
        return false;
    out = *value->as_string();
    return true;
}

// Moves the elements out, so the page no longer holds them after this call.
std::optional<std::vector<json::Value>> take_data(json::Value& page)
{
    auto data = take_member(page, "data");
    if (!data || !data->as_array())
        return std::nullopt;
    return std::move(*data->as_array());
}

} // namespace detail

std::optional<PersistedThreadSummary> PersistedThreadSummary::decode(json::Value value)
{
    json::Object* object = value.as_object();
    if (!object)
        return std::nullopt;
    PersistedThreadSummary summary;
    bool has_id = false;
    for (json::Member& member : *object) {
        if (!read_summary_member(summary, member, has_id))
            return std::nullopt;
    }
    // The id is the one member a summary cannot do without; an object with nothing else still
    // decodes.
    if (!has_id)
        return std::nullopt;
    return summary;
}

// Empty optionals are written as null, which decode reads back as empty, so the named members are
// present in every result. Compare PersistedTurnTiming::serialize, which leaves empty ones out.
json::Value PersistedThreadSummary::serialize() const
{
    json::Object object;
    object.push_back("id", id);
    object.push_back("name", name ? json::Value(*name) : json::Value());
    object.push_back("preview", preview);
    object.push_back("cwd", cwd);
    object.push_back("status", status);
    object.push_back("updatedAt", updated_at);
    object.push_back("recencyAt", recency_at ? json::Value(*recency_at) : json::Value());
    object.push_back("source", source);
    object.push_back("threadSource", thread_source.value_or(json::Value()));
    for (const json::Member& member : extra)
        object.push_back(member.key, member.value);
    return object;
}

std::string PersistedThreadSummary::serialize_compact() const
{
    // A failed write comes back as an empty string, not as an error, so a caller cannot learn the
    // cause.
    auto text = json::write(serialize(), json::Layout::Compact);
    return text ? std::move(*text) : std::string(); // every text in a parsed summary is valid UTF-8
}

json::Value PersistedItemEntry::serialize() const
{
    json::Object object { { "turnId", turn_id } };
    object.push_back("item", item);
    return object;
}

// A time that is missing, not an integer or too large becomes an empty optional; it does not fail
// the turn. Only startedAt and completedAt are scaled, as durationMs is already in milliseconds.
PersistedTurnTiming PersistedTurnTiming::from_turn(const PersistedTurn& turn)
{
    const json::Value* duration = turn.extra.find("durationMs");
    auto duration_ms
        = duration && duration->kind() == json::Kind::Integer ? duration->as_u64() : std::nullopt;
    return PersistedTurnTiming { turn.id, turn.status, seconds_to_ms(turn.extra, "startedAt"),
        seconds_to_ms(turn.extra, "completedAt"), duration_ms };
}

json::Value PersistedTurnTiming::serialize() const
{
    json::Object object { { "turnId", turn_id }, { "status", status } };
    if (started_at_ms)
        object.push_back("startedAtMs", *started_at_ms);
    if (completed_at_ms)
        object.push_back("completedAtMs", *completed_at_ms);
    if (duration_ms)
        object.push_back("durationMs", *duration_ms);
    return object;
}

Result<ThreadListPage> parse_thread_list_page(json::Value result)
{
    constexpr std::string_view METHOD = "thread/list";
    auto page = ORVILAN_TRY(parse_page<PersistedThreadSummary>(
        std::move(result), METHOD,
        [&](const json::Value& element) {
            return validate_exact_identifier(string_member(element, "id"), METHOD, "threadId");
        },
        [](json::Value element) { return PersistedThreadSummary::decode(std::move(element)); }));
    // Drops the unrecognised members that decode collected, so summaries from this call serialise
    // with the named members only.
    for (PersistedThreadSummary& summary : page.data)
        summary.extra = json::Object();
    return page;
}

Result<ThreadItemsPage> parse_thread_items_page(json::Value result)
{
    constexpr std::string_view METHOD = "thread/items/list";
    auto page = ORVILAN_TRY(parse_page<PersistedItemEntry>(
        std::move(result), METHOD,
        [&](const json::Value& element) { return check_raw_item_entry(element, METHOD); },
        decode_item_entry));
    // The raw checks ran on the text as received; this pass tests the decoded values that the
    // caller will actually get.
    for (const PersistedItemEntry& entry : page.data) {
        if (unicode::is_blank(entry.turn_id))
            return Error("thread/items/list returned an item without a turn id");
        ORVILAN_TRY(validate_persisted_item(entry.item, METHOD));
    }
    return page;
}

Result<ThreadTurnsPage> parse_thread_turns_page(json::Value result)
{
    constexpr std::string_view METHOD = "thread/turns/list";
    auto page = ORVILAN_TRY(parse_page<PersistedTurn>(
        std::move(result), METHOD,
        [&](const json::Value& element) { return check_raw_turn(element, METHOD); }, decode_turn));
    // Counts across turns: 300 and 200 items make 500 and pass, and one further item in a later
    // turn makes 501 and fails the page.
    size_t total = 0;
    for (const PersistedTurn& turn : page.data) {
        if (unicode::is_blank(turn.id))
            return Error("thread/turns/list returned a turn without an id");
        for (const json::Value& item : turn.items)
            ORVILAN_TRY(validate_persisted_item(item, METHOD));
        total += turn.items.size();
        if (total > TURN_ITEMS_LIMIT)
            return Error("thread/turns/list returned more than " + std::to_string(TURN_ITEMS_LIMIT)
                + " bounded items");
    }
    return page;
}

Result<void> validate_page_size(size_t count, std::string_view method)
{
    if (count <= detail::PAGE_LIMIT)
        return {};
    return Error(method_text(method) + " returned " + std::to_string(count) + " rows; the bounded maximum is "
        + std::to_string(detail::PAGE_LIMIT));
}

Result<void> validate_optional_cursor(const std::optional<std::string>& cursor, std::string_view method)
{
    // No cursor is valid. One that is present must hold more than blanks and fit in
    // IDENTIFIER_LIMIT bytes, the limit itself included.
    if (!cursor || (!unicode::is_blank(*cursor) && cursor->size() <= detail::IDENTIFIER_LIMIT))
        return {};
    return Error(method_text(method) + " returned an empty pagination cursor");
}

Result<void> validate_persisted_item(const json::Value& item, std::string_view method)
{
    if (!item.as_object())
        return Error(method_text(method) + " returned a non-object item");
    // id is tested before type, and the error names the first label that fails. Unlike
    // validate_raw_item, this asks only for non-blank strings, not exact identifiers.
    for (std::string_view label : { std::string_view("id"), std::string_view("type") }) {
        const std::string* text = string_member(item, label);
        if (!text || unicode::is_blank(*text))
            return Error(method_text(method) + " returned an item without a valid " + std::string(label));
    }
    return {};
}

} // namespace codex::protocol
