/*
 * Projects the chat's state into an ordered list of transcript rows, each with a stable key and
 * hashes that change when the hashed inputs do. Messages come first, with a footer under the
 * latest assistant message, followed by the streaming, stopped and failure rows where they apply.
 * Structured values are first written as canonical text and then fed to SipHash with the display
 * state. Timing keys tie a row to its disclosure state, so the projection and the function that
 * collects disclosure keys have to build them alike.
 */
#include "chat/app/native_transcript.hpp"

#include "chat/app/chat_desk.hpp"
#include "chat/text.hpp"
#include "platform/siphash.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace app {

namespace ntr = ui::native_chat_transcript;

namespace {

using chat::text::blank;

// A copy younger than this sets a flag in the message's revision, so the first projection after
// two seconds yields a new revision and the mark can go.
constexpr auto COPIED_FOR = std::chrono::seconds(2);

// Canonical texts of structured values: every field by name, so any change shows in the hash.
struct Canon {
    std::string text;

    // Names are written without a length, so pass fixed names here and leave variable text to put.
    Canon& field(std::string_view name)
    {
        text += name;
        text += '=';
        return *this;
    }
    // The text "a;b" becomes "3;:a;b;", where the leading 3 tells how many characters belong to
    // the value.
    Canon& put(std::string_view value)
    {
        // Length first, so a value holding ';' cannot pass for two fields.
        put(uint64_t(value.size()));
        text += ':';
        text += value;
        text += ';';
        return *this;
    }
    Canon& put(uint64_t value)
    {
        text += std::to_string(value);
        text += ';';
        return *this;
    }
    Canon& put(double value)
    {
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, whatever the locale. That takes at most 24 characters, so the buffer cannot run
        // out and the error code needs no check.
        char buffer[32];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        text.append(buffer, end);
        text += ';';
        return *this;
    }
    // A bare string literal would also land here, since pointer to bool beats the conversion to
    // string_view; wrap literals before passing them.
    Canon& put(bool value) { return put(uint64_t(value ? 1 : 0)); }
    // Absence gets its own mark, so an unset count gives "none;" while a count of zero gives
    // "some:0;".
    template <class T> Canon& put(const std::optional<T>& value)
    {
        if (!value) {
            text += "none;";
            return *this;
        }
        text += "some:";
        return put(*value);
    }
    Canon& put(const std::string& value) { return put(std::string_view(value)); }
    Canon& put(const chat::ChatUsage& usage)
    {
        field("prompt").put(usage.prompt_tokens);
        field("completion").put(usage.completion_tokens);
        return field("total").put(usage.total_tokens);
    }
    Canon& put(const chat::ContextUsage& usage)
    {
        field("window").put(usage.context_window_tokens);
        field("input").put(usage.input_tokens);
        field("reserved").put(usage.reserved_output_tokens);
        field("remaining").put(usage.remaining_tokens);
        field("measurement").put(uint64_t(usage.measurement));
        // The count goes ahead of the segments because they are written without field names.
        field("segments").put(uint64_t(usage.segments.size()));
        for (const chat::ContextSegment& segment : usage.segments)
            put(uint64_t(segment.kind)).put(segment.tokens);
        return *this;
    }
    // The leading count and the item lengths keep lists apart: one item "ab" gives "1;2;:ab;",
    // while "a" and "b" give "2;1;:a;1;:b;".
    Canon& put(const std::vector<std::string>& list)
    {
        put(uint64_t(list.size()));
        for (const std::string& item : list)
            put(item);
        return *this;
    }
};

// Feeds the message row's revision. A metadata field missing from this list could change without
// the row being seen as changed, so extend it when the struct grows.
std::string canonical(const chat::ChatResponseMetadata& m)
{
    Canon c;
    c.field("requested_model").put(m.requested_model);
    c.field("routed_model").put(m.routed_model);
    c.field("resolved_model").put(m.resolved_model);
    c.field("provider").put(m.provider);
    c.field("fallback_used").put(m.fallback_used);
    c.field("structured_fallback").put(m.structured_fallback);
    c.field("request_id").put(m.request_id);
    c.field("trace_id").put(m.trace_id);
    c.field("span_id").put(m.span_id);
    c.field("started_at_ms").put(m.started_at_ms);
    c.field("finished_at_ms").put(m.finished_at_ms);
    c.field("total_latency_ms").put(m.total_latency_ms);
    c.field("usage").put(m.usage);
    c.field("context_usage").put(m.context_usage);
    return std::move(c.text);
}

// Feeds the footer row's revision, with the same need to list whatever the footer shows.
std::string canonical(const chat::ChatResult& r)
{
    Canon c;
    c.field("reply").put(r.response.reply);
    c.field("schema").put(r.response.schema_version);
    c.field("key_points").put(r.response.key_points);
    c.field("limitations").put(r.response.limitations);
    c.field("next_steps").put(r.response.next_steps);
    c.field("output").put(r.output);
    c.field("requested_model").put(r.requested_model);
    c.field("route_model").put(r.route_model);
    c.field("resolved_model").put(r.resolved_model);
    c.field("fallback_used").put(r.fallback_used);
    c.field("structured_fallback").put(r.structured_fallback);
    c.field("provider").put(r.provider);
    c.field("request_id").put(r.request_id);
    c.field("latency_ms").put(r.latency_ms);
    c.field("trace_id").put(r.trace_id);
    c.field("span_id").put(r.span_id);
    c.field("usage").put(r.usage);
    c.field("context_usage").put(r.context_usage);
    return std::move(c.text);
}

std::string canonical(const std::vector<chat::ChatImageAttachment>& images)
{
    Canon c;
    c.put(uint64_t(images.size()));
    for (const chat::ChatImageAttachment& image : images) {
        c.field("name").put(image.name);
        c.field("mime").put(image.mime_type);
        c.field("retained").put(bool(image.bytes));
        // The pixels' source bytes go in as size and hash, which keeps the text short. The hash is
        // computed anew on each call, so the cost grows with the image size.
        if (image.bytes)
            c.field("bytes").put(uint64_t(image.bytes->size())).put(platform::siphash13(*image.bytes));
        c.field("width").put(uint64_t(image.width));
        c.field("height").put(uint64_t(image.height));
    }
    return std::move(c.text);
}

std::string canonical(const response_timing::TimingMeasurement& t)
{
    Canon c;
    c.field("metric").put(uint64_t(t.metric));
    c.field("state").put(uint64_t(t.state));
    c.field("duration_ms").put(t.duration_ms);
    c.field("source_started_at_ms").put(t.source_started_at_ms);
    c.field("source_ended_at_ms").put(t.source_ended_at_ms);
    c.field("provenance").put(uint64_t(t.provenance));
    c.field("details").put(uint64_t(t.details.size()));
    for (const response_timing::TimingDetail& detail : t.details)
        c.put(detail.label).put(detail.value);
    c.field("safe_content").put(t.safe_content);
    // The anchor is a time point that no put overload takes, so its raw clock count is written by
    // hand. It is the start that is recorded, not the time elapsed since, so a running clock alone
    // does not alter the text.
    c.field("live_anchor");
    if (t.live_anchor)
        c.put(uint64_t(t.live_anchor->time_point().time_since_epoch().count()));
    else
        c.text += "none;";
    c.field("live_base_ms").put(t.live_base_ms);
    return std::move(c.text);
}

std::string canonical(const Bounds& b)
{
    Canon c;
    c.field("x").put(b.x);
    c.field("y").put(b.y);
    c.field("width").put(b.width);
    c.field("height").put(b.height);
    return std::move(c.text);
}

std::string canonical(const ChatFeedbackState& feedback)
{
    Canon c;
    std::visit(
        [&](const auto& state) {
            // The alternative's index separates states with equal fields: saving and saved for the
            // same turn and vote differ only by 0 and 1 here.
            c.field("state").put(uint64_t(feedback.index()));
            c.field("turn").put(state.turn_id);
            c.field("positive").put(state.positive);
            // Checked at compile time for each alternative; FeedbackFailed is the one with a
            // message.
            if constexpr (requires { state.message; })
                c.field("message").put(state.message);
        },
        feedback);
    return std::move(c.text);
}

uint8_t presentation_byte(const NativeRowContext& context)
{
    return uint8_t(context.presentation);
}

// The callback is optional. Without it the revision is a constant 0, and disclosure changes do not
// reach the row hashes.
uint64_t disclosure_revision(const NativeRowContext& context, const std::string& key)
{
    return context.disclosure_revision ? context.disclosure_revision(key) : 0;
}

// The suffix has to match the one native_disclosure_keys appends for a Worked timing.
std::string worked_key(std::string_view conversation_id, std::string_view message_id)
{
    return native_timing_key(conversation_id, message_id) + ":worked";
}

// Searches from the end and returns null when there is no user message. The pointer refers into
// the vector, so it is good only until the vector changes.
const chat::ChatMessage* latest_user(const std::vector<chat::ChatMessage>& messages)
{
    auto found = std::ranges::find(
        messages.rbegin(), messages.rend(), chat::ChatRole::User, &chat::ChatMessage::role);
    return found == messages.rend() ? nullptr : &*found;
}

// Whether images could go with a retry: each input the failure row's retry text looks at, one bit each.
uint8_t retry_image_condition(const NativeChatState& chat)
{
    const chat::ChatMessage* prompt = latest_user(chat.messages);
    bool images = prompt && !prompt->images.empty();
    bool dropped
        = prompt && std::ranges::any_of(prompt->images, [](const auto& image) { return !image.bytes; });
    // With image input available, a vision model and a prompt whose images all have bytes, this is
    // 1 + 2 + 4 = 7; one image without bytes adds 8 and makes 15.
    return uint8_t((chat.image_input_available ? 1 : 0) | (chat.selected_model_supports_images() ? 2 : 0)
        | (images ? 4 : 0) | (dropped ? 8 : 0));
}

// For rows without a separate content hash: the same value serves as revision and as content hash.
ntr::NativeTranscriptRow fixed_row(std::string key, ntr::NativeTranscriptRowKind kind, uint64_t hash)
{
    return { std::move(key), std::move(kind), hash, hash };
}

// Computes two hashes. The content hash covers the message itself; the revision starts from it and
// adds display state, so opening a menu or starting speech changes the revision and leaves the
// content hash as it was.
ntr::NativeTranscriptRow message_row(const ChatDesk& desk, const NativeRowContext& context,
    const chat::ChatMessage& message, size_t index, bool latest_assistant, bool busy)
{
    const NativeChatState& chat = *desk.chat;
    platform::SipHasher13 content;
    content.write_text(message.id);
    content.write_u8(uint8_t(message.role));
    content.write_text(message.text);
    content.write_text(canonical(message.images));
    // Records only that the message was edited, not when; a later edit shows through the text or
    // images.
    content.write_u8(message.edited_at_ms ? 1 : 0);
    uint64_t content_hash = content.finish();

    platform::SipHasher13 revision;
    revision.write_u8(presentation_byte(context));
    revision.write_u64(content_hash);
    revision.write_u8(message.metadata ? 1 : 0);
    if (message.metadata)
        revision.write_text(canonical(*message.metadata));
    // Disclosure state enters only for assistant messages that have a timing, so other rows do not
    // depend on it.
    if (message.role == chat::ChatRole::Assistant && native_message_timing(desk, message))
        revision.write_u64(disclosure_revision(context, worked_key(chat.store.active().id, message.id)));
    // The count marks where the reactions end and the flags after them begin.
    revision.write_u64(message.reactions.size());
    for (const std::string& reaction : message.reactions)
        revision.write_text(reaction);
    revision.write_u8(busy ? 1 : 0);
    revision.write_u8(context.action_bar_focus == message.id ? 1 : 0);
    const auto& copied = desk.copied_message();
    // Needs the same message id and a recorded time. The age is measured against the context's
    // clock value, so the rows of one projection are judged at the same instant.
    bool fresh_copy = copied && copied->first == message.id && desk.copied_at()
        && context.now.duration_since(*desk.copied_at()) < COPIED_FOR;
    revision.write_u8(fresh_copy ? 1 : 0);
    revision.write_u8(desk.speaking_message_id == message.id ? 1 : 0);
    bool menu_open = desk.more_menu_message_id == message.id;
    revision.write_u8(menu_open ? 1 : 0);
    // The bounds matter only while this message's menu is open. Hashing them at other times would
    // change the revision of each message row whenever the stage is resized.
    if (menu_open) {
        revision.write_text(canonical(desk.chat_stage_bounds));
        // The button may have no recorded bounds yet, so a flag tells that case from a known
        // position.
        auto bounds = desk.more_button_bounds.find(message.id);
        revision.write_u8(bounds != desk.more_button_bounds.end() ? 1 : 0);
        if (bounds != desk.more_button_bounds.end())
            revision.write_text(canonical(bounds->second));
    }
    // A mutation waiting on this message alters its revision, along with the kind and the number
    // of messages to be removed.
    bool pending = desk.pending_mutation && desk.pending_mutation->message_id == message.id;
    revision.write_u8(pending ? 1 : 0);
    if (pending) {
        revision.write_u8(uint8_t(desk.pending_mutation->kind));
        revision.write_u64(desk.pending_mutation->removed_count);
    }
    return { "native:message:" + message.id, ntr::row::Message { message.id, index, latest_assistant, busy },
        revision.finish(), content_hash };
}

// The key carries the message id, so when a newer assistant message takes over, its footer is a
// new row and not the old one moved. A flag precedes each optional part so that a missing one
// cannot blend into the next.
ntr::NativeTranscriptRow footer_row(
    const NativeChatState& chat, const NativeRowContext& context, const std::string& message_id)
{
    platform::SipHasher13 revision;
    revision.write_u8(presentation_byte(context));
    revision.write_u8(chat.last_result ? 1 : 0);
    if (chat.last_result)
        revision.write_text(canonical(*chat.last_result));
    revision.write_u8(chat.request_note ? 1 : 0);
    if (chat.request_note)
        revision.write_text(*chat.request_note);
    revision.write_u8(chat.feedback ? 1 : 0);
    if (chat.feedback)
        revision.write_text(canonical(*chat.feedback));
    return fixed_row("native:footer:" + message_id, ntr::row::Footer {}, revision.finish());
}

} // namespace

