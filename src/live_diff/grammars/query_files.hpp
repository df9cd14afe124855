// The query files of the grammar packages, compiled in as texts by grammars/queries.cmake.
#pragma once

#include <cstddef>
#include <string_view>

namespace live_diff::syntax {

/// One query file, by its path under node_modules.
struct QueryFile {
    std::string_view path;
    std::string_view text;
};
extern const QueryFile QUERY_FILES[];
extern const size_t QUERY_FILE_COUNT;

} // namespace live_diff::syntax
