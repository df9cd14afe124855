// Lenient reading of JSON Lines: one value per line, each bad line refused on its own and counted.
#pragma once

#include "platform/json/reader.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

struct LineError {
    /// 1-based, counted across every `read` of the LineReader.
    size_t line;
    std::string message;

    bool operator==(const LineError&) const = default;
};

/// What one `LineReader::read` did.
struct LinesRead {
    /// Bytes of the text that were read, up to and including the last line break. The caller keeps the
    /// rest (a partial last line) and passes it again with what follows.
    size_t consumed = 0;
    /// Lines that the visitor accepted; blank lines count nowhere.
    size_t good = 0;
    /// Lines refused: bad JSON, a limit, or an error returned by the visitor.
    size_t bad = 0;
    /// The first `LineReader::MAX_ERRORS` bad lines, in order.
    std::vector<LineError> errors;
};

/// What to do with a last line that has no line break.
enum class LastLine : uint8_t {
    Keep, ///< the writer may still be writing it: leave it unread
    Read, ///< the text is complete: read it as a line
};

/// Reads JSON Lines through a visitor, reusing one parser and its buffers for every line. One thread at a
/// time. The line number carries on from one `read` to the next, as a tailer feeds a file in pieces.
///
///     json::LineReader lines({ .unread = json::Unread::Skipped });
///     json::LinesRead read = lines.read(chunk, [&](json::Reader line) -> Result<void> {
///         Record record;
///         ORVILAN_TRY(line.object(json::Fields().field("type", record.type).optional("uuid", record.uuid)));
///         records.push_back(std::move(record));
///         return {};
///     });
///     chunk.erase(0, read.consumed);
class LineReader {
public:
    static constexpr size_t MAX_ERRORS = 100;

    explicit LineReader(ReadOptions options = {}, size_t first_line = 1);
    ~LineReader();
    LineReader(LineReader&&) noexcept;
    LineReader& operator=(LineReader&&) noexcept;

    /// Calls `visit(Reader line)` -> `Result<void>` for each non-blank line of `text`; strings read as
    /// std::string_view are valid only during the call.
    template <typename F> LinesRead read(std::string_view text, F&& visit, LastLine last = LastLine::Keep)
    {
        return read_with(text, detail::Visit::of(visit), last);
    }
    /// Reads all of `text` as one value, line breaks being white space in it, without looking for them:
    /// for a caller that cut the line already.
    template <typename F> Result<void> read_one(std::string_view text, F&& visit)
    {
        return read_one_with(text, detail::Visit::of(visit));
    }
    /// The number the next line will have.
    size_t next_line() const;

private:
    LinesRead read_with(std::string_view text, detail::Visit visit, LastLine last);
    Result<void> read_one_with(std::string_view text, detail::Visit visit);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::json
