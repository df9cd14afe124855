// Text as Unicode scalar values: the canvas counts, cleans and trims characters, never bytes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orvilan_canvas_core::text {

/// The scalar values of the text; a byte that starts no well-formed sequence reads as U+FFFD.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view text);
void append(std::string& out, char32_t c);
/// The number of scalar values, counted as `decode` reads them.
size_t count(std::string_view text);

/// The Unicode White_Space property.
bool is_white_space(char32_t c);
/// C0 controls, DEL and C1 controls.
bool is_control(char32_t c);
std::u32string_view trimmed(std::u32string_view text);
std::string trimmed(std::string_view text);
/// Only white space, or nothing.
bool is_blank(std::string_view text);

/// Every CR LF and lone CR made one LF; control characters dropped but LF and, when kept, tab.
std::string clean_lines(std::string_view raw, bool keep_tab);

/// The text cut into lines wherever a reader may end one: at LF (carriage returns before it belong to
/// it), and at CR, VT, FF, NEL and the line and paragraph separators. An empty text is one empty line.
std::vector<std::u32string> lines(std::u32string_view text);

/// Bidirectional and zero-width format characters: they reorder, join or hide text without showing.
bool is_hidden_format(char32_t c);
/// The text with each hidden format character written as "<U+XXXX>".
std::string showing_formats(std::u32string_view text);

/// The template with each "{}" replaced by the next argument.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

} // namespace orvilan_canvas_core::text
