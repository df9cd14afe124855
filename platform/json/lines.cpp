/*
 * Splits a text at newlines and passes each line that is not blank to one shared parser, carrying
 * on after a bad line. The line number lives in `Impl` and outlasts a call, so a text can be fed
 * in pieces: the caller passes again whatever lies beyond `consumed`.
 */
#include "platform/json/lines.hpp"

#include "platform/json/reader_detail.hpp"

#include <cstring>

namespace platform::json {

struct LineReader::Impl {
    Impl(ReadOptions read_options, size_t first_line)
        : options(read_options)
        , next_line(first_line)
    {
    }

    ReadOptions options;
    size_t next_line;
    detail::LineParser parser;
};

namespace {

bool is_blank(std::string_view line)
{
    for (const char byte : line) {
        if (byte != ' ' && byte != '\t' && byte != '\r')
            return false;
    }
    return true;
}

} // namespace

LineReader::LineReader(ReadOptions options, size_t first_line)
    : m_impl(std::make_unique<Impl>(options, first_line))
{
}

// Defaulted here because destroying `Impl` needs its complete type.
LineReader::~LineReader() = default;
LineReader::LineReader(LineReader&&) noexcept = default;
LineReader& LineReader::operator=(LineReader&&) noexcept = default;

size_t LineReader::next_line() const
{
    return m_impl->next_line;
}

Result<void> LineReader::read_one_with(std::string_view text, detail::Visit visit)
{
    // The line number is used up even when the read fails.
    return m_impl->parser.read(text, text.size(), m_impl->next_line++, m_impl->options, visit);
}

LinesRead LineReader::read_with(std::string_view text, detail::Visit visit, LastLine last)
{
    LinesRead report;
    const char* const end = text.data() + text.size();
    const char* cursor = text.data();
    while (cursor < end) {
        const auto* newline = static_cast<const char*>(std::memchr(cursor, '\n', size_t(end - cursor)));
        // For "1\n2", `Keep` stops with 2 bytes consumed and the "2" unnumbered; otherwise all 3
        // are consumed.
        if (!newline && last == LastLine::Keep)
            break;
        const std::string_view line(cursor, size_t((newline ? newline : end) - cursor));
        cursor = newline ? newline + 1 : end;
        report.consumed = size_t(cursor - text.data());
        const size_t number = m_impl->next_line++;
        // Blank lines use up a number but count as neither good nor bad.
        if (is_blank(line))
            continue;
        auto read = m_impl->parser.read(line, size_t(end - line.data()), number, m_impl->options, visit);
        if (read) {
            ++report.good;
            continue;
        }
        ++report.bad;
        // Only the stored messages are capped; `bad` keeps counting.
        if (report.errors.size() < MAX_ERRORS)
            report.errors.push_back(LineError { number, read.error().text() });
    }
    return report;
}

} // namespace platform::json
