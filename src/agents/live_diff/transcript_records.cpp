/*
 * Turns single JSON lines of a transcript into typed records whose strings and lists live in the
 * caller's arena. Each line decoder lists the keys it wants in a json::Fields, and small callbacks
 * bound to the record's members write the values as the parser reaches them; an error in one of
 * them fails the whole line. Parts whose shape is settled later are kept as Json trees, made by
 * json_in and turned back by to_value. Patches are decoded in a second step from such a tree, not
 * from the line. The source texts of an edit are the exception: they are read without an arena,
 * into strings of their own.
 */
#include "agents/live_diff/transcript_records.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "platform/json/lines.hpp"

namespace live_diff::transcript {

namespace json = platform::json;

namespace {

// 4194304 bytes. A line of exactly this size still goes to the thread's kept parser; one byte more
// gets its own.
constexpr size_t MAX_REUSED_LINE_BYTES = 4 * 1024 * 1024;

// Nesting is counted from the line's own object; values under unlisted keys are passed over by their
// brackets, so neither their depth nor their content can fail a line.
const json::ReadOptions LINE_OPTIONS {
    .max_depth = 127,
    .duplicates = json::Duplicates::KeepLast,
    .unread = json::Unread::Skipped,
};

// Targets that copy what they read into the arena: the reader's own strings last only as long as its
// callback.
auto text_in(std::string_view& out, Arena& arena)
{
    // The callback holds references to the target and the arena, so both must still exist when the
    // object is read.
    return [&out, &arena](json::Reader reader) -> Result<void> {
        out = arena.copy(ORVILAN_TRY(reader.string_view()));
        return {};
    };
}

// Differs from text_in in accepting null, which clears the target and so reads the same as an
// absent key.
auto maybe_text_in(MaybeText& out, Arena& arena)
{
    return [&out, &arena](json::Reader reader) -> Result<void> {
        if (ORVILAN_TRY(reader.take_null())) {
            out.reset();
            return {};
        }
        out = arena.copy(ORVILAN_TRY(reader.string_view()));
        return {};
    };
}

// A value kept whole; null counts as absent.
auto kept_in(std::optional<Json>& out, Arena& arena)
{
    return [&out, &arena](json::Reader reader) -> Result<void> {
        if (ORVILAN_TRY(reader.take_null())) {
            out.reset();
            return {};
        }
        // The value is first built by the parser's own types and then copied into the arena; the
        // first tree is gone when the callback returns.
        const json::Value value = ORVILAN_TRY(reader.value());
        out = json_in(value, arena);
        return {};
    };
}

// A time is read where it stands in the line, without a string of its own.
Result<void> read_time(json::Reader reader, std::optional<int64_t>& out)
{
    if (ORVILAN_TRY(reader.take_null())) {
        out.reset();
        return {};
    }
    out = parse_timestamp_ms(ORVILAN_TRY(reader.string_view()));
    return {};
}

// Adds the shared keys to whatever the record has already listed and returns the same Fields for
// the call to object. All four are optional, so a line without them still decodes.
json::Fields& envelope_fields(json::Fields& fields, Envelope& envelope, Arena& arena)
{
    return fields.optional("isSidechain", envelope.is_sidechain)
        .optional("timestamp", [&envelope](json::Reader value) { return read_time(value, envelope.time_ms); })
        .optional("cwd", maybe_text_in(envelope.cwd, arena))
        .optional("gitBranch", maybe_text_in(envelope.git_branch, arena));
}

// A nested record that may be null (or absent, when its key is optional).
template <typename T, typename Read>
Result<void> read_nullable(json::Reader reader, std::optional<T>& out, Read read)
{
    if (ORVILAN_TRY(reader.take_null())) {
        out.reset();
        return {};
    }
    // Read into a fresh local and assigned only on success, so a failure leaves `out` as it was
    // and nothing of an earlier value is mixed in.
    T value {};
    ORVILAN_TRY(read(reader, value));
    out = value;
    return {};
}

// The number of elements is known only at the end, so they gather in a vector and then move to an
// arena array of the exact size. Each element starts from a default T, so keys missing from one
// never show values of the element before it.
template <typename T, typename Read>
Result<void> read_list(json::Reader reader, List<T>& out, Arena& arena, Read read)
{
    std::vector<T> read_so_far;
    ORVILAN_TRY(reader.elements([&read_so_far, &read](json::Reader element) -> Result<void> {
        T value {};
        ORVILAN_TRY(read(element, value));
        read_so_far.push_back(value);
        return {};
    }));
    const std::span<T> kept = arena.array<T>(read_so_far.size());
    std::copy(read_so_far.begin(), read_so_far.end(), kept.begin());
    out = List<T>(std::span<const T>(kept));
    return {};
}

// Cuts the text to MAX_THOUGHT_CHARS before copying, so the arena never holds the rest of a long
// one. The limit counts characters, and char_prefix_bytes turns it into the byte length that
// substr needs.
Result<void> read_capped_text(json::Reader reader, MaybeText& out, Arena& arena)
{
    if (ORVILAN_TRY(reader.take_null())) {
        out.reset();
        return {};
    }
    const std::string_view text = ORVILAN_TRY(reader.string_view());
    out = arena.copy(text.substr(0, char_prefix_bytes(text, MAX_THOUGHT_CHARS)));
    return {};
}

// A value of the wrong type under a listed key counts as absent, but its nesting still counts.
Result<void> pass_over(json::Reader reader)
{
    // Reading the value is what puts it under the depth limit, since LINE_OPTIONS lets unread
    // values be skipped by their brackets. The result is dropped; a scalar has no nesting and
    // needs no read.
    const json::Kind kind = reader.kind();
    if (kind == json::Kind::Array || kind == json::Kind::Object)
        ORVILAN_TRY(reader.value());
    return {};
}

// A value of another type leaves the target untouched, so {"command":5} decodes without error and
// with no command.
Result<void> read_lenient_text(json::Reader reader, std::optional<LenientText>& out, Arena& arena)
{
    if (reader.kind() != json::Kind::String)
        return pass_over(reader);
    const std::string_view text = ORVILAN_TRY(reader.string_view());
    // Whole: its hash is made from it when asked.
    out = LenientText::of(arena.copy(text));
    return {};
}

// Accepts true and the exact string "true"; "True", 1 and null all give false. Unlike the lenient
// text, a wrong type here overwrites the target.
Result<void> read_lenient_flag(json::Reader reader, bool& out)
{
    switch (reader.kind()) {
    case json::Kind::Bool:
        out = ORVILAN_TRY(reader.boolean());
        return {};
    case json::Kind::String:
        out = ORVILAN_TRY(reader.string_view()) == "true";
        return {};
    default:
        out = false;
        return pass_over(reader);
    }
}

// Texts and flags are read leniently, while the last four keys are kept whole whatever their type,
// for the plan code to interpret through plan_fields.
Result<void> read_tool_input_object(json::Reader reader, RawToolInput& input, Arena& arena)
{
    auto text = [&arena](std::optional<LenientText>& target) {
        // `target` is a reference, so the returned callback refers to the member of `input` itself
        // and stays usable after this helper returns. Taking the parameter by value would leave it
        // dangling.
        return [&target, &arena](json::Reader value) { return read_lenient_text(value, target, arena); };
    };
    auto flag = [](bool& target) {
        return [&target](json::Reader value) { return read_lenient_flag(value, target); };
    };
    return reader.object(json::Fields()
                             .optional("command", text(input.command))
                             .optional("description", text(input.description))
                             .optional("run_in_background", flag(input.run_in_background))
                             .optional("file_path", text(input.file_path))
                             .optional("pattern", text(input.pattern))
                             .optional("url", text(input.url))
                             .optional("query", text(input.query))
                             .optional("title", text(input.title))
                             .optional("recap", text(input.recap))
                             .optional("ask", text(input.ask))
                             .optional("scope", text(input.scope))
                             .optional("planFilePath", text(input.plan_file_path))
                             .optional("advance", flag(input.advance))
                             .optional("blocked", flag(input.blocked))
                             .optional("items", kept_in(input.items, arena))
                             .optional("todos", kept_in(input.todos, arena))
                             .optional("done", kept_in(input.done, arena))
                             .optional("start", kept_in(input.start, arena)));
}

// One block type serves all kinds of content: keys that a block lacks leave their members at the
// defaults, and `type` tells the reader of the record which ones to expect.
Result<void> read_block(json::Reader reader, RawBlock& block, Arena& arena)
{
    return reader.object(json::Fields()
                             .optional("type", text_in(block.type, arena))
                             .optional("name", maybe_text_in(block.name, arena))
                             .optional("id", maybe_text_in(block.id, arena))
                             .optional("thinking",
                                 [&block, &arena](json::Reader value) {
                                     // Only this text is capped; the name and the ids are copied
                                     // in full.
                                     return read_capped_text(value, block.thinking, arena);
                                 })
                             .optional("input", [&block, &arena](json::Reader value) -> Result<void> {
                                 // An input of an unexpected type does not fail the block here:
                                 // decode_tool_input answers it with an empty input.
                                 block.input = ORVILAN_TRY(decode_tool_input(value, arena));
                                 return {};
                             }));
}

Result<void> read_output_details(json::Reader reader, RawOutputDetails& details)
{
    return reader.object(json::Fields().optional("thinking_tokens", details.thinking_tokens));
}

Result<void> read_usage(json::Reader reader, RawUsage& usage)
{
    return reader.object(json::Fields()
                             .optional("input_tokens", usage.input_tokens)
                             .optional("cache_creation_input_tokens", usage.cache_creation_input_tokens)
                             .optional("cache_read_input_tokens", usage.cache_read_input_tokens)
                             .optional("output_tokens", usage.output_tokens)
                             .optional("output_tokens_details", [&usage](json::Reader value) {
                                 // Null details count as absent, so a line that writes null for
                                 // them still gives its other token counts.
                                 return read_nullable(
                                     value, usage.output_tokens_details, read_output_details);
                             }));
}

Result<void> read_assistant_message(json::Reader reader, RawAssistantMessage& message, Arena& arena)
{
    // The content callback holds this lambda by reference, which is sound because the object is
    // read to its end before this function returns.
    auto block = [&arena](json::Reader value, RawBlock& out) { return read_block(value, out, arena); };
    return reader.object(
        json::Fields()
            .optional("id", maybe_text_in(message.id, arena))
            .optional("model", maybe_text_in(message.model, arena))
            .optional("content",
                [&message, &arena, &block](
                    json::Reader value) { return read_list(value, message.content, arena, block); })
            .optional("usage",
                [&message](json::Reader value) { return read_nullable(value, message.usage, read_usage); })
            .optional("stop_reason", maybe_text_in(message.stop_reason, arena)));
}

// The structured result of a tool call, as far as an edit's patch reads it: the file's text before the
// edit and the strings around it, most of an edit line, are passed over instead of copied.
Result<void> read_tool_use_result(json::Reader reader, std::optional<Json>& out, Arena& arena)
{
    // A result that is a string, a list or another plain value is kept whole; null counts as
    // absent.
    if (reader.kind() != json::Kind::Object)
        return kept_in(out, arena)(reader);
    // Holds the four members that decode_patch_result looks up. A key it is to read in addition
    // must be listed here too, or it will never find it.
    json::Object members;
    auto keep = [&members](std::string_view key, json::Reader value) -> Result<void> {
        // Returning without touching `value` leaves it unread, and LINE_OPTIONS lets the parser
        // skip it. This is how a long file text costs no copy.
        if (key == "filePath" || key == "type" || key == "content" || key == "structuredPatch")
            members.insert(std::string(key), ORVILAN_TRY(value.value()));
        return {};
    };
    ORVILAN_TRY(reader.object(json::Fields().others(keep)));
    // An object with none of the four keys is stored as an empty object, not as absent, so callers
    // can still tell that there was a result.
    out = json_in(json::Value(std::move(members)), arena);
    return {};
}

// The content is kept as a tree whatever its type, so the choice between a plain string and a list
// of blocks is left to whoever uses the record.
Result<void> read_message(json::Reader reader, RawMessage& message, Arena& arena)
{
    return reader.object(json::Fields().optional("content", kept_in(message.content, arena)));
}

// For the two nested members only their presence matters: {"rateLimits":{}} sets the flag, null
// clears it, and what is inside is not read.
Result<void> read_api_error(json::Reader reader, RawApiError& error)
{
    auto presence = [](bool& target) {
        return [&target](json::Reader value) -> Result<void> {
            target = !ORVILAN_TRY(value.take_null());
            return {};
        };
    };
    return reader.object(json::Fields()
                             .optional("isNetworkDown", error.is_network_down)
                             .optional("rateLimits", presence(error.rate_limits))
                             .optional("connection", presence(error.connection)));
}

Result<void> read_compact_metadata(json::Reader reader, RawCompactMetadata& metadata, Arena& arena)
{
    return reader.object(json::Fields()
                             .optional("trigger", text_in(metadata.trigger, arena))
                             .optional("preTokens", metadata.pre_tokens));
}

// Takes just the call's id and the error flag; the block's content is not listed, so the output of
// a tool is passed over however long it is.
Result<void> read_tool_result_block(json::Reader reader, RawToolResultBlock& block, Arena& arena)
{
    return reader.object(json::Fields()
                             .optional("tool_use_id", maybe_text_in(block.tool_use_id, arena))
                             .optional("is_error", block.is_error));
}

// Here the content is needed as well and is kept whole, which is the difference from
// read_tool_result_block.
Result<void> read_launch_block(json::Reader reader, RawLaunchBlock& block, Arena& arena)
{
    return reader.object(json::Fields()
                             .optional("tool_use_id", maybe_text_in(block.tool_use_id, arena))
                             .optional("content", kept_in(block.content, arena)));
}

// Every key is optional, so the result object of a tool that launched nothing decodes to defaults
// instead of failing.
Result<void> read_launch_result(json::Reader reader, RawLaunchResult& result, Arena& arena)
{
    return reader.object(json::Fields()
                             .optional("backgroundTaskId", maybe_text_in(result.background_task_id, arena))
                             .optional("isAsync", result.is_async)
                             .optional("status", maybe_text_in(result.status, arena))
                             .optional("agentId", maybe_text_in(result.agent_id, arena))
                             .optional("description", maybe_text_in(result.description, arena))
                             .optional("outputFile", maybe_text_in(result.output_file, arena)));
}

Result<void> read_queued_attachment(json::Reader reader, RawQueuedAttachment& attachment, Arena& arena)
{
    return reader.object(json::Fields()
                             .optional("type", text_in(attachment.type, arena))
                             .optional("commandMode", maybe_text_in(attachment.command_mode, arena))
                             .optional("prompt", maybe_text_in(attachment.prompt, arena)));
}

Result<void> read_plan_attachment(json::Reader reader, RawPlanAttachment& attachment, Arena& arena)
{
    return reader.object(json::Fields()
                             .optional("type", text_in(attachment.type, arena))
                             .optional("planFilePath", maybe_text_in(attachment.plan_file_path, arena))
                             .optional("isSubAgent", attachment.is_sub_agent));
}

// `{"message":{"content":[…]}}`: the blocks of a required message.
template <typename T, typename Read> auto message_blocks(List<T>& blocks, Arena& arena, Read read)
{
    // `read` is captured by value because the callback outlives this function's parameter. The
    // inner lambda may refer to the copy, as it runs only while the message object is being read.
    // A message without content leaves the list as it was.
    return [&blocks, &arena, read](json::Reader message) {
        return message.object(json::Fields().optional("content",
            [&blocks, &arena, &read](json::Reader value) { return read_list(value, blocks, arena, read); }));
    };
}

// Patch results are decoded from a kept value, whose repeated keys already kept their last value.
Result<uint32_t> u32_member(const Json& object, std::string_view key)
{
    const Json* value = object.find(key);
    if (!value)
        return uint32_t(0);
    const std::optional<uint64_t> number = value->as_u64();
    if (!number || *number > UINT32_MAX)
        return Error("expected an integer from 0 to 4294967295 for " + std::string(key));
    return uint32_t(*number);
}

// The hunk's lines are views of the strings inside `value`, and only the array of views is new in
// the arena. The memory behind `value` must therefore last as long as the hunk.
Result<RawHunk> decode_hunk(const Json& value, Arena& arena)
{
    if (!value.as_object())
        return Error("expected an object for a hunk");
    RawHunk hunk;
    hunk.old_start = ORVILAN_TRY(u32_member(value, "oldStart"));
    hunk.new_start = ORVILAN_TRY(u32_member(value, "newStart"));
    // A hunk without this key keeps an empty list, whereas a value that is not an array, or an
    // element that is not a string, fails the whole hunk.
    if (const Json* lines = value.find("lines")) {
        const std::span<const Json>* elements = lines->as_array();
        if (!elements)
            return Error("expected an array for lines");
        const std::span<std::string_view> texts = arena.array<std::string_view>(elements->size());
        for (size_t index = 0; index < elements->size(); ++index) {
            const std::string_view* text = (*elements)[index].as_string();
            if (!text)
                return Error("expected a string for a line of a hunk");
            texts[index] = *text;
        }
        hunk.lines = List<std::string_view>(std::span<const std::string_view>(texts));
    }
    return hunk;
}

} // namespace

// Keeps the capped prefix together with the length of the uncut text. The bytes after the prefix
// must stay in place, because hash() goes over the whole text.
LenientText LenientText::of(std::string_view text)
{
    return { .text = text.substr(0, char_prefix_bytes(text, MAX_ARGUMENT_CHARS)),
        .whole_bytes = text.size() };
}

// Hashes the uncut text, so two long arguments that agree up to the cap can still be told apart.
// White space around it does not count: "ls" and " ls\n" hash alike.
uint64_t LenientText::hash() const
{
    return fnv1a64(trim_white_space(whole()));
}

// Each factory starts from a default Json and sets the kind with the one field that goes with it.
// Accessors check the kind first, so the remaining fields are not read.
Json Json::boolean(bool value)
{
    Json made;
    made.m_kind = Kind::Bool;
    made.m_bool = value;
    return made;
}

Json Json::integer(int64_t value)
{
    Json made;
    made.m_kind = Kind::Integer;
    made.m_signed = value;
    return made;
}

// Numbers that fit the signed range are stored as signed, so that each integer has one form and
// equality can compare the forms directly. 5 is stored as signed; 9223372036854775808, one above
// INT64_MAX, sets m_unsigned.
Json Json::integer(uint64_t value)
{
    Json made;
    made.m_kind = Kind::Integer;
    if (value <= uint64_t(INT64_MAX)) {
        made.m_signed = int64_t(value);
    } else {
        made.m_unsigned = true;
        made.m_u64 = value;
    }
    return made;
}

Json Json::fraction(double value)
{
    Json made;
    made.m_kind = Kind::Fraction;
    made.m_fraction = value;
    return made;
}

// Stores the view as given; the bytes must outlive the Json, which is why json_in copies them into
// the arena first.
Json Json::string(std::string_view text)
{
    Json made;
    made.m_kind = Kind::String;
    made.m_text = text;
    return made;
}

// The span is not copied either, so the elements must stay in place as long as this value or a
// copy of it is used.
Json Json::array(std::span<const Json> elements)
{
    Json made;
    made.m_kind = Kind::Array;
    made.m_elements = elements;
    return made;
}

Json Json::object(std::span<const JsonMember> members)
{
    Json made;
    made.m_kind = Kind::Object;
    made.m_members = members;
    return made;
}

std::optional<bool> Json::as_bool() const
{
    if (m_kind != Kind::Bool)
        return std::nullopt;
    return m_bool;
}

// An unsigned value is above INT64_MAX by construction and so has no signed form.
std::optional<int64_t> Json::as_i64() const
{
    if (m_kind != Kind::Integer || m_unsigned)
        return std::nullopt;
    return m_signed;
}

// Accepts integers too. Those beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
std::optional<double> Json::as_f64() const
{
    if (m_kind == Kind::Fraction)
        return m_fraction;
    if (m_kind != Kind::Integer)
        return std::nullopt;
    return m_unsigned ? double(m_u64) : double(m_signed);
}

// Gives each integer that is not negative, in whichever form it is stored; -1 gives none.
std::optional<uint64_t> Json::as_u64() const
{
    if (m_kind != Kind::Integer)
        return std::nullopt;
    if (m_unsigned)
        return m_u64;
    if (m_signed < 0)
        return std::nullopt;
    return uint64_t(m_signed);
}

// Searches in order and returns the first match, or null when this is not an object, so callers
// need no check of the kind. The pointer leads into the member array and lasts as long as that
// does.
const Json* Json::find(std::string_view key) const
{
    if (m_kind != Kind::Object)
        return nullptr;
    for (const JsonMember& member : m_members) {
        if (member.key == key)
            return &member.value;
    }
    return nullptr;
}

// Kinds must agree first, so the integer 5 and the fraction 5.0 are unequal.
bool Json::operator==(const Json& other) const
{
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::Null:
        return true;
    case Kind::Bool:
        return m_bool == other.m_bool;
    case Kind::Integer:
        // The forms are compared before the numbers. This is enough because the factories never
        // store one number in both forms.
        return m_unsigned == other.m_unsigned
            && (m_unsigned ? m_u64 == other.m_u64 : m_signed == other.m_signed);
    case Kind::Fraction:
        return m_fraction == other.m_fraction;
    case Kind::String:
        return m_text == other.m_text;
    case Kind::Array:
        // The form of std::equal with both ends also compares the lengths, so a list does not
        // equal a longer one that begins with it.
        return std::equal(
            m_elements.begin(), m_elements.end(), other.m_elements.begin(), other.m_elements.end());
    case Kind::Object:
        // Members are compared in their order: {"a":1,"b":2} and {"b":2,"a":1} are unequal.
        return std::equal(m_members.begin(), m_members.end(), other.m_members.begin(), other.m_members.end());
    }
    return false;
}

