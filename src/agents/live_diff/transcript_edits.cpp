// File edits rebuilt from the structured patches of tool results, and their source texts read back.
#include "agents/live_diff/transcript.hpp"
#include "agents/live_diff/transcript_detail.hpp"
#include "agents/live_diff/transcript_records.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include <algorithm>
#include <fstream>

namespace live_diff::transcript {

namespace {

// What a patch line's first character says it is; none for the "\ No newline" notes and the like.
std::optional<LineKind> line_kind(char marker)
{
    switch (marker) {
    case ' ':
        return LineKind::Context;
    case '-':
        return LineKind::Removed;
    case '+':
        return LineKind::Added;
    default:
        return std::nullopt;
    }
}

// What stands in for every line of a credential-bearing file.
constexpr std::string_view REDACTED = "\u2022\u2022\u2022\u2022 redacted";
// Ties the placeholder to the shared mask at compile time, so a change of MASK that this text does
// not follow stops the build.
static_assert(REDACTED.starts_with(MASK));

// Strips the whole run of returns, so "a\r\r" becomes "a"; the result is a view of the same bytes,
// not a copy.
std::string_view without_trailing_returns(std::string_view text)
{
    while (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    return text;
}

// Works in two passes because arena arrays are sized once: the first counts the hunks with at
// least one recognised line, the second fills them. Both must apply the same test, or `index`
// would no longer match `kept`.
std::span<const view::Hunk> hunks_of(const RawPatchResult& patch, bool sensitive, Arena& arena)
{
    size_t kept = 0;
    for (const RawHunk& raw : patch.structured_patch) {
        for (const std::string_view line : raw.lines) {
            if (!line.empty() && line_kind(line[0])) {
                ++kept;
                break;
            }
        }
    }
    const std::span<view::Hunk> hunks = arena.array<view::Hunk>(kept);
    size_t index = 0;
    for (const RawHunk& raw : patch.structured_patch) {
        size_t count = 0;
        for (const std::string_view line : raw.lines)
            count += !line.empty() && line_kind(line[0]);
        if (count == 0)
            continue;
        const std::span<view::DiffLine> lines = arena.array<view::DiffLine>(count);
        size_t at = 0;
        for (const std::string_view line : raw.lines) {
            // An empty string has no first character to read, so it is ruled out before line[0].
            const std::optional<LineKind> kind = line.empty() ? std::nullopt : line_kind(line[0]);
            if (kind) {
                // The marker goes into the kind and is cut from the text: "+int x;\r" becomes an
                // Added line "int x;". A sensitive line keeps its kind, but its text is the
                // constant, which needs no copy.
                lines[at++] = view::DiffLine { *kind,
                    sensitive ? REDACTED : arena.copy(without_trailing_returns(line.substr(1))) };
            }
        }
        hunks[index++]
            = view::Hunk { .old_start = raw.old_start, .new_start = raw.new_start, .lines = lines };
    }
    return hunks;
}

// A created file reported without hunks: its whole content as added lines.
std::span<const view::Hunk> created_content(const RawPatchResult& patch, bool sensitive, Arena& arena)
{
    const std::string_view* content = patch.content ? patch.content->as_string() : nullptr;
    if (!content || content->empty())
        return {};
    // Sensitive content is needed only to count its lines, so it is not copied into the arena;
    // otherwise the lines below are views into the copy.
    std::string_view text = sensitive ? *content : arena.copy(*content);
    // A final newline ends the last line instead of starting another: "a\nb\n" gives two lines,
    // and a lone "\n" gives one empty line.
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    size_t count = 1;
    for (const char byte : text)
        count += byte == '\n';
    const std::span<view::DiffLine> lines = arena.array<view::DiffLine>(count);
    size_t start = 0;
    for (view::DiffLine& line : lines) {
        // On the last line find returns npos, which min turns into the text's size. For "a\nbc"
        // the ends are 1 and 4; `start` then becomes 5, past the text, but the loop has run its
        // `count` times and does not use it.
        const size_t end = std::min(text.find('\n', start), text.size());
        line = view::DiffLine { LineKind::Added,
            sensitive ? REDACTED : without_trailing_returns(text.substr(start, end - start)) };
        start = end + 1;
    }
    const std::span<view::Hunk> hunk = arena.array<view::Hunk>(1);
    // There is no old text, hence old start 0, while the new lines are numbered from 1.
    hunk[0] = view::Hunk { .old_start = 0, .new_start = 1, .lines = lines };
    return hunk;
}

bool is_ascii_upper(char byte)
{
    return byte >= 'A' && byte <= 'Z';
}

} // namespace

const view::FileEdit* detail::file_edit(const RawPatchResult& patch, const view::Stamp& stamp, Arena& arena)
{
    // Decided once and handed to both builders below, so that patch lines and created content are
    // masked by the same answer.
    const bool sensitive = is_sensitive_path(patch.file_path);
    view::FileEdit* edit = arena.make<view::FileEdit>(view::FileEdit {
        .stamp = stamp,
        .path = arena.copy(patch.file_path),
        .hunks = hunks_of(patch, sensitive, arena),
        .sensitive = sensitive,
        .kind = patch.type == "create" ? EditKind::Create
            : patch.type == "update"   ? EditKind::Update
                                       : EditKind::Other,
    });
    // The content stands in only when no hunk survived; a created file with usable hunks keeps
    // those.
    if (edit->kind == EditKind::Create && edit->hunks.empty())
        edit->hunks = created_content(patch, sensitive, arena);
    return edit;
}

// Only the last path component counts, with either slash as separator, so "conf/.ENV.local"
// matches by its prefix while "/x/.env/readme" does not match.
bool is_sensitive_path(std::string_view path)
{
    const size_t separator = path.find_last_of("/\\");
    const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    // Compared without regard to ASCII letter case.
    auto lower = [](char byte) { return is_ascii_upper(byte) ? char(byte + ('a' - 'A')) : byte; };
    // Only the name is folded to lower case, so the words passed to these helpers must be written
    // in lower case to match.
    auto starts = [&](std::string_view prefix) {
        return name.size() >= prefix.size()
            && std::equal(
                prefix.begin(), prefix.end(), name.begin(), [&](char a, char b) { return a == lower(b); });
    };
    auto ends = [&](std::string_view suffix) {
        return name.size() >= suffix.size()
            && std::equal(suffix.begin(), suffix.end(), name.end() - std::ptrdiff_t(suffix.size()),
                [&](char a, char b) { return a == lower(b); });
    };
    auto equals = [&](std::string_view other) { return name.size() == other.size() && starts(other); };
    // Private keys of the ECDSA and DSA kinds sit beside RSA and Ed25519 ones and hold as much.
    for (const std::string_view prefix : { ".env", "id_rsa", "id_ed25519", "id_ecdsa", "id_dsa" }) {
        if (starts(prefix))
            return true;
    }
    for (const std::string_view suffix : { ".pem", ".key", ".p12", ".pfx" }) {
        if (ends(suffix))
            return true;
    }
    if (equals(".pgpass") || equals(".npmrc") || equals(".netrc"))
        return true;
    // The stem ends at the first dot; without a dot, substr takes the whole name. "Secrets.yaml"
    // splits into "Secrets" and "yaml" and matches.
    const size_t dot = name.find('.');
    const std::string_view stem = name.substr(0, dot);
    auto stem_is = [&](std::string_view word) {
        return stem.size() == word.size()
            && std::equal(
                word.begin(), word.end(), stem.begin(), [&](char a, char b) { return a == lower(b); });
    };
    if (!stem_is("secret") && !stem_is("secrets") && !stem_is("credentials"))
        return false;
    if (dot == std::string_view::npos)
        return true;
    // A name ending in its dot is no problem: substr may start at the very end and gives an empty
    // extension, which matches none of the words.
    const std::string_view extension = name.substr(dot + 1);
    auto extension_is = [&](std::string_view word) {
        return extension.size() == word.size()
            && std::equal(
                word.begin(), word.end(), extension.begin(), [&](char a, char b) { return a == lower(b); });
    };
    return extension_is("yml") || extension_is("json") || extension_is("yaml") || extension_is("toml");
}

// Goes back to the file for texts that the ordinary read of a line passes over. A failed open,
// seek, read or decode gives none.
std::optional<SourceTexts> read_source_texts(const SourceLine& source)
{
    // Binary mode keeps the byte offset and length exact where text mode would translate line
    // ends.
    std::ifstream file(source.path, std::ios::binary);
    if (!file || !file.seekg(std::streamoff(source.offset)))
        return std::nullopt;
    // The read must fill the whole buffer; a file that has since become shorter gives none instead
    // of a partial line.
    std::string bytes(source.length, '\0');
    if (!file.read(bytes.data(), std::streamsize(bytes.size())) || size_t(file.gcount()) != bytes.size())
        return std::nullopt;
    file.close();
    Result<RawSourceResult> decoded = decode_source_record(bytes);
    if (!decoded)
        return std::nullopt;
    // Content that is not a string is dropped without failing the read. What is returned owns its
    // bytes, since `decoded` ends with this function.
    const std::string* content = decoded->content ? decoded->content->as_string() : nullptr;
    return SourceTexts {
        .original_file = std::move(decoded->original_file),
        .content = content ? std::optional(*content) : std::nullopt,
    };
}

} // namespace live_diff::transcript
