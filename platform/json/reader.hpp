// Strict JSON reading: the caller declares the keys it wants and where their values go.
#pragma once

#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform::json {

class Reader;

namespace detail {
struct Slot;
struct Access;

/// The first 8 bytes of a key, zero-padded: with the length, a quick first test of equality.
inline uint64_t key_prefix(std::string_view key)
{
    uint64_t prefix = 0;
    std::memcpy(&prefix, key.data(), key.size() < sizeof prefix ? key.size() : sizeof prefix);
    return prefix;
}

/// A borrowed callable `Result<void>(Reader)`.
struct Visit {
    Result<void> (*call)(void* callable, Reader reader);
    void* callable;

    template <typename F> static Visit of(F& callable);
};
} // namespace detail

/// Keys given twice in an object read into a `Value`: refused, the last value kept in the first one's place,
/// or every member kept where it stands (for readers that refuse repeats only where they matter and write
/// the rest back as it was). Keys declared in `Fields` are always refused twice.
enum class Duplicates : uint8_t { Refuse, KeepLast, KeepAll };

/// What happens to values nobody reads. Checked reads them through, so a fault anywhere in the text is
/// refused (the choice for settings files); Skipped passes over them by their brackets only, so an unread
/// value may hide a fault (the choice for hot readers of large logs).
enum class Unread : uint8_t { Checked, Skipped };

struct ReadOptions {
    /// Objects and arrays nested deeper than this are refused (the root object is at depth 1).
    size_t max_depth = 128;
    /// A string that the caller reads (or a key or string read into a `Value`) longer than this, in
    /// unescaped bytes, is refused.
    size_t max_string_bytes = std::numeric_limits<size_t>::max();
    Duplicates duplicates = Duplicates::Refuse;
    Unread unread = Unread::Checked;
};

/// The JSON text of a value as it stands in the input, without the whitespace around it.
struct RawJson {
    std::string text;

    bool operator==(const RawJson&) const = default;
};

class Fields;

/// One value of a text being read: a forward-only cursor, valid only inside the callback that received it.
/// Each value is read once; what a callback leaves unread is passed over as `ReadOptions::unread` says.
/// Errors name the key and place: `expected an integer for "version" at line 1, column 13`.
class Reader {
public:
    /// What the value is, without reading it (from its first bytes: a malformed value may look like Null
    /// here, and fails when read).
    Kind kind() const;
    /// Reads the value if it is null: true then, false (nothing read) when it is something else.
    Result<bool> take_null();

    Result<bool> boolean();
    /// An integer that fits in i64; a fraction such as 2.0 is refused.
    Result<int64_t> integer();
    /// An integer that fits in u64.
    Result<uint64_t> unsigned_integer();
    /// Any number, integers converted to f64.
    Result<double> number();
    /// The unescaped string.
    Result<std::string> string();
    /// The unescaped string in the reader's buffer: valid until the callback that received this reader
    /// returns.
    Result<std::string_view> string_view();
    Result<RawJson> raw();
    /// The whole value as an open-shaped tree.
    Result<Value> value();
    /// Reads an object: each declared key into its target, the others as `fields` says.
    Result<void> object(const Fields& fields);
    /// Reads an array, calling `visit(Reader element)` -> `Result<void>` for each element in order.
    template <typename F> Result<void> elements(F&& visit) { return elements_with(detail::Visit::of(visit)); }

    /// Typed reads, as `Fields` targets use them. Integer targets refuse fractions and values out of
    /// their range; std::optional takes null as empty; std::vector reads an array.
    Result<void> read(bool& out);
    template <std::integral T>
    requires(!std::same_as<T, bool>) Result<void> read(T& out);
    Result<void> read(double& out);
    Result<void> read(float& out);
    Result<void> read(std::string& out);
    /// Valid until the callback that received this reader returns.
    Result<void> read(std::string_view& out);
    Result<void> read(RawJson& out);
    Result<void> read(Value& out);
    template <typename T> Result<void> read(std::optional<T>& out);
    template <typename T> Result<void> read(std::vector<T>& out);

    /// `message` at this value's place: "<message> at line 3, column 5".
    Error error(std::string_view message) const;
    /// The member's key; empty for the document's root and for array elements.
    std::string_view key() const;

private:
    friend struct detail::Access;
    explicit Reader(detail::Slot& slot)
        : m_slot(&slot)
    {
    }
    Result<void> elements_with(detail::Visit visit);
    Result<int64_t> integer_between(int64_t min, int64_t max);
    Result<uint64_t> unsigned_up_to(uint64_t max);

    detail::Slot* m_slot;
};

/// The keys of an object that a caller wants and where each value goes; keys not declared are skipped,
/// unless `others` or `refuse_others` says otherwise. A declared key given twice is refused. Keys are
/// borrowed: they must outlive the Fields (string literals do). At most `CAPACITY` keys.
///
///     ORVILAN_TRY(reader.object(json::Fields()
///             .field("version", place.version)          // required; read into the variable
///             .optional("monitor_uuid", place.monitor)  // std::optional<std::string>: null is empty
///             .optional("size", [&](json::Reader size) { return size.object(size_fields); })));
class Fields {
public:
    static constexpr size_t CAPACITY = 32;
    /// Room for a callback's captures: capture by reference.
    static constexpr size_t CALLBACK_BYTES = 48;

    // User-provided, so that `Fields()` leaves the binding table uninitialised instead of zeroing it.
    Fields() { }
    Fields(const Fields&) = delete;
    Fields& operator=(const Fields&) = delete;