// Copies the tree deeply, keys and strings included, so nothing in the result refers to `value`.
// It calls itself once per level of nesting; for values read under LINE_OPTIONS the depth limit
// bounds that.
Json json_in(const json::Value& value, Arena& arena)
{
    switch (value.kind()) {
    case json::Kind::Null:
        return Json();
    case json::Kind::Bool:
        return Json::boolean(*value.as_bool());
    case json::Kind::Integer:
        // The signed form is tried first. An integer that has none is above INT64_MAX, so as_u64
        // can be dereferenced below without a check.
        if (const std::optional<int64_t> number = value.as_i64())
            return Json::integer(*number);
        return Json::integer(*value.as_u64());
    case json::Kind::Fraction:
        return Json::fraction(*value.as_f64());
    case json::Kind::String:
        return Json::string(arena.copy(*value.as_string()));
    case json::Kind::Array: {
        const json::Array& elements = *value.as_array();
        // The array is taken at full size before the elements are converted; their own strings and
        // lists go into the same arena as the loop runs.
        const std::span<Json> kept = arena.array<Json>(elements.size());
        for (size_t index = 0; index < elements.size(); ++index)
            kept[index] = json_in(elements[index], arena);
        return Json::array(kept);
    }
    case json::Kind::Object: {
        const json::Object& members = *value.as_object();
        const std::span<JsonMember> kept = arena.array<JsonMember>(members.size());
        size_t index = 0;
        for (const json::Member& member : members)
            kept[index++] = JsonMember { arena.copy(member.key), json_in(member.value, arena) };
        return Json::object(kept);
    }
    }
    return Json();
}

