// File edits rebuilt from the structured patches of tool results, and their source texts read back.
#include "agents/live_diff/transcript.hpp"
#include "agents/live_diff/transcript_records.hpp"
#include "agents/live_diff/transcript_text.hpp"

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

std::string without_trailing_returns(std::string_view text)
{
    while (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    return std::string(text);
}

std::vector<Hunk> hunks_of(const RawPatchResult& patch)
{
    std::vector<Hunk> hunks;
    for (const RawHunk& raw : patch.structured_patch) {
        Hunk hunk { .old_start = raw.old_start, .new_start = raw.new_start };
        for (const std::string& line : raw.lines) {
            const std::optional<LineKind> kind = line.empty() ? std::nullopt : line_kind(line[0]);
            if (kind)
                hunk.lines.push_back(
                    DiffLine { *kind, without_trailing_returns(std::string_view(line).substr(1)) });
        }
        if (!hunk.lines.empty())
            hunks.push_back(std::move(hunk));
    }
    return hunks;
}

// A created file reported without hunks: its whole content as added lines.
std::optional<Hunk> created_content(const RawPatchResult& patch)
{
    const std::string* content = patch.content ? patch.content->as_string() : nullptr;
    if (!content || content->empty())
        return std::nullopt;
    std::string_view text(*content);
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    Hunk hunk { .old_start = 0, .new_start = 1 };
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        hunk.lines.push_back(
            DiffLine { LineKind::Added, without_trailing_returns(text.substr(start, end - start)) });
        start = end + 1;
    }
    return hunk;
}

std::string ascii_lowered(std::string_view text)
{
    std::string lowered(text);
    for (char& byte : lowered) {
        if (byte >= 'A' && byte <= 'Z')
            byte = char(byte + ('a' - 'A'));
    }
    return lowered;
}

} // namespace

Shared<FileEdit> file_edit(const RawPatchResult& patch, const Stamp& stamp)
{
    FileEdit edit {
        .stamp = stamp,
        .path = patch.file_path,
        .hunks = hunks_of(patch),
        .sensitive = is_sensitive_path(patch.file_path),
        .kind = patch.type == "create" ? EditKind::Create
            : patch.type == "update"   ? EditKind::Update
                                       : EditKind::Other,
    };
    if (edit.kind == EditKind::Create && edit.hunks.empty()) {
        if (std::optional<Hunk> hunk = created_content(patch))
            edit.hunks.push_back(std::move(*hunk));
    }
    if (edit.sensitive) {
        for (Hunk& hunk : edit.hunks) {
            for (DiffLine& line : hunk.lines)
                line.text = std::string(MASK) + " redacted";
        }
    }
    return Shared<FileEdit>::make(std::move(edit));
}

bool is_sensitive_path(std::string_view path)
{
    const size_t separator = path.find_last_of("/\\");
    const std::string name
        = ascii_lowered(separator == std::string_view::npos ? path : path.substr(separator + 1));
    const std::string_view file(name);
    // Private keys of the ECDSA and DSA kinds sit beside RSA and Ed25519 ones and hold as much.
    for (const std::string_view prefix : { ".env", "id_rsa", "id_ed25519", "id_ecdsa", "id_dsa" }) {
        if (file.starts_with(prefix))
            return true;
    }
    for (const std::string_view suffix : { ".pem", ".key", ".p12", ".pfx" }) {
        if (file.ends_with(suffix))
            return true;
    }
    if (file == ".pgpass" || file == ".npmrc" || file == ".netrc")
        return true;
    const size_t dot = file.find('.');
    const std::string_view stem = file.substr(0, dot);
    if (stem != "secret" && stem != "secrets" && stem != "credentials")
        return false;
    if (dot == std::string_view::npos)
        return true;
    const std::string_view extension = file.substr(dot + 1);
    return extension == "yml" || extension == "json" || extension == "yaml" || extension == "toml";
}

std::optional<SourceTexts> read_source_texts(const SourceLine& source)
{
    std::ifstream file(source.path, std::ios::binary);
    if (!file || !file.seekg(std::streamoff(source.offset)))
        return std::nullopt;
    std::string bytes(source.length, '\0');
    if (!file.read(bytes.data(), std::streamsize(bytes.size())) || size_t(file.gcount()) != bytes.size())
        return std::nullopt;
    file.close();
    Result<RawSourceResult> decoded = decode_source_record(bytes);
    if (!decoded)
        return std::nullopt;
    const std::string* content = decoded->content ? decoded->content->as_string() : nullptr;
    return SourceTexts {
        .original_file = std::move(decoded->original_file),
        .content = content ? std::optional(*content) : std::nullopt,
    };
}

} // namespace live_diff::transcript