    /// A key that must be present. `target` is a variable that `Reader::read` knows, or a callback
    /// `Result<void>(Reader)`.
    template <typename T> Fields& field(std::string_view key, T&& target)
    {
        return add(key, Presence::Required, std::forward<T>(target));
    }
    /// A key that may be absent; the target is left as it was then.
    template <typename T> Fields& optional(std::string_view key, T&& target)
    {
        return add(key, Presence::Optional, std::forward<T>(target));
    }
    /// Keys not declared go to `visit(std::string_view key, Reader value)` -> `Result<void>`; the key is
    /// valid during the call.
    template <typename F> Fields& others(F&& visit);
    /// A key not declared is refused.
    Fields& refuse_others()
    {
        m_refuse_others = true;
        return *this;
    }

private:
    friend class Reader;
    enum class Presence : uint8_t { Required, Optional };
    // Trivial members only, so that a new Fields leaves the table uninitialised.
    struct Binding {
        const char* key; // m_lengths holds its length
        Result<void> (*read)(const void* storage, Reader& reader);
        alignas(std::max_align_t) std::byte storage[CALLBACK_BYTES];
        Presence presence;
    };
    using OthersCall = Result<void> (*)(const void* storage, std::string_view key, Reader& reader);

    template <typename T> Fields& add(std::string_view key, Presence presence, T&& target);
    template <typename F> static void store(std::byte* storage, const F& callable);
    /// `prefix`: the key's first 8 bytes as `detail::key_prefix` makes them.
    int find(std::string_view key, uint64_t prefix) const;

    // Keys are matched on length and first 8 bytes, kept apart from the bindings so the search stays in
    // one cache line or two.
    uint64_t m_prefixes[CAPACITY];
    size_t m_lengths[CAPACITY];
    Binding m_bindings[CAPACITY];
    size_t m_count = 0;
    OthersCall m_others = nullptr;
    alignas(std::max_align_t) std::byte m_others_storage[CALLBACK_BYTES];
    bool m_refuse_others = false;
};

/// Reads one JSON document, calling `visit(Reader root)` -> `Result<void>`; the text must hold one value
/// with nothing but whitespace around it.
template <typename F> Result<void> read(std::string_view text, F&& visit, const ReadOptions& options = {});
/// Reads a document whose root is an object with these fields.
Result<void> read_object(std::string_view text, const Fields& fields, const ReadOptions& options = {});
/// Reads a whole document into an open-shaped tree.
Result<Value> parse(std::string_view text, const ReadOptions& options = {});

namespace detail {
Result<void> read_with(std::string_view text, Visit visit, const ReadOptions& options);
}

// Templates.

template <typename F> detail::Visit detail::Visit::of(F& callable)
{
    return Visit { [](void* f, Reader reader) -> Result<void> { return (*static_cast<F*>(f))(reader); },
        const_cast<void*>(static_cast<const void*>(std::addressof(callable))) };
}

template <typename F> Result<void> read(std::string_view text, F&& visit, const ReadOptions& options)
{
    return detail::read_with(text, detail::Visit::of(visit), options);
}

template <std::integral T>
requires(!std::same_as<T, bool>) Result<void> Reader::read(T& out)
{
    using Limits = std::numeric_limits<T>;
    if constexpr (std::is_signed_v<T>)
        out = T(ORVILAN_TRY(integer_between(int64_t(Limits::min()), int64_t(Limits::max()))));
    else
        out = T(ORVILAN_TRY(unsigned_up_to(uint64_t(Limits::max()))));
    return {};
}

template <typename T> Result<void> Reader::read(std::optional<T>& out)
{
    if (ORVILAN_TRY(take_null())) {
        out.reset();
        return {};
    }
    T value {};
    ORVILAN_TRY(read(value));
    out = std::move(value);
    return {};
}

template <typename T> Result<void> Reader::read(std::vector<T>& out)
{
    out.clear();
    return elements([&out](Reader element) -> Result<void> {
        T item {};
        ORVILAN_TRY(element.read(item));
        out.push_back(std::move(item));
        return {};
    });
}

template <typename F> void Fields::store(std::byte* storage, const F& callable)
{
    static_assert(sizeof(F) <= CALLBACK_BYTES && std::is_trivially_copyable_v<F>,
        "a Fields callback must be small and trivially copyable: capture by reference");
    new (storage) F(callable);
}

template <typename T> Fields& Fields::add(std::string_view key, Presence presence, T&& target)
{
    assert(m_count < CAPACITY && "too many keys for one Fields");
    m_prefixes[m_count] = detail::key_prefix(key);
    m_lengths[m_count] = key.size();
    Binding& binding = m_bindings[m_count++];
    binding.key = key.data();
    binding.presence = presence;
    using Target = std::remove_cvref_t<T>;
    if constexpr (std::is_invocable_r_v<Result<void>, const Target&, Reader>) {
        store(binding.storage, target);
        binding.read = [](const void* storage, Reader& reader) -> Result<void> {
            return (*std::launder(static_cast<const Target*>(storage)))(reader);
        };
    } else {
        static_assert(std::is_lvalue_reference_v<T>, "a Fields target must be a variable or a callback");
        store(binding.storage, &target);
        binding.read = [](const void* storage, Reader& reader) -> Result<void> {
            return reader.read(**std::launder(static_cast<Target* const*>(storage)));
        };
    }
    return *this;
}

template <typename F> Fields& Fields::others(F&& visit)
{
    using Callback = std::remove_cvref_t<F>;
    store(m_others_storage, visit);
    m_others = [](const void* storage, std::string_view key, Reader& reader) -> Result<void> {
        return (*std::launder(static_cast<const Callback*>(storage)))(key, reader);
    };
    return *this;
}

} // namespace platform::json