// The way back from an arena tree to the parser's own type, level by level and with the members in
// the same order.
json::Value to_value(const Json& value)
{
    switch (value.kind()) {
    case json::Kind::Null:
        return json::Value();
    case json::Kind::Bool:
        return json::Value(*value.as_bool());
    case json::Kind::Integer:
        // Tried as unsigned first, which covers zero and up; -3 has no such form and takes the
        // signed branch. An integer always has one of the two, so the fallback 0 only satisfies
        // the type.
        if (const std::optional<uint64_t> number = value.as_u64())
            return json::Value(*number);
        return json::Value(value.as_i64().value_or(0));
    case json::Kind::Fraction:
        return json::Value(value.as_f64().value_or(0));
    case json::Kind::String:
        return json::Value(*value.as_string());
    case json::Kind::Array: {
        json::Array elements;
        for (const Json& element : *value.as_array())
            elements.push_back(to_value(element));
        return json::Value(std::move(elements));
    }
    case json::Kind::Object: {
        json::Object members;
        for (const JsonMember& member : *value.as_object())
            members.push_back(std::string(member.key), to_value(member.value));
        return json::Value(std::move(members));
    }
    }
    return json::Value();
}

// The result holds views and pointers into this input, so it must not be used after the input is
// gone or changed. The texts are the capped ones, not the whole arguments.
plan_records::PlanFields RawToolInput::plan_fields() const
{
    auto text = [](const std::optional<LenientText>& value) -> std::optional<std::string_view> {
        if (!value)
            return std::nullopt;
        return value->text;
    };
    // Takes the optional by reference because it returns the address of the value inside; a copy
    // would be gone on return.
    auto json_value = [](const std::optional<Json>& value) { return value ? &*value : nullptr; };
    return plan_records::PlanFields {
        .command = text(command),
        .description = text(description),
        .file_path = text(file_path),
        .pattern = text(pattern),
        .url = text(url),
        .query = text(query),
        .title = text(title),
        .recap = text(recap),
        .ask = text(ask),
        .scope = text(scope),
        .planFilePath = text(plan_file_path),
        .items = json_value(items),
        .todos = json_value(todos),
        .done = json_value(done),
        .start = json_value(start),
        .advance = advance,
        .blocked = blocked,
    };
}

