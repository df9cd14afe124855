// Syntax colours of one file edit: per old and new line number, the coloured runs of the rows the replay
// can show, and the small text functions the replay and its rows share. Pure; runs off the UI thread.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "live_diff/syntax.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace live_diff::highlight {

/// Byte ranges of a row's text as the replay shows it (tabs as four spaces), with their styles.
using Runs = std::vector<gui::HighlightRun>;
using RowRuns = std::map<uint32_t, Runs>;

/// The file's whole text around one edit, when known.
struct SourceTexts {
    std::optional<std::string> before;
    std::optional<std::string> after;
    bool operator==(const SourceTexts&) const = default;
};

/// How an edit's transcript line is read back.
using LineReader = std::function<std::optional<transcript::SourceTexts>(const transcript::SourceLine&)>;

/// What the colouring job reads back for an edit: nothing for a sensitive edit or one without a recorded
/// transcript line, and nothing when the line cannot be read again. The line is read here unless `read` is
/// given.
SourceTexts read_sources(const transcript::FileEdit& edit, const LineReader& read = {});

/// The colouring of one edit; built once, then shared read-only.
struct EditHighlights {
    /// Removed rows, by old line number.
    RowRuns before_rows;
    /// Context and added rows, by new line number.
    RowRuns after_rows;

    /// The new line's runs when the row has a new line, else the old line's; borrowed.
    const Runs* for_row(std::optional<uint32_t> old_line, std::optional<uint32_t> new_line) const;
};

inline constexpr uint32_t KEYWORD_COLOR = 0x569CD6;
inline constexpr uint32_t CONTROL_COLOR = 0xC586C0;
/// Words that change the flow of control, compared exactly.
extern const std::array<std::string_view, 32> CONTROL_KEYWORDS;
/// Tag, attribute and bracket patterns of JSX, added to the "tsx" and "javascript" queries.
extern const std::string_view JSX_HIGHLIGHTS;

/// One of the twelve language names, from the file name's extension (ASCII case ignored).
std::optional<std::string_view> language_for(std::string_view path);

/// The parses and runs of the files coloured last, by path: a later text of one of them is parsed from its
/// tree, and only the rows its change can reach are coloured again, the others taken as they were. Shared
/// by the colouring jobs, which run at once on the background pool.
class Memory {
public:
    /// The one the colour cache's jobs share.
    static Memory& shared();

    /// Files kept: the edits on screen and the next few are mostly of a handful of files.
    static constexpr size_t FILES = 8;

    struct File {
        std::string path;
        std::string language;
        /// Its text and tree.
        std::shared_ptr<const syntax::Highlighter> parsed;
        /// The runs known of its lines, by line number.
        RowRuns rows;
        /// Embedded pieces parsed as one text were met: no run is carried from it.
        bool combined = false;
    };
    /// What is kept of `path` in `language`; null when nothing is.
    std::shared_ptr<const File> find(std::string_view path, std::string_view language) const;
    /// Keeps `file` as the latest of its path, the oldest other path going past `FILES`.
    void keep(std::shared_ptr<const File> file);
    void clear();
    size_t size() const;

    Memory();
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// None for a sensitive edit, a path without a language, or a cancelled job. A grammar that cannot load
/// or a parse past its time limit leaves the rows plain. With `memory`, the file's earlier colouring is
/// started from and the result kept there: the same runs as without it.
std::optional<EditHighlights> highlight_edit(const transcript::FileEdit& edit, const SourceTexts& sources,
    const syntax::Limits& limits = {}, Memory* memory = nullptr);

/// The runs of the wanted rows (numbered from 1) of a whole text.
RowRuns highlight_lines(std::string_view language, std::string_view text, const std::set<uint32_t>& rows,
    const syntax::Limits& limits = {});

/// The text after the hunks; none when they do not fit the text.
std::optional<std::string> apply_patch(std::string_view before, std::span<const transcript::Hunk> hunks);

/// A run in the keyword colour over a control-flow word takes the control colour.
gui::HighlightRun recolor_control(std::string_view text, gui::HighlightRun run);

/// Adds the JSX patterns to the registry's "tsx" and "javascript" queries, once per process.
void register_languages();

/// Byte length of the first `n` characters.
size_t prefix_len(std::string_view text, size_t n);

/// Every tab becomes four spaces, whatever its column.
std::string expand_tabs(std::string_view text);

} // namespace live_diff::highlight