// Conversation c1 and message m7 give "native-c1-m7"; callers append a colon and the kind of
// timing.
std::string native_timing_key(std::string_view conversation_id, std::string_view message_id)
{
    std::string key = "native-";
    key += conversation_id;
    key += '-';
    key += message_id;
    return key;
}

std::optional<response_timing::TimingMeasurement> native_message_timing(
    const ChatDesk& desk, const chat::ChatMessage& message)
{
    std::optional<response_timing::TimingMeasurement> timing;
    // A measurement held by the desk wins over the latency in the metadata. It is copied, so the
    // details added below do not pile up in the desk's own entry across calls.
    if (auto live = desk.response_timings.find(message.id); live != desk.response_timings.end()) {
        timing = live->second;
    } else if (message.metadata && message.metadata->total_latency_ms) {
        // With no measurement on the desk, a completed one is built from the backend's latency,
        // and fields not set here keep their defaults.
        timing.emplace();
        timing->state = response_timing::TimingState::Completed;
        timing->duration_ms = message.metadata->total_latency_ms;
        timing->provenance = response_timing::TimingProvenance::NativeBackendLatency;
    }
    // Without metadata there is nothing to add, and with neither source the result stays empty.
    if (!timing || !message.metadata)
        return timing;
    const chat::ChatResponseMetadata& m = *message.metadata;
    auto detail = [&](std::string_view label, const std::optional<std::string>& value) {
        // The cap counts details the measurement already had: with 10 present, only the first two
        // usable values below are added. The order of the calls is therefore their priority.
        if (!value || blank(*value) || timing->details.size() >= 12)
            return;
        // Both positions are inclusive: two spaces, "abc" and one more space give begin 2 and end
        // 4, hence a length of 3.
        auto begin = value->find_first_not_of(" \t\n\r\f\v");
        auto end = value->find_last_not_of(" \t\n\r\f\v");
        timing->details.push_back({ std::string(label), value->substr(begin, end - begin + 1) });
    };
    auto count = [](const std::optional<uint64_t>& n) {
        return n ? std::optional(std::to_string(*n)) : std::nullopt;
    };
    detail("Provider", m.provider);
    detail("Model", m.resolved_model);
    detail("Input tokens", count(m.usage.prompt_tokens));
    detail("Output tokens", count(m.usage.completion_tokens));
    detail("Total tokens", count(m.usage.total_tokens));
    // The metadata's start and end replace those of a measurement taken from the desk.
    timing->source_started_at_ms = m.started_at_ms;
    timing->source_ended_at_ms = m.finished_at_ms;
    return timing;
}