// The callback comes as a plain function and an opaque pointer that is handed back to it as its
// first argument. Both are used only during this call, so the pointer may lead to something on the
// caller's stack.
Result<void> detail::read_line_with(std::string_view line, LineVisit call, void* visit)
{
    // Trimmed first, so the size limit below is measured without the surrounding white space.
    const std::string_view text = trim_white_space(line);
    auto visit_root = [call, visit](json::Reader root) { return call(visit, root); };
    // A rare huge line gets a parser of its own, so that the one kept for the thread does not hold on to its
    // size.
    if (text.size() > MAX_REUSED_LINE_BYTES)
        return json::read(text, visit_root, LINE_OPTIONS);
    // One parser per thread, reused from line to line; the text is one document whatever line feeds it holds.
    thread_local json::LineReader lines(LINE_OPTIONS);
    return lines.read_one(text, visit_root);
}

namespace {

// A record of one line: the fields `declare` lists, plus the envelope every record carries.
template <class Record, class Declare>
Result<Record> decode_enveloped(std::string_view line, Arena& arena, Declare declare)
{
    // The callbacks write straight into this object, so it has to exist before the read starts. On
    // failure the half-filled record is dropped and only the error is returned.
    Record record;
    ORVILAN_TRY(read_line(line, [&record, &arena, &declare](json::Reader root) {
        json::Fields fields;
        // The record lists its own keys first and the envelope's follow in the same Fields, so the
        // line is walked once for both.
        declare(fields, record);
        return root.object(envelope_fields(fields, record.envelope, arena));
    }));
    return record;
}

} // namespace

