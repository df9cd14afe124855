// A move-only callable for persistent callbacks; small captures (up to 48 bytes) are stored inline.
#pragma once

#include <cassert>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace platform {

template <class Signature> class UniqueFn;

// Holds a callable's bytes, or a pointer to it, in `m_storage`, and reaches it through a table of
// functions made for its type. A null `m_ops` means empty.
template <class R, class... Args> class UniqueFn<R(Args...)> {
public:
    static constexpr size_t INLINE_BYTES = 48;

    UniqueFn() = default;
    UniqueFn(std::nullptr_t) { }
    // Leaves out UniqueFn itself, so that moving one picks the move constructor and does not wrap
    // it in another.
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, UniqueFn> && std::is_invocable_r_v<R, F&, Args...>)
        UniqueFn(F&& function)
    {
        using Stored = std::decay_t<F>;
        if constexpr (fits_inline<Stored>()) {
            new (m_storage) Stored(std::forward<F>(function));
            m_ops = &inline_ops<Stored>;
        } else {
            *reinterpret_cast<Stored**>(m_storage) = new Stored(std::forward<F>(function));
            m_ops = &heap_ops<Stored>;
        }
    }
    UniqueFn(UniqueFn&& other) noexcept { take(other); }
    UniqueFn& operator=(UniqueFn&& other) noexcept
    {
        if (this != &other) {
            // `take` overwrites the storage without destroying what is there, so the old callable
            // must go first.
            reset();
            take(other);
        }
        return *this;
    }
    UniqueFn(const UniqueFn&) = delete;
    UniqueFn& operator=(const UniqueFn&) = delete;
    ~UniqueFn() { reset(); }

    explicit operator bool() const { return m_ops != nullptr; }
    R operator()(Args... args)
    {
        // Calling an empty one breaks the precondition; the assert checks it only when NDEBUG is
        // not defined.
        assert(m_ops && "calling an empty UniqueFn");
        return m_ops->call(m_storage, std::forward<Args>(args)...);
    }
    void reset()
    {
        if (m_ops) {
            m_ops->destroy(m_storage);
            m_ops = nullptr;
        }
    }

private:
    struct Ops {
        R (*call)(void*, Args&&...);
        void (*move)(void* from, void* to) noexcept;
        void (*destroy)(void*) noexcept;
    };

    // A throwing move must go to the heap, because the `move` operation is noexcept; there only
    // the pointer is copied.
    template <class F> static constexpr bool fits_inline()
    {
        return sizeof(F) <= INLINE_BYTES && alignof(F) <= alignof(std::max_align_t)
            && std::is_nothrow_move_constructible_v<F>;
    }

    template <class F>
    static constexpr Ops inline_ops {
        [](void* storage, Args&&... args) -> R {
            return (*static_cast<F*>(storage))(std::forward<Args>(args)...);
        },
        [](void* from, void* to) noexcept {
            new (to) F(std::move(*static_cast<F*>(from)));
            // Moving also ends the source object's life, so `take` clears the source's `m_ops` to
            // prevent a second destruction.
            static_cast<F*>(from)->~F();
        },
        [](void* storage) noexcept { static_cast<F*>(storage)->~F(); },
    };

    // The storage holds only a pointer here, hence the double dereference; ownership passes with
    // the pointer.
    template <class F>
    static constexpr Ops heap_ops {
        [](void* storage, Args&&... args) -> R {
            return (**static_cast<F**>(storage))(std::forward<Args>(args)...);
        },
        [](void* from, void* to) noexcept { *static_cast<F**>(to) = *static_cast<F**>(from); },
        [](void* storage) noexcept { delete *static_cast<F**>(storage); },
    };

    void take(UniqueFn& other) noexcept
    {
        if (other.m_ops) {
            other.m_ops->move(other.m_storage, m_storage);
            m_ops = other.m_ops;
            other.m_ops = nullptr;
        }
    }

    // Left uninitialised; its bytes have a meaning only while `m_ops` is set.
    alignas(std::max_align_t) std::byte m_storage[INLINE_BYTES];
    const Ops* m_ops = nullptr;
};

} // namespace platform
