// A single-threaded shared cell: the atlas stage and the canvas element that paints its scene hold one
// value between them on the UI thread. Borrows are checked, so a painter running while the stage writes is
// caught as the programming error it is instead of drawing a half-switched scene.
#pragma once

#include <cassert>
#include <memory>
#include <utility>

namespace rarar::cell {

template <class T> class Cell {
public:
    template <class... Args>
    explicit Cell(Args&&... args)
        : m_value(std::forward<Args>(args)...)
    {
    }
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;

    /// Runs `f` with the value for writing; nothing else may hold it meanwhile.
    template <class F> decltype(auto) write(F&& f)
    {
        assert(m_borrows == 0 && "the cell is already borrowed");
        Guard guard(m_borrows, -1);
        return std::forward<F>(f)(m_value);
    }
    /// Runs `f` with the value for reading; readers may nest, a writer may not be active.
    template <class F> decltype(auto) read(F&& f) const
    {
        assert(m_borrows >= 0 && "the cell is being written");
        Guard guard(m_borrows, m_borrows + 1);
        return std::forward<F>(f)(std::as_const(m_value));
    }
    /// The value for reading unless someone writes it now: callbacks that may run inside a paint use this.
    template <class F> bool try_read(F&& f) const
    {
        if (m_borrows < 0)
            return false;
        read(std::forward<F>(f));
        return true;
    }
    bool borrowed() const { return m_borrows != 0; }

private:
    struct Guard {
        Guard(int& borrows, int value)
            : m_borrows(borrows)
            , m_previous(borrows)
        {
            borrows = value;
        }
        ~Guard() { m_borrows = m_previous; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        int& m_borrows;
        int m_previous;
    };

    T m_value;
    mutable int m_borrows = 0; // -1 while written, else the number of readers
};

template <class T> using Shared = std::shared_ptr<Cell<T>>;

template <class T, class... Args> Shared<T> make_shared(Args&&... args)
{
    return std::make_shared<Cell<T>>(std::forward<Args>(args)...);
}

} // namespace rarar::cell
