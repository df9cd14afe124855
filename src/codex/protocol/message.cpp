/*
 * Sorts inbound JSON frames into requests, notifications and responses, and builds the frames sent
 * the other way. parse_inbound reads the id first, then looks for a string method, and otherwise
 * treats the frame as a response, passing an error body to read_protocol_error. Its rejections are
 * fixed sentences that quote nothing from the frame. RequestId::to_json writes an id back in the
 * kind it arrived in, so replies keep 7 and "7" distinct.
 */
#include "codex/protocol/message.hpp"

#include "platform/quote.hpp"
#include "wire/diagnostics.hpp"

namespace json = platform::json;

namespace codex::protocol {
namespace {

constexpr std::string_view NOT_AN_OBJECT = "protocol frame must be a JSON object";
constexpr std::string_view BAD_ID = "request id must be an integer or string";
constexpr std::string_view NO_METHOD_OR_ID = "protocol frame has neither a method nor a request id";
constexpr std::string_view RESULT_OR_ERROR = "protocol response must contain exactly one of result or error";
constexpr std::string_view MALFORMED_ERROR = "protocol error response is malformed";
constexpr int64_t METHOD_NOT_FOUND = -32601;

std::optional<RequestId> read_request_id(const json::Value& value)
{
    if (const std::string* text = value.as_string())
        return RequestId::string(*text);
    // The kind is tested before as_i64, so a number of another kind is refused whatever as_i64
    // would make of it. An integer that as_i64 cannot return ends in nullopt too.
    if (value.kind() == json::Kind::Integer) {
        if (auto integer = value.as_i64())
            return RequestId::integer(*integer);
    }
    return std::nullopt;
}

// Maps an explicit null to no data, so "data": null and a missing member give equal ProtocolError
// values.
std::optional<json::Value> present_data(const json::Value& data)
{
    if (data.is_null())
        return std::nullopt;
    return data;
}

std::optional<ProtocolError> read_error_object(const json::Object& object)
{
    std::optional<int64_t> code;
    std::optional<std::string> message;
    // Kept apart from data because a null "data" leaves data empty; without the flag, a second
    // "data" after a null one would be accepted.
    bool seen_data = false;
    std::optional<json::Value> data;
    // Walks the members instead of looking each one up, so a repeated code, message or data
    // refuses the whole error. Other keys are skipped.
    for (const json::Member& member : object) {
        if (member.key == "code") {
            if (code || member.value.kind() != json::Kind::Integer || !member.value.as_i64())
                return std::nullopt;
            code = *member.value.as_i64();
        } else if (member.key == "message") {
            if (message || !member.value.as_string())
                return std::nullopt;
            message = *member.value.as_string();
        } else if (member.key == "data") {
            if (seen_data)
                return std::nullopt;
            seen_data = true;
            data = present_data(member.value);
        }
    }
    if (!code || !message)
        return std::nullopt;
    return ProtocolError { *code, std::move(*message), std::move(data) };
}

std::optional<ProtocolError> read_error_array(const json::Array& array)
{
    // [5, "x"] and [5, "x", null] both give code 5, message "x" and no data; one or four elements
    // are refused.
    if (array.size() != 2 && array.size() != 3)
        return std::nullopt;
    if (array[0].kind() != json::Kind::Integer || !array[0].as_i64() || !array[1].as_string())
        return std::nullopt;
    std::optional<json::Value> data = array.size() == 3 ? present_data(array[2]) : std::nullopt;
    return ProtocolError { *array[0].as_i64(), *array[1].as_string(), std::move(data) };
}

} // namespace

json::Value RequestId::to_json() const
{
    if (const int64_t* integer = as_integer())
        return *integer;
    return *as_string();
}

std::string RequestId::debug_text() const
{
    if (const int64_t* integer = as_integer())
        return "Integer(" + std::to_string(*integer) + ")";
    return "String(" + platform::quoted(*as_string()) + ")";
}

json::Value CodexInput::to_json() const
{
    if (const Text* text = std::get_if<Text>(&value))
        return json::Object { { "type", "text" }, { "text", text->text } };
    if (const Image* image = std::get_if<Image>(&value))
        return json::Object { { "type", "image" }, { "url", image->url } };
    // Two get_if tests leave LocalImage as the remaining alternative; with a fourth one in the
    // variant, std::get would throw here.
    return json::Object { { "type", "localImage" }, { "path", std::get<LocalImage>(value).path } };
}

std::string_view CodexInput::debug_name() const
{
    // The order must follow the alternatives of CodexInput's variant, since index() picks the
    // name. A new alternative needs an entry here too, or the read goes past the end of the array.
    constexpr std::string_view NAMES[] = { "Text", "Image", "LocalImage" };
    return NAMES[value.index()];
}

json::Value inputs_to_json(const std::vector<CodexInput>& inputs)
{
    json::Array array;
    array.reserve(inputs.size());
    for (const CodexInput& input : inputs)
        array.push_back(input.to_json());
    return array;
}

std::optional<ProtocolError> read_protocol_error(const json::Value& value)
{
    if (const json::Object* object = value.as_object())
        return read_error_object(*object);
    if (const json::Array* array = value.as_array())
        return read_error_array(*array);
    return std::nullopt;
}

Result<InboundMessage> parse_inbound(json::Value frame)
{
    json::Object* object = frame.as_object();
    if (!object)
        return Error(std::string(NOT_AN_OBJECT));
    std::optional<RequestId> id;
    if (const json::Value* raw_id = object->find("id")) {
        // An id that is present but unusable, null included, fails the frame here. Otherwise the
        // frame would pass as a notification and its sender would get no reply.
        id = read_request_id(*raw_id);
        if (!id)
            return Error(std::string(BAD_ID));
    }
    json::Value* method = object->find("method");
    // A method that is not a string counts as no method, so the frame goes on to the response
    // checks. With a string method, result and error members are ignored.
    if (method && method->as_string()) {
        json::Value* params = object->find("params");
        json::Value taken_params = params ? std::move(*params) : json::Value();
        std::string name = *method->as_string();
        if (id)
            return InboundMessage { InboundMessage::Request {
                std::move(*id), std::move(name), std::move(taken_params) } };
        return InboundMessage { InboundMessage::Notification { std::move(name), std::move(taken_params) } };
    }
    if (!id)
        return Error(std::string(NO_METHOD_OR_ID));
    json::Value* result = object->find("result");
    json::Value* error = object->find("error");
    // Presence is compared, not value: {"id":7,"result":null} is a success whose result is null,
    // while {"id":7,"result":1,"error":null} has both members and is refused.
    if ((result == nullptr) == (error == nullptr))
        return Error(std::string(RESULT_OR_ERROR));
    if (result)
        return InboundMessage { InboundMessage::Response {
            std::move(*id), std::move(*result), std::nullopt } };
    auto protocol_error = read_protocol_error(*error);
    if (!protocol_error)
        return Error(std::string(MALFORMED_ERROR));
    return InboundMessage { InboundMessage::Response {
        std::move(*id), std::nullopt, std::move(protocol_error) } };
}

json::Value request(int64_t id, std::string method, std::optional<json::Value> params)
{
    json::Object frame { { "id", id }, { "method", std::move(method) } };
    // An empty optional leaves the member out; an optional holding a JSON null writes "params":
    // null.
    if (params)
        frame.push_back("params", std::move(*params));
    return frame;
}

json::Value initialize_request(int64_t id, std::string client_version)
{
    json::Object client_info {
        { "name", "orvilan_desktop" },
        { "title", "ORVILAN Desktop" },
        { "version", std::move(client_version) },
    };
    // The opt-out list asks the server not to send raw reasoning deltas at all.
    json::Object capabilities {
        { "experimentalApi", true },
        { "optOutNotificationMethods", json::Array { "item/reasoning/textDelta" } },
    };
    json::Object params { { "clientInfo", std::move(client_info) },
        { "capabilities", std::move(capabilities) } };
    return request(id, "initialize", json::Value(std::move(params)));
}

json::Value initialized_notification()
{
    return json::Object { { "method", "initialized" } };
}

json::Value response_result(const RequestId& id, json::Value result)
{
    json::Object frame { { "id", id.to_json() } };
    frame.push_back("result", std::move(result)); // no copy of a large body
    return frame;
}

json::Value method_not_supported(const RequestId& id, std::string_view method)
{
    // The method is the server's own text, so it is sanitised before being echoed in the reply.
    json::Object error {
        { "code", METHOD_NOT_FOUND },
        { "message", "Unsupported App Server request: " + diagnostics::sanitize_method(method) },
    };
    return json::Object { { "id", id.to_json() }, { "error", std::move(error) } };
}

std::string schema_mismatch(std::string_view method)
{
    return diagnostics::sanitize_method(method) + " response did not match the pinned 0.149.1 schema";
}

} // namespace codex::protocol

size_t std::hash<codex::protocol::RequestId>::operator()(const codex::protocol::RequestId& id) const
{
    if (const int64_t* integer = id.as_integer())
        return std::hash<int64_t>()(*integer);
    // The XOR sets string hashes apart from integer ones, so an integer and a string with the same
    // plain hash still get different values.
    return std::hash<std::string>()(*id.as_string()) ^ 0x9e3779b97f4a7c15ull;
}
