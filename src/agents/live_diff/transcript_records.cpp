#include "agents/live_diff/transcript_records.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "platform/json/lines.hpp"

namespace live_diff::transcript {

namespace json = platform::json;

namespace {

constexpr size_t MAX_REUSED_LINE_BYTES = 4 * 1024 * 1024;

// Nesting is counted from the line's own object; values under unlisted keys are passed over by their
// brackets, so neither their depth nor their content can fail a line.
const json::ReadOptions LINE_OPTIONS {
    .max_depth = 127,
    .duplicates = json::Duplicates::KeepLast,
    .unread = json::Unread::Skipped,
};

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

json::Fields& envelope_fields(json::Fields& fields, Envelope& envelope)
{
    return fields.optional("isSidechain", envelope.is_sidechain)
        .optional("timestamp", [&envelope](json::Reader value) { return read_time(value, envelope.time_ms); })
        .optional("cwd", envelope.cwd)
        .optional("gitBranch", envelope.git_branch);
}

// A nested record that may be null (or absent, when its key is optional).
template <typename T, typename Read>
Result<void> read_nullable(json::Reader reader, std::optional<T>& out, Read read)
{
    if (ORVILAN_TRY(reader.take_null())) {
        out.reset();
        return {};
    }
    T value {};
    ORVILAN_TRY(read(reader, value));
    out = std::move(value);
    return {};
}

template <typename T, typename Read>
Result<void> read_list(json::Reader reader, std::vector<T>& out, Read read)
{
    out.clear();
    return reader.elements([&out, &read](json::Reader element) -> Result<void> {
        T value {};
        ORVILAN_TRY(read(element, value));
        out.push_back(std::move(value));
        return {};
    });
}

Result<void> read_capped_text(json::Reader reader, std::optional<std::string>& out)
{
    if (ORVILAN_TRY(reader.take_null())) {
        out.reset();
        return {};
    }
    const std::string_view text = ORVILAN_TRY(reader.string_view());
    out = std::string(text.substr(0, char_prefix_bytes(text, MAX_THOUGHT_CHARS)));
    return {};
}

// A value of the wrong type under a listed key counts as absent, but its nesting still counts.
Result<void> pass_over(json::Reader reader)
{
    const json::Kind kind = reader.kind();
    if (kind == json::Kind::Array || kind == json::Kind::Object)
        ORVILAN_TRY(reader.value());
    return {};
}

Result<void> read_lenient_text(json::Reader reader, std::optional<LenientText>& out)
{
    if (reader.kind() != json::Kind::String)
        return pass_over(reader);
    const std::string_view text = ORVILAN_TRY(reader.string_view());
    out = LenientText {
        .text = std::string(text.substr(0, char_prefix_bytes(text, MAX_ARGUMENT_CHARS))),
        .hash = fnv1a64(trim_white_space(text)),
    };
    return {};
}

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

Result<void> read_tool_input_object(json::Reader reader, RawToolInput& input)
{
    auto text = [](std::optional<LenientText>& target) {
        return [&target](json::Reader value) { return read_lenient_text(value, target); };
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
                             .optional("items", input.items)
                             .optional("todos", input.todos)
                             .optional("done", input.done)
                             .optional("start", input.start));
}

Result<void> read_block(json::Reader reader, RawBlock& block)
{
    return reader.object(
        json::Fields()
            .optional("type", block.type)
            .optional("name", block.name)
            .optional("id", block.id)
            .optional(
                "thinking", [&block](json::Reader value) { return read_capped_text(value, block.thinking); })
            .optional("input", [&block](json::Reader value) -> Result<void> {
                block.input = ORVILAN_TRY(decode_tool_input(value));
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
                                 return read_nullable(
                                     value, usage.output_tokens_details, read_output_details);
                             }));
}

Result<void> read_assistant_message(json::Reader reader, RawAssistantMessage& message)
{
    return reader.object(
        json::Fields()
            .optional("id", message.id)
            .optional("model", message.model)
            .optional("content",
                [&message](json::Reader value) { return read_list(value, message.content, read_block); })
            .optional("usage",
                [&message](json::Reader value) { return read_nullable(value, message.usage, read_usage); })
            .optional("stop_reason", message.stop_reason));
}

// The structured result of a tool call, as far as an edit's patch reads it: the file's text before the
// edit and the strings around it, most of an edit line, are passed over instead of copied.
Result<void> read_tool_use_result(json::Reader reader, std::optional<json::Value>& out)
{
    if (reader.kind() != json::Kind::Object)
        return reader.read(out);
    json::Object members;
    auto keep = [&members](std::string_view key, json::Reader value) -> Result<void> {
        if (key == "filePath" || key == "type" || key == "content" || key == "structuredPatch")
            members.insert(std::string(key), ORVILAN_TRY(value.value()));
        return {};
    };
    ORVILAN_TRY(reader.object(json::Fields().others(keep)));
    out = json::Value(std::move(members));
    return {};
}

Result<void> read_message(json::Reader reader, RawMessage& message)
{
    return reader.object(json::Fields().optional("content", message.content));
}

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

Result<void> read_compact_metadata(json::Reader reader, RawCompactMetadata& metadata)
{
    return reader.object(
        json::Fields().optional("trigger", metadata.trigger).optional("preTokens", metadata.pre_tokens));
}

Result<void> read_tool_result_block(json::Reader reader, RawToolResultBlock& block)
{
    return reader.object(
        json::Fields().optional("tool_use_id", block.tool_use_id).optional("is_error", block.is_error));
}

Result<void> read_launch_block(json::Reader reader, RawLaunchBlock& block)
{
    return reader.object(
        json::Fields().optional("tool_use_id", block.tool_use_id).optional("content", block.content));
}

Result<void> read_launch_result(json::Reader reader, RawLaunchResult& result)
{
    return reader.object(json::Fields()
                             .optional("backgroundTaskId", result.background_task_id)
                             .optional("isAsync", result.is_async)
                             .optional("status", result.status)
                             .optional("agentId", result.agent_id)
                             .optional("description", result.description)
                             .optional("outputFile", result.output_file));
}

Result<void> read_queued_attachment(json::Reader reader, RawQueuedAttachment& attachment)
{
    return reader.object(json::Fields()
                             .optional("type", attachment.type)
                             .optional("commandMode", attachment.command_mode)
                             .optional("prompt", attachment.prompt));
}

// `{"message":{"content":[…]}}`: the blocks of a required message.
template <typename T, typename Read> auto message_blocks(std::vector<T>& blocks, Read read)
{
    return [&blocks, read](json::Reader message) {
        return message.object(json::Fields().optional(
            "content", [&blocks, &read](json::Reader value) { return read_list(value, blocks, read); }));
    };
}

// Patch results are decoded from a parsed value, whose repeated keys already kept their last value.
Result<uint32_t> u32_member(const json::Object& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    if (!value)
        return uint32_t(0);
    const std::optional<uint64_t> number = value->as_u64();
    if (!number || *number > UINT32_MAX)
        return Error("expected an integer from 0 to 4294967295 for " + std::string(key));
    return uint32_t(*number);
}

Result<RawHunk> decode_hunk(const json::Value& value)
{
    const json::Object* object = value.as_object();
    if (!object)
        return Error("expected an object for a hunk");
    RawHunk hunk;
    hunk.old_start = ORVILAN_TRY(u32_member(*object, "oldStart"));
    hunk.new_start = ORVILAN_TRY(u32_member(*object, "newStart"));
    if (const json::Value* lines = object->find("lines")) {
        if (!lines->as_array())
            return Error("expected an array for lines");
        for (const json::Value& line : *lines->as_array()) {
            if (!line.as_string())
                return Error("expected a string for a line of a hunk");
            hunk.lines.push_back(*line.as_string());
        }
    }
    return hunk;
}

} // namespace

plan_records::PlanFields RawToolInput::plan_fields() const
{
    auto text = [](const std::optional<LenientText>& value) -> std::optional<std::string_view> {
        if (!value)
            return std::nullopt;
        return std::string_view(value->text);
    };
    auto json_value = [](const std::optional<json::Value>& value) { return value ? &*value : nullptr; };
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

Result<void> detail::read_line_with(std::string_view line, LineVisit call, void* visit)
{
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
template <class Record, class Declare> Result<Record> decode_enveloped(std::string_view line, Declare declare)
{
    Record record;
    ORVILAN_TRY(read_line(line, [&record, &declare](json::Reader root) {
        json::Fields fields;
        declare(fields, record);
        return root.object(envelope_fields(fields, record.envelope));
    }));
    return record;
}

} // namespace

Result<RawToolInput> decode_tool_input(json::Reader input)
{
    RawToolInput decoded;
    switch (input.kind()) {
    case json::Kind::Object:
        ORVILAN_TRY(read_tool_input_object(input, decoded));
        break;
    case json::Kind::Array:
        ORVILAN_TRY(input.value());
        break;
    default:
        break;
    }
    return decoded;
}

Result<RawRecord> decode_record(std::string_view line)
{
    return decode_enveloped<RawRecord>(line, [](json::Fields& fields, RawRecord& record) {
        fields.optional("type", record.type)
            .optional("isMeta", record.is_meta)
            .optional("isCompactSummary", record.is_compact_summary)
            .optional("message",
                [&record](json::Reader value) { return read_nullable(value, record.message, read_message); })
            .optional("toolUseResult",
                [&record](json::Reader value) { return read_tool_use_result(value, record.tool_use_result); })
            .optional("customTitle", record.custom_title);
    });
}

Result<RawAssistantRecord> decode_assistant_record(std::string_view line)
{
    return decode_enveloped<RawAssistantRecord>(line, [](json::Fields& fields, RawAssistantRecord& record) {
        fields.field("message",
            [&record](json::Reader value) { return read_assistant_message(value, record.message); });
    });
}

Result<RawSystemRecord> decode_system_record(std::string_view line)
{
    return decode_enveloped<RawSystemRecord>(line, [](json::Fields& fields, RawSystemRecord& record) {
        fields.optional("subtype", record.subtype)
            .optional("retryAttempt", record.retry_attempt)
            .optional("maxRetries", record.max_retries)
            .optional("error",
                [&record](json::Reader value) { return read_nullable(value, record.error, read_api_error); })
            .optional("compactMetadata", [&record](json::Reader value) {
                return read_nullable(value, record.compact_metadata, read_compact_metadata);
            });
    });
}

Result<RawToolResultRecord> decode_tool_result_record(std::string_view line)
{
    return decode_enveloped<RawToolResultRecord>(line, [](json::Fields& fields, RawToolResultRecord& record) {
        fields.field("message", message_blocks(record.content, read_tool_result_block));
    });
}

Result<RawLaunchRecord> decode_launch_record(std::string_view line)
{
    return decode_enveloped<RawLaunchRecord>(line, [](json::Fields& fields, RawLaunchRecord& record) {
        fields.field("message", message_blocks(record.content, read_launch_block))
            .field("toolUseResult",
                [&record](json::Reader value) { return read_launch_result(value, record.tool_use_result); });
    });
}

Result<RawQueuedRecord> decode_queued_record(std::string_view line)
{
    return decode_enveloped<RawQueuedRecord>(line, [](json::Fields& fields, RawQueuedRecord& record) {
        fields.optional("type", record.type)
            .optional("operation", record.operation)
            .optional("content", record.content)
            .optional("attachment", [&record](json::Reader value) {
                return read_nullable(value, record.attachment, read_queued_attachment);
            });
    });
}

Result<RawPatchResult> decode_patch_result(json::Value value)
{
    json::Object* object = value.as_object();
    if (!object)
        return Error("expected an object for a patch result");
    RawPatchResult patch;
    const json::Value* path = object->find("filePath");
    if (!path || !path->as_string())
        return Error("expected a string for filePath");
    patch.file_path = *path->as_string();
    if (const json::Value* type = object->find("type"); type && !type->is_null()) {
        if (!type->as_string())
            return Error("expected a string for type");
        patch.type = *type->as_string();
    }
    if (json::Value* content = object->find("content"); content && !content->is_null())
        patch.content = std::move(*content);
    if (const json::Value* hunks = object->find("structuredPatch")) {
        if (!hunks->as_array())
            return Error("expected an array for structuredPatch");
        for (const json::Value& hunk : *hunks->as_array())
            patch.structured_patch.push_back(ORVILAN_TRY(decode_hunk(hunk)));
    }
    return patch;
}

Result<RawSourceResult> decode_source_record(std::string_view bytes)
{
    RawSourceResult result;
    auto read_result = [&result](json::Reader value) {
        return value.object(json::Fields()
                                .optional("originalFile", result.original_file)
                                .optional("content", result.content));
    };
    ORVILAN_TRY(json::read(
        bytes,
        [&read_result](
            json::Reader root) { return root.object(json::Fields().field("toolUseResult", read_result)); },
        LINE_OPTIONS));
    return result;
}

} // namespace live_diff::transcript