// Never fails merely because the input is not an object: such an input gives a RawToolInput with
// nothing set.
Result<RawToolInput> decode_tool_input(json::Reader input, Arena& arena)
{
    RawToolInput decoded;
    switch (input.kind()) {
    case json::Kind::Object:
        ORVILAN_TRY(read_tool_input_object(input, decoded, arena));
        break;
    case json::Kind::Array:
        // Parsed and dropped, so that its nesting counts against the depth limit as it does in
        // pass_over.
        ORVILAN_TRY(input.value());
        break;
    default:
        break;
    }
    return decoded;
}

// All keys are optional here, so a line of a kind that has none of them still decodes, and the
// caller goes by `type`.
Result<RawRecord> decode_record(std::string_view line, Arena& arena)
{
    return decode_enveloped<RawRecord>(line, arena, [&arena](json::Fields& fields, RawRecord& record) {
        fields.optional("type", text_in(record.type, arena))
            .optional("isMeta", record.is_meta)
            .optional("isCompactSummary", record.is_compact_summary)
            .optional("message",
                [&record, &arena](json::Reader value) {
                    return read_nullable(
                        value, record.message, [&arena](json::Reader message, RawMessage& out) {
                            // read_nullable calls its reader with two arguments; this lambda
                            // supplies the arena as the third.
                            return read_message(message, out, arena);
                        });
                })
            .optional("toolUseResult",
                [&record, &arena](json::Reader value) {
                    // Keeps what decode_patch_result needs, to be decoded later and only if the
                    // caller asks for the patch.
                    return read_tool_use_result(value, record.tool_use_result, arena);
                })
            .optional("customTitle", maybe_text_in(record.custom_title, arena));
    });
}

