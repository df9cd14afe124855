// Code in Markdown and the kit's code views, coloured like replayed edits: the tree-sitter highlighter
// answers capture names, the editor theme's capture colours become the kit theme's syntax styles.
#pragma once

#include "gui/kit/theme.hpp"

#include <chrono>
#include <memory>

namespace live_diff::code {

/// How long a code block may take to parse, and again to colour, on the UI thread before it stays plain.
inline constexpr std::chrono::milliseconds CODE_PARSE_LIMIT { 20 };

/// `theme` with a syntax style for every capture name the editor theme colours.
gui::kit::Theme with_code_colours(gui::kit::Theme theme);

/// The kit's highlighter over tree-sitter. Fence names ("ts", "py", "rs", "sh") are taken as the
/// registry's languages; an unknown language, or a text that runs past `parse_limit`, stays plain. The
/// first text of a language stays plain while `app`'s background pool compiles the language's queries;
/// every window is then drawn again with its colours.
std::shared_ptr<gui::kit::CodeHighlighter> tree_sitter_highlighter(
    gui::App& app, std::chrono::microseconds parse_limit = CODE_PARSE_LIMIT);

/// The kit on `app`: `theme` with the code colours, and the tree-sitter highlighter.
void init_kit(gui::App& app, gui::kit::Theme theme = {});

} // namespace live_diff::code
