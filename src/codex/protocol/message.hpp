// App Server frames: the classifier of inbound frames and the builders of the frames the client writes.
// Pure functions, any thread.
#pragma once

#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace codex::protocol {

/// A request's identifier: the integer 7 and the string "7" are different identifiers.
class RequestId {
public:
    static RequestId integer(int64_t value) { return RequestId(value); }
    static RequestId string(std::string value) { return RequestId(std::move(value)); }

    bool is_integer() const { return std::holds_alternative<int64_t>(m_value); }
    const int64_t* as_integer() const { return std::get_if<int64_t>(&m_value); }
    const std::string* as_string() const { return std::get_if<std::string>(&m_value); }

    /// A JSON number or string.
    platform::json::Value to_json() const;
    /// "Integer(7)" or "String(\"7\")".
    std::string debug_text() const;

    bool operator==(const RequestId&) const = default;

private:
    explicit RequestId(int64_t value)
        : m_value(value)
    {
    }
    explicit RequestId(std::string value)
        : m_value(std::move(value))
    {
    }
    std::variant<int64_t, std::string> m_value;
};

/// The error body of a response.
struct ProtocolError {
    int64_t code;
    std::string message;
    std::optional<platform::json::Value> data;

    bool operator==(const ProtocolError&) const = default;
};

/// One classified inbound frame.
struct InboundMessage {
    struct Request {
        RequestId id;
        std::string method;
        /// Null when the frame has no "params".
        platform::json::Value params;
    };
    struct Notification {
        std::string method;
        platform::json::Value params;
    };
    /// Exactly one of `result` and `error` is set.
    struct Response {
        RequestId id;
        std::optional<platform::json::Value> result;
        std::optional<ProtocolError> error;
    };
    std::variant<Request, Notification, Response> value;
};

/// One element of a turn's input.
struct CodexInput {
    struct Text {
        std::string text;

        bool operator==(const Text&) const = default;
    };
    struct Image {
        std::string url;

        bool operator==(const Image&) const = default;
    };
    struct LocalImage {
        std::string path;

        bool operator==(const LocalImage&) const = default;
    };
    std::variant<Text, Image, LocalImage> value;

    bool operator==(const CodexInput&) const = default;

    /// {"type": ..., then the variant's member}.
    platform::json::Value to_json() const;
    /// "Text", "Image" or "LocalImage".
    std::string_view debug_name() const;
};

/// A list of inputs as a JSON array, in order.
platform::json::Value inputs_to_json(const std::vector<CodexInput>& inputs);

/// Classifies one parsed frame; the error is one of the fixed sentences of the protocol.
Result<InboundMessage> parse_inbound(platform::json::Value frame);

/// Reads an error body: an object with "code", "message" and optional "data", or the array forms
/// [code, message] and [code, message, data].
std::optional<ProtocolError> read_protocol_error(const platform::json::Value& value);

/// {"id", "method"} and "params" only when given.
platform::json::Value request(int64_t id, std::string method, std::optional<platform::json::Value> params);
/// The first request of every connection.
platform::json::Value initialize_request(int64_t id, std::string client_version);
/// {"method": "initialized"}.
platform::json::Value initialized_notification();
/// The success reply to a server request.
platform::json::Value response_result(const RequestId& id, platform::json::Value result);
/// The -32601 reply to a server request this client does not handle.
platform::json::Value method_not_supported(const RequestId& id, std::string_view method);
/// "{method} response did not match the pinned 0.149.1 schema", the method sanitised.
std::string schema_mismatch(std::string_view method);

} // namespace codex::protocol

template <> struct std::hash<codex::protocol::RequestId> {
    size_t operator()(const codex::protocol::RequestId& id) const;
};
