// The languages compiled into the program: their grammars and the query texts of their packages.
#pragma once

#include "live_diff/grammars/query_files.hpp"
#include "live_diff/syntax.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace live_diff::syntax {

/// Every built-in language under its registry name.
std::vector<std::pair<std::string, LanguageConfig>> builtin_languages();

} // namespace live_diff::syntax