Result<RawAssistantRecord> decode_assistant_record(std::string_view line, Arena& arena)
{
    return decode_enveloped<RawAssistantRecord>(
        line, arena, [&arena](json::Fields& fields, RawAssistantRecord& record) {
            // Listed with field, not optional: a line without a message is an error here, whereas
            // decode_record accepts it.
            fields.field("message", [&record, &arena](json::Reader value) {
                return read_assistant_message(value, record.message, arena);
            });
        });
}

// One record covers both retries after an error and compactions. Neither group is required, so the
// caller tells them apart by the subtype and by which members are set.
Result<RawSystemRecord> decode_system_record(std::string_view line, Arena& arena)
{
    return decode_enveloped<RawSystemRecord>(
        line, arena, [&arena](json::Fields& fields, RawSystemRecord& record) {
            fields.optional("subtype", text_in(record.subtype, arena))
                .optional("retryAttempt", record.retry_attempt)
                .optional("maxRetries", record.max_retries)
                .optional("error",
                    [&record](
                        json::Reader value) { return read_nullable(value, record.error, read_api_error); })
                .optional("compactMetadata", [&record, &arena](json::Reader value) {
                    return read_nullable(value, record.compact_metadata,
                        [&arena](json::Reader metadata, RawCompactMetadata& out) {
                            return read_compact_metadata(metadata, out, arena);
                        });
                });
        });
}

