// Text helpers shared by the git view's modules: UTF-8 decoding, Unicode white space, and the
// session reader's task-text cleaner (kept here until the live_diff module exists; both follow
// the same rules).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace git_view::detail {

/// `bytes` as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_utf8(std::string_view bytes);

/// The code point at `index`, advancing `index` past it; an invalid byte gives U+FFFD and
/// advances by one.
char32_t next_code_point(std::string_view text, size_t& index);
/// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::vector<std::string_view> split_white_space(std::string_view text);

/// The first `limit` characters (code points) of `text`, then "…" when more followed.
std::string clip_characters(std::string_view text, size_t limit);

/// Credential-looking words replaced by "••••".
std::string scrub_credentials(std::string_view text);
/// White space collapsed, credentials masked, cut to 200 characters plus "…".
std::string task_text(std::string_view text);

} // namespace git_view::detail
