// The saved canvas document: identity, camera, every node and the top-level keys this program does not
// interpret. Reading is tolerant: a node that does not read is kept as it was and written back.
#pragma once

#include "orvilan_canvas_core/geom.hpp"
#include "orvilan_canvas_core/scene.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvilan_canvas_core::format {

namespace json = platform::json;

inline constexpr std::string_view FORMAT_NAME = "orvilan-canvas";

struct Document {
    /// A blank canvas: no camera, an empty scene, nothing unparsed or kept.
    Document(std::string id, std::string name);

    std::string id;
    std::string name;
    std::optional<geom::Camera> camera;
    scene::Scene scene;
    /// Node entries that did not read and nodes the scene set aside, written back as they are.
    std::vector<json::Value> unparsed;
    /// Top-level keys other than the seven the format interprets, in file order except where taking
    /// out one of the seven moved the last key into its place (the order saved files have always had).
    json::Object extra;
};

struct LoadReport {
    uint64_t kept = 0;
    uint64_t rekeyed = 0;
    uint64_t unframed = 0;
    /// The version the file declared (1 when it had none).
    uint32_t from_version = 1;
    bool migrated = false;
    bool operator==(const LoadReport&) const = default;
};

/// Why a document could not be read or written; `text()` is the sentence callers show.
struct FormatError {
    enum class Case : uint8_t { Json, NotCanvas, TooNew, Invalid };
    Case which = Case::Invalid;
    /// The JSON error, the "format" string found, or the invalid-document message.
    std::optional<std::string> detail;
    uint64_t found_version = 0;
    uint32_t supported_version = 0;

    std::string text() const;
    Error error() const { return Error(text()); }
};

/// One upgrade step: version k + 1 to version k + 2.
using MigrationStep = std::function<json::Value(json::Value)>;

/// The file text, pretty-printed, ending in a newline.
Result<std::string> save(const Document& document);
Result<Document> load(std::string_view text);
Result<std::pair<Document, LoadReport>> load_with_report(std::string_view text);
/// Checks the envelope and runs the steps from the declared version on; gives the upgraded value and
/// the version found.
Result<std::pair<json::Value, uint32_t>> migrate(json::Value value, std::span<const MigrationStep> steps);

/// The version this build writes: one more than the number of migration steps.
uint32_t current_version();

} // namespace orvilan_canvas_core::format
