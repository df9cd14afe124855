// The one way settings and state files are read and written: a byte limit both ways, a missing
// file meaning defaults, and every failure worded by the store that owns the file.
#pragma once

#include "platform/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::settings_file {

/// The step of a load or save that failed, in the order the steps run.
enum class Step : uint8_t {
    ReadMetadata, ///< the file's metadata could not be read (for a reason other than its absence)
    FileTooLarge, ///< the file holds more than the limit; it was not read
    Read, ///< the file could not be read (also when it vanished after its metadata was read, or is no
          ///< regular file: a named pipe or device is never read)
    TextTooLarge, ///< the encoded record is longer than the limit; nothing was written
    NoParent, ///< the path names no file (it is empty, or ends in "/", "." or "..")
    CreateFolder, ///< the file's folder could not be created
    WriteTemporary, ///< the temporary file could not be written
    Finalize, ///< the temporary file could not replace the file
    WriteInPlace, ///< the file could not be written in place
};

struct Failure {
    Step step;
    std::filesystem::path path; ///< the settings file, also when its temporary file failed
    size_t limit;
    std::string system_error; ///< the system's description; empty for the size and parent steps

    /// "could not {action} at {path}: {system error}", the sentence of most stores.
    Error io_error(std::string_view action) const;
};

/// Turns a failure into the owning store's own sentence.
using Wording = std::function<Error(const Failure&)>;

/// The default wording: io_error with "read settings metadata", "read settings", "create settings
/// directory", "write temporary settings", "finalize settings" or "write settings";
/// "{file name} is larger than {limit} bytes" for either size step; "settings path {quoted path}
/// names no file".
Error default_wording(const Failure& failure);

enum class WriteMode : uint8_t {
    Replace, ///< temporary file, then rename over the old one (files::write_atomic)
    InPlace, ///< create or truncate and write (only for files that are specified so)
};

struct FileRules {
    std::filesystem::path path;
    size_t byte_limit;
    WriteMode write_mode { WriteMode::Replace };
    Wording wording { default_wording };
};

/// The file's text; empty when the file does not exist. Changes no file.
Result<std::optional<std::string>> read(const FileRules& rules);
/// Checks the limit, creates the folder with its missing parents, then writes as `write_mode` says.
Result<void> write(const FileRules& rules, std::string_view text);

/// How a record of type T becomes text and back. `decode` parses any version the store still
/// reads and migrates it to the current record; its errors, like the others, are the store's own
/// sentences. `validate` may be left empty.
template <typename T> struct Codec {
    std::function<Result<T>(std::string_view text)> decode;
    std::function<Result<void>(const T& record)> validate;
    std::function<Result<std::string>(const T& record)> encode;
};

/// A loaded record, or the defaults with the reason the file could not be used.
template <typename T> struct Loaded {
    T record;
    std::optional<Error> problem;
};

/// A settings file holding one record. Load: metadata, size, read, decode, validate. Save:
/// validate, encode, size, folder, write. Stateless: it keeps no copy of the record.
template <typename T> class Store {
public:
    Store(FileRules rules, Codec<T> codec)
        : m_rules(std::move(rules))
        , m_codec(std::move(codec))
    {
    }

    const std::filesystem::path& path() const { return m_rules.path; }

    /// Empty when there is no file; never creates or changes one.
    Result<std::optional<T>> load() const
    {
        std::optional<std::string> text = ORVILAN_TRY(read(m_rules));
        if (!text)
            return std::optional<T> {};
        T record = ORVILAN_TRY(m_codec.decode(*text));
        if (m_codec.validate)
            ORVILAN_TRY(m_codec.validate(record));
        return std::optional<T>(std::move(record));
    }

    /// The saved record; `defaults` when there is none, or when the file cannot be used (the
    /// reason is then in `problem`).
    Loaded<T> load_or(T defaults) const
    {
        auto loaded = load();
        if (!loaded)
            return { std::move(defaults), std::move(loaded).error() };
        if (!*loaded)
            return { std::move(defaults), std::nullopt };
        return { std::move(**loaded), std::nullopt };
    }

    /// A record that fails validation or encoding writes nothing; a failed write leaves the old
    /// file as it was (in place: possibly partial, which the next load reports).
    Result<void> save(const T& record) const
    {
        if (m_codec.validate)
            ORVILAN_TRY(m_codec.validate(record));
        std::string text = ORVILAN_TRY(m_codec.encode(record));
        return write(m_rules, text);
    }

private:
    FileRules m_rules;
    Codec<T> m_codec;
};

} // namespace platform::settings_file
