// Shared by the JSON readers of this folder only.
#pragma once

#include "platform/json/reader.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace platform::json::detail {

/// A text being read, for places in messages: its bytes and the number of its first line.
struct Span {
    const char* begin;
    const char* end;
    size_t first_line;
};

enum class Place : uint8_t { Root, Member, Element };

/// What a value's first byte says it is, before simdjson reads it.
enum class Token : uint8_t { Object, Array, String, Bool, Null, Number, Other };

Token token_at(const char* start);
/// A number without fraction or exponent; looks past the token, so the text must be padded.
bool is_integer_token(const char* start);
std::string_view trim_end(std::string_view text);

/// " at line 3, column 5" for the byte `at` of `span`; both count from 1, the column in bytes.
std::string at_place(const Span& span, const char* at);
/// How messages name a value: ` for "version"`, ` for an element of "tags"`, nothing for the root.
std::string naming(Place place, std::string_view key);
/// How messages name an object that lacks a key: ` in "message"`, ` in the object` for the root.
std::string container(Place place, std::string_view key);
/// The first byte refused before any parsing: invalid UTF-8, a raw control character in a string, or the
/// opening quote of a string that never closes.
const char* first_fault(const Span& span);

/// Reads one line after another with one simdjson parser and its buffers.
class LineParser {
public:
    LineParser();
    ~LineParser();
    LineParser(const LineParser&) = delete;
    LineParser& operator=(const LineParser&) = delete;

    /// `readable`: the bytes from the line's start that may be read, which simdjson needs a little past the
    /// end of what it parses; a line too near the end of its buffer is copied first.
    Result<void> read(
        std::string_view line, size_t readable, size_t number, const ReadOptions& options, Visit visit);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform::json::detail
