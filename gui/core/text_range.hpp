// Ranges into texts: UTF-8 byte offsets, or UTF-16 code units for input methods.
#pragma once

#include <cstddef>

namespace gui {

struct ByteRange {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const ByteRange&) const = default;
    size_t length() const { return end - start; }
    bool empty() const { return end <= start; }
};

struct Utf16Range {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const Utf16Range&) const = default;
    size_t length() const { return end - start; }
    bool empty() const { return end <= start; }
};

} // namespace gui