ntr::NativeTranscriptProjection project_native_transcript(
    const ChatDesk& desk, const NativeRowContext& context)
{
    ntr::NativeTranscriptProjection projection;
    // The setup and empty rows show no chat data, so the presentation alone serves as their hash.
    uint64_t mode = presentation_byte(context);
    // Without a chat there is no conversation to name, so conversation_id is left at its default.
    if (!desk.chat) {
        projection.rows.push_back(fixed_row("native:setup", ntr::row::Setup {}, mode));
        return projection;
    }
    const NativeChatState& chat = *desk.chat;
    const std::string& conversation_id = chat.store.active().id;
    projection.conversation_id = conversation_id;
    // Setup replaces the whole transcript, even when the conversation already has messages, but
    // the conversation id is reported.
    if (chat.ui_status == ChatUiStatus::NeedsSetup) {
        projection.rows.push_back(fixed_row("native:setup", ntr::row::Setup {}, mode));
        return projection;
    }

    const auto& messages = chat.messages;
    std::optional<size_t> latest_assistant;
    // Tests before decrementing, so the unsigned index never wraps inside the body: three messages
    // are visited as 2, 1, 0, and an empty list not at all.
    for (size_t i = messages.size(); i-- > 0;) {
        if (messages[i].role == chat::ChatRole::Assistant) {
            latest_assistant = i;
            break;
        }
    }
    // An edit open in the composer makes the rows busy just as a running turn does.
    bool busy = chat.in_flight_turn_id.has_value() || desk.composer_edit.has_value();
    // These parts have a place only under an assistant message; with none in the list, no footer
    // row is made.
    bool footer = chat.last_result || chat.request_note || chat.feedback;
    auto& rows = projection.rows;
    for (size_t i = 0; i < messages.size(); ++i) {
        // An empty optional compares unequal to each index, so no row is marked latest when there
        // is no assistant message.
        rows.push_back(message_row(desk, context, messages[i], i, latest_assistant == i, busy));
        if (latest_assistant == i && footer)
            rows.push_back(footer_row(chat, context, messages[i].id));
    }
    // The row is keyed by turn id, so it keeps its identity while the text grows, and the text in
    // the hash gives each growth a new revision. Disclosure uses the response's own key instead.
    if (const auto& streaming = desk.streaming_response) {
        platform::SipHasher13 revision;
        revision.write_u8(presentation_byte(context));
        revision.write_text(streaming->text);
        revision.write_u64(disclosure_revision(context, worked_key(conversation_id, streaming->key)));
        rows.push_back(fixed_row("native:streaming:" + streaming->turn_id,
            ntr::row::Streaming { streaming->turn_id }, revision.finish()));
    }
    // A stopped response belongs to one conversation and must not appear after switching to
    // another.
    if (const auto& stopped = desk.stopped_response; stopped && stopped->conversation_id == conversation_id) {
        platform::SipHasher13 revision;
        revision.write_u8(presentation_byte(context));
        revision.write_text(canonical(stopped->timing));
        revision.write_u64(disclosure_revision(context, worked_key(stopped->conversation_id, stopped->key)));
        rows.push_back(fixed_row("native:stopped:" + stopped->key,
            ntr::row::Stopped { stopped->conversation_id, stopped->key }, revision.finish()));
    }
    if (chat.last_error) {
        platform::SipHasher13 revision;
        revision.write_text(chat.last_error->title);
        // The retry text depends on the last user message and on whether its images can go along,
        // so switching to a model with other image support refreshes this row too.
        const chat::ChatMessage* prompt = latest_user(messages);
        revision.write_u8(prompt ? 1 : 0);
        if (prompt)
            revision.write_text(prompt->text);
        revision.write_u8(retry_image_condition(chat));
        rows.push_back(fixed_row("native:failure", ntr::row::Failure {}, revision.finish()));
    }
    // Tested last, so an error or a streaming reply in a chat without messages takes the place of
    // the empty row.
    if (rows.empty())
        rows.push_back(fixed_row("native:empty", ntr::row::Empty {}, mode));
    return projection;
}