Result<RawToolResultRecord> decode_tool_result_record(std::string_view line, Arena& arena)
{
    return decode_enveloped<RawToolResultRecord>(
        line, arena, [&arena](json::Fields& fields, RawToolResultRecord& record) {
            // The message is required, but its content is not: a message without it gives an empty
            // list.
            fields.field("message",
                message_blocks(
                    record.content, arena, [&arena](json::Reader value, RawToolResultBlock& block) {
                        return read_tool_result_block(value, block, arena);
                    }));
        });
}

// Needs both the message and the tool result; a line that lacks either one is an error, so success
// means that both were read.
Result<RawLaunchRecord> decode_launch_record(std::string_view line, Arena& arena)
{
    return decode_enveloped<RawLaunchRecord>(
        line, arena, [&arena](json::Fields& fields, RawLaunchRecord& record) {
            fields
                .field("message",
                    message_blocks(record.content, arena,
                        [&arena](json::Reader value, RawLaunchBlock& block) {
                            return read_launch_block(value, block, arena);
                        }))
                .field("toolUseResult", [&record, &arena](json::Reader value) {
                    return read_launch_result(value, record.tool_use_result, arena);
                });
        });
}

// Text can stand in the record's own `content` or in the attachment's `prompt`. Both are read, and
// the choice is left to the caller.
Result<RawQueuedRecord> decode_queued_record(std::string_view line, Arena& arena)
{
    return decode_enveloped<RawQueuedRecord>(
        line, arena, [&arena](json::Fields& fields, RawQueuedRecord& record) {
            fields.optional("type", text_in(record.type, arena))
                .optional("operation", maybe_text_in(record.operation, arena))
                .optional("content", maybe_text_in(record.content, arena))
                .optional("attachment", [&record, &arena](json::Reader value) {
                    // A null attachment is treated like a missing one.
                    return read_nullable(value, record.attachment,
                        [&arena](json::Reader attachment, RawQueuedAttachment& out) {
                            return read_queued_attachment(attachment, out, arena);
                        });
                });
        });
}

