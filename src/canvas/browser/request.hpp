// The browser tools that agents call, and the requests their arguments become.
#pragma once

#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace canvas::browser::agent {

/// A point of a page's view, in CSS pixels from its top left.
struct Point {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point&) const = default;
};

struct Open {
    std::string url;
    /// False when the card was just made at `url` and only its load is awaited.
    bool go = true;
    bool operator==(const Open&) const = default;
};
struct Read {
    uint32_t max_chars = 20'000;
    bool operator==(const Read&) const = default;
};
struct Click {
    std::variant<uint32_t, Point> target;
    bool operator==(const Click&) const = default;
};
struct Type {
    std::optional<uint32_t> ref;
    std::string text;
    bool clear = false;
    bool submit = false;
    bool operator==(const Type&) const = default;
};
struct Scroll {
    double dy = 600.0;
    std::optional<uint32_t> ref;
    std::optional<Point> at;
    bool operator==(const Scroll&) const = default;
};
struct Shot {
    bool operator==(const Shot&) const = default;
};
struct Console {
    bool clear = false;
    bool operator==(const Console&) const = default;
};

/// What one browser job does. The alternatives' order is the kinds' numbering.
struct Ask {
    std::variant<Open, Read, Click, Type, Scroll, Shot, Console> value;

    size_t kind() const { return value.index(); }
    template <typename T> const T* as() const { return std::get_if<T>(&value); }
    /// Open, Click, Type and Scroll need the act right; the others the read right.
    bool acts() const;
    /// "open an address", "read this page", ...
    static std::string_view wish(size_t kind);
    bool operator==(const Ask&) const = default;
};

struct List {
    bool operator==(const List&) const = default;
};
/// browser_open without card or here: a new card at `url`.
struct Add {
    std::string url;
    bool operator==(const Add&) const = default;
};
struct CardJob {
    /// None: the only card, or the one this client used last.
    std::optional<uint64_t> card;
    Ask ask;
    bool operator==(const CardJob&) const = default;
};

struct Request {
    std::variant<List, Add, CardJob> value;

    /// The call's request, or the error whose message is the sentence that tells the agent what was wrong.
    static platform::Result<Request> parse(std::string_view name, const platform::json::Value& arguments);
    bool operator==(const Request&) const = default;
};

/// The eight tool definitions, browser_list first.
platform::json::Value tools();

/// What browser_open goes to for its url argument, or the sentence refusing it.
platform::Result<std::string> web_address(std::string_view url);

} // namespace canvas::browser::agent
