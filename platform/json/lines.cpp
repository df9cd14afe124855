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
    detail::ondemand::parser parser;
    /// A copy of a line that ends too near the end of the caller's text for simdjson to read past it.
    std::string padded;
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

// `readable` is how many bytes from the line's start may be read: simdjson looks up to
// SIMDJSON_PADDING bytes past the end of what it parses.
Result<void> read_line(detail::ondemand::parser& parser, std::string& padded, const ReadOptions& options,
    std::string_view line, size_t readable, size_t number, detail::Visit visit)
{
    const char* bytes = line.data();
    if (readable < line.size() + simdjson::SIMDJSON_PADDING) {
        padded.assign(line);
        padded.resize(line.size() + simdjson::SIMDJSON_PADDING, ' ');
        bytes = padded.data();
    }
    detail::ondemand::document document;
    detail::Text text { bytes, bytes + line.size(), number, &options, &document };
    const simdjson::error_code code
        = parser.iterate(bytes, line.size(), line.size() + simdjson::SIMDJSON_PADDING).get(document);
    if (code)
        return detail::iterate_error(code, text);
    return detail::read_root(text, visit);
}

} // namespace

LineReader::LineReader(ReadOptions options, size_t first_line)
    : m_impl(std::make_unique<Impl>(options, first_line))
{
}

LineReader::~LineReader() = default;
LineReader::LineReader(LineReader&&) noexcept = default;
LineReader& LineReader::operator=(LineReader&&) noexcept = default;

size_t LineReader::next_line() const
{
    return m_impl->next_line;
}

LinesRead LineReader::read_with(std::string_view text, detail::Visit visit, LastLine last)
{
    LinesRead report;
    const char* const end = text.data() + text.size();
    const char* cursor = text.data();
    while (cursor < end) {
        const auto* newline = static_cast<const char*>(std::memchr(cursor, '\n', size_t(end - cursor)));
        if (!newline && last == LastLine::Keep)
            break;
        const std::string_view line(cursor, size_t((newline ? newline : end) - cursor));
        cursor = newline ? newline + 1 : end;
        report.consumed = size_t(cursor - text.data());
        const size_t number = m_impl->next_line++;
        if (is_blank(line))
            continue;
        auto read = read_line(
            m_impl->parser, m_impl->padded, m_impl->options, line, size_t(end - line.data()), number, visit);
        if (read) {
            ++report.good;
            continue;
        }
        ++report.bad;
        if (report.errors.size() < MAX_ERRORS)
            report.errors.push_back(LineError { number, read.error().text() });
    }
    return report;
}

} // namespace platform::json