// Reads no shared envelope: the timestamp stays as the text written in the line instead of being
// parsed to milliseconds, and the working directory and branch are passed over.
Result<RawResultRecord> decode_result_record(std::string_view line, Arena& arena)
{
    RawResultRecord record;
    auto block
        = [&arena](json::Reader value, RawLaunchBlock& out) { return read_launch_block(value, out, arena); };
    ORVILAN_TRY(read_line(line, [&](json::Reader root) {
        return root.object(json::Fields()
                               .optional("isSidechain", record.is_sidechain)
                               .optional("timestamp", maybe_text_in(record.timestamp, arena))
                               .field("message", message_blocks(record.content, arena, block)));
    }));
    return record;
}

// Like decode_result_record it keeps the timestamp as text. The attachment is required and has no
// null branch, unlike the one of a queued record.
Result<RawAttachmentRecord> decode_attachment_record(std::string_view line, Arena& arena)
{
    RawAttachmentRecord record;
    ORVILAN_TRY(read_line(line, [&](json::Reader root) {
        return root.object(json::Fields()
                               .optional("isSidechain", record.is_sidechain)
                               .optional("timestamp", maybe_text_in(record.timestamp, arena))
                               .field("attachment", [&record, &arena](json::Reader value) {
                                   return read_plan_attachment(value, record.attachment, arena);
                               }));
    }));
    return record;
}

// No key is required, so success alone does not mean that a link was found; the caller has to look
// at which members are set.
Result<RawPrLink> decode_pr_link(std::string_view line, Arena& arena)
{
    RawPrLink record;
    ORVILAN_TRY(read_line(line, [&](json::Reader root) {
        return root.object(json::Fields()
                               .optional("prNumber", record.pr_number)
                               .optional("prUrl", maybe_text_in(record.pr_url, arena))
                               .optional("timestamp", maybe_text_in(record.timestamp, arena)));
    }));
    return record;
}

// Works on a tree kept by decode_record. Strings are taken as views of that tree and the arena
// receives only the arrays, so the memory behind `value` must outlive the patch. Of the members,
// only filePath is required.
Result<RawPatchResult> decode_patch_result(const Json& value, Arena& arena)
{
    if (!value.as_object())
        return Error("expected an object for a patch result");
    RawPatchResult patch;
    const Json* path = value.find("filePath");
    if (!path || !path->as_string())
        return Error("expected a string for filePath");
    patch.file_path = *path->as_string();
    // A null or missing type leaves the default in place; any other value that is not a string
    // fails the patch.
    if (const Json* type = value.find("type"); type && !type->is_null()) {
        if (!type->as_string())
            return Error("expected a string for type");
        patch.type = *type->as_string();
    }
    // Taken with any type, since created_content checks for a string itself. The copy is shallow:
    // its text and elements are still those of `value`.
    if (const Json* content = value.find("content"); content && !content->is_null())
        patch.content = *content;
    // Without this key the list stays empty, and for a created file file_edit then builds its
    // lines from the content.
    if (const Json* hunks = value.find("structuredPatch")) {
        const std::span<const Json>* elements = hunks->as_array();
        if (!elements)
            return Error("expected an array for structuredPatch");
        const std::span<RawHunk> decoded = arena.array<RawHunk>(elements->size());
        // One hunk that does not decode fails the whole patch, so an edit is never shown with some
        // of its hunks missing.
        for (size_t index = 0; index < elements->size(); ++index)
            decoded[index] = ORVILAN_TRY(decode_hunk((*elements)[index], arena));
        patch.structured_patch = List<RawHunk>(std::span<const RawHunk>(decoded));
    }
    return patch;
}

// Reads the full texts that read_tool_use_result leaves out. There is no arena here: the result
// owns its strings, so `bytes` may be released afterwards.
Result<RawSourceResult> decode_source_record(std::string_view bytes)
{
    RawSourceResult result;
    auto read_result = [&result](json::Reader value) {
        return value.object(json::Fields()
                                .optional("originalFile", result.original_file)
                                .optional("content", result.content));
    };
    // Goes to json::read directly and so does not touch the parser kept for the thread. A line
    // without toolUseResult is an error.
    ORVILAN_TRY(json::read(
        bytes,
        [&read_result](
            json::Reader root) { return root.object(json::Fields().field("toolUseResult", read_result)); },
        LINE_OPTIONS));
    return result;
}

} // namespace live_diff::transcript