// Gives one checkpoint per user message, in order, each paired with the reply that followed it.
std::vector<ntr::NativeTranscriptCheckpoint> native_transcript_checkpoints(
    const std::vector<chat::ChatMessage>& messages)
{
    std::vector<ntr::NativeTranscriptCheckpoint> checkpoints;
    for (size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].role != chat::ChatRole::User)
            continue;
        std::optional<std::string> response;
        // Scans the run of assistant messages after the prompt and keeps the last text that is not
        // blank: "a", "b" and a blank give "b". The run ends at the first message of another role,
        // and a prompt without a reply leaves the response unset.
        for (size_t j = i + 1; j < messages.size() && messages[j].role == chat::ChatRole::Assistant; ++j)
            if (!blank(messages[j].text))
                response = messages[j].text;
        // Uses the same key as message_row, so a checkpoint can be matched to its row.
        checkpoints.push_back({ "native:message:" + messages[i].id, messages[i].text, std::move(response) });
    }
    return checkpoints;
}

// Collects the keys that the current conversation's timings can have, and returns an empty set
// when there is no chat.
std::set<std::string> native_disclosure_keys(const ChatDesk& desk)
{
    std::set<std::string> keys;
    if (!desk.chat)
        return keys;
    const std::string& conversation_id = desk.chat->store.active().id;
    auto add = [&](std::string_view conversation, std::string_view message_id,
                   const response_timing::TimingMeasurement& timing) {
        std::string key = native_timing_key(conversation, message_id);
        key += ':';
        // The metric picks the suffix; everything other than Worked is filed as "thought".
        key += timing.metric == response_timing::TimingMetric::Worked ? "worked" : "thought";
        keys.insert(std::move(key));
    };
    // Goes through native_message_timing as message_row does, so a message whose timing comes from
    // metadata gets a key as well.
    for (const chat::ChatMessage& message : desk.chat->messages)
        if (message.role == chat::ChatRole::Assistant)
            if (auto timing = native_message_timing(desk, message))
                add(conversation_id, message.id, *timing);
    // A streaming response has no key until its timing exists.
    if (desk.streaming_response && desk.streaming_response->timing)
        add(conversation_id, desk.streaming_response->key, *desk.streaming_response->timing);
    // Applies the same conversation test as the projection, so a stopped response has a key here
    // exactly when its conversation is the active one.
    if (const auto& stopped = desk.stopped_response; stopped && stopped->conversation_id == conversation_id)
        add(stopped->conversation_id, stopped->key, stopped->timing);
    return keys;
}

} // namespace app
