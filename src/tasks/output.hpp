// The text side of a background command's output: raw chunks in, clean bounded lines out, with the
// exit code and progress that the output itself announces.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tasks::output {

inline constexpr size_t MAX_LINES = 200;
/// Bytes kept of one line; one more character may follow the last kept byte.
inline constexpr size_t MAX_LINE_BYTES = 16 * 1024;

struct Percent {
    float value = 0;
    bool operator==(const Percent&) const = default;
};
struct Fraction {
    uint32_t done = 0;
    uint32_t total = 0;
    bool operator==(const Fraction&) const = default;
};
struct Compiled {
    uint32_t count = 0;
    bool operator==(const Compiled&) const = default;
};
using ProgressHint = std::variant<Percent, Fraction, Compiled>;

/// The last lines of one output, fed raw byte chunks as they are read. Owned by one thread.
class OutputRing {
public:
    void push_bytes(std::string_view bytes);

    /// The stored lines, oldest first, cleaned.
    std::vector<std::string> lines();
    /// The lines stored since the last take (at most all of them), cleaned, oldest first; zeroes `pushed`.
    std::vector<std::string> take_pushed();
    /// The line being assembled, uncleaned.
    const std::string& current() const { return m_current; }
    std::optional<int32_t> exit_code() const { return m_exit_code; }
    /// Lines stored since the last take.
    uint64_t pushed() const { return m_pushed; }

private:
    struct Line {
        std::string text;
        // Lines are cleaned when first read: most lines of a fast output are pushed out unread.
        bool cleaned = false;
    };
    void push_text(std::string_view bytes);
    void push_range(std::string_view text);
    void handle_special(char32_t character, std::string_view encoded);
    void end_line();
    std::string& cleaned(Line& line);

    std::deque<Line> m_lines;
    std::string m_current;
    std::string m_carry;
    std::optional<int32_t> m_exit_code;
    uint64_t m_pushed = 0;
    bool m_pending_cr = false;
};

/// Without terminal control sequences (CSI, OSC, two-character escapes, C1 CSI).
std::string strip_ansi(std::string_view text);
/// A line as shown: controls stripped, credentials masked, tabs and line feeds as spaces, no trailing
/// white space.
std::string clean_line(std::string_view text);
/// The code of an "[exited with code N]" trailer line.
std::optional<int32_t> trailer_code(std::string_view line);
/// A bracketed fraction or a percentage in the line; never `Compiled`.
std::optional<ProgressHint> progress_hint(std::string_view line);

} // namespace tasks::output
