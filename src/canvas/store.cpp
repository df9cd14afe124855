/*
 * Maps canvas names to JSON files in one folder and reads or replaces them whole. `load` and
 * `save` both get their file from `path`, whose name check keeps it inside the folder. `load`
 * tells a canvas that does not exist yet, an empty optional, from one that cannot be read, an
 * error. `save` turns the document into text first, writes that to a temporary file and renames it
 * over the old one, so a failure on the way leaves the old file in place.
 */
#include "canvas/store.hpp"

#include "platform/files.hpp"
#include "platform/quote.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace canvas::store {

namespace format = orvilan_canvas_core::format;

bool is_valid_name(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    // Dots and slashes are refused, so "../x" fails at its first character and no name can leave
    // the folder or bring its own extension.
    for (char c : name) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '_')
            return false;
    }
    return true;
}

std::optional<Store> Store::for_profile(const std::optional<std::filesystem::path>& data_root)
{
    if (!data_root)
        return std::nullopt;
    return Store(*data_root / "canvases");
}

std::optional<std::filesystem::path> Store::path(std::string_view name) const
{
    if (!is_valid_name(name))
        return std::nullopt;
    return m_folder / (std::string(name) + ".json");
}

Result<std::optional<format::Document>> Store::load(std::string_view name) const
{
    auto file = path(name);
    if (!file)
        return Error(platform::quoted(name) + " is not a canvas name");
    std::error_code code;
    auto status = std::filesystem::status(*file, code);
    // Tested before `code`, which may be set for a missing file as well; the other order would
    // turn a new canvas into an error.
    if (status.type() == std::filesystem::file_type::not_found)
        return std::optional<format::Document>();
    if (code)
        return Error(code.message());
    uint64_t size = std::filesystem::file_size(*file, code);
    if (code)
        return Error(code.message());
    // Checked before the text is read into memory; exactly 16,777,216 bytes still pass.
    if (size > MAX_FILE_BYTES)
        return Error("the file is " + std::to_string(size) + " bytes");
    std::ifstream in(*file, std::ios::binary);
    if (!in)
        return Error(std::error_code(errno ? errno : EIO, std::generic_category()).message());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return Error(std::error_code(EIO, std::generic_category()).message());
    if (!platform::files::is_valid_utf8(text))
        return Error("stream did not contain valid UTF-8");
    auto document = format::load(text);
    if (!document)
        return Error(document.error().text());
    // The file's name wins over the id in the text, so a file copied under another name is saved
    // back to that name.
    document->id = std::string(name);
    return std::optional<format::Document>(std::move(*document));
}

Result<void> Store::save(const format::Document& document) const
{
    auto file = path(document.id);
    if (!file)
        return Error("not a canvas name");
    // Comes before any work on the disk: a document that cannot be written as text changes nothing
    // there.
    auto text = format::save(document);
    if (!text)
        return Error(text.error().text());
    std::error_code code;
    std::filesystem::create_directories(m_folder, code);
    if (code)
        return Error(code.message());
    std::filesystem::path temporary = *file;
    // The process id keeps two processes that save the same canvas out of each other's file:
    // "main.json" becomes "main.tmp-4321" in process 4321.
    temporary.replace_extension("tmp-" + std::to_string(::getpid()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return Error(std::error_code(errno ? errno : EIO, std::generic_category()).message());
        out.write(text->data(), std::streamsize(text->size()));
        // Pushes out buffered bytes, so a full disk shows up here and not after the rename.
        out.flush();
        if (!out) {
            // Built before the stream is closed, since closing may change `errno`.
            Error failed(std::error_code(errno ? errno : EIO, std::generic_category()).message());
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored); // a partial file helps nobody
            return failed;
        }
    }
    std::filesystem::rename(temporary, *file, code);
    if (code) {
        // A separate code for the removal, so that the rename's error is the one reported.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return Error(code.message());
    }
    return {};
}

} // namespace canvas::store
