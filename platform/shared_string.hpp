// An immutable UTF-8 string, cheap to copy: literals are referenced, other texts shared.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class SharedString {
public:
    SharedString() = default;
    /// A string literal, referenced without copying. Only const character arrays take this path,
    /// so a mutable buffer is copied by the string_view constructor instead.
    template <size_t N>
    SharedString(const char (&literal)[N])
        : m_view(literal, N - 1)
    {
    }
    SharedString(std::string text)
        : m_owned(std::make_shared<const Owned>(std::move(text)))
        , m_view(m_owned->text)
    {
    }
    explicit SharedString(std::string_view text)
        : SharedString(std::string(text))
    {
    }
    /// A text that lives as long as the program (a table of constants), referenced without copying.
    static SharedString from_static(std::string_view text)
    {
        SharedString shared;
        shared.m_view = text;
        return shared;
    }

    std::string_view view() const { return m_view; }
    operator std::string_view() const { return m_view; }
    const char* data() const { return m_view.data(); }
    size_t size() const { return m_view.size(); }
    bool empty() const { return m_view.empty(); }
    std::string str() const { return std::string(m_view); }

    bool operator==(const SharedString& other) const { return m_view == other.m_view; }
    bool operator==(std::string_view other) const { return m_view == other; }
    template <size_t N> bool operator==(const char (&literal)[N]) const
    {
        return m_view == std::string_view(literal, N - 1);
    }
    auto operator<=>(const SharedString& other) const { return m_view <=> other.m_view; }
    /// `std::hash` of the bytes; an owned text reckons it once for all its copies (a long reply's pieces
    /// are looked up in the text caches every frame).
    size_t hash() const
    {
        if (!m_owned)
            return std::hash<std::string_view>()(m_view);
        if (m_owned->hashed.load(std::memory_order_acquire))
            return m_owned->hash.load(std::memory_order_relaxed);
        size_t hash = std::hash<std::string_view>()(m_view);
        m_owned->hash.store(hash, std::memory_order_relaxed);
        m_owned->hashed.store(true, std::memory_order_release);
        return hash;
    }

private:
    struct Owned {
        explicit Owned(std::string text_in)
            : text(std::move(text_in))
        {
        }
        std::string text;
        mutable std::atomic<size_t> hash { 0 };
        mutable std::atomic<bool> hashed { false };
    };
    std::shared_ptr<const Owned> m_owned;
    std::string_view m_view;
};

} // namespace platform

template <> struct std::hash<platform::SharedString> {
    size_t operator()(const platform::SharedString& text) const noexcept { return text.hash(); }
};
