/*
 * Colours source text for the kit's code views and adds matching syntax colours to the theme.
 * init_kit installs both on the app: the theme extended by with_code_colours, and one shared
 * highlighter. That highlighter answers from a most-recent-first list and parses only on a miss,
 * so its state changes with every call to highlight.
 */
#include "app/code_highlighter.hpp"

#include "live_diff/highlight.hpp"
#include "live_diff/syntax.hpp"
#include "live_diff/vscode_theme.hpp"

#include <list>
#include <string>
#include <utility>

namespace app {

namespace {

using Spans = std::vector<std::pair<gui::ByteRange, std::string>>;

// A code view asks again every frame: its recent answers are kept, so a text is parsed once.
constexpr size_t RECENT_TEXTS = 32;
// 16 << 20 is 16,777,216 bytes; only the texts count towards it, not the language names or spans.
constexpr size_t RECENT_BYTES = 16u << 20;

class TreeSitterHighlighter final : public gui::kit::CodeHighlighter {
public:
    explicit TreeSitterHighlighter(std::chrono::microseconds parse_limit)
        : m_limit(parse_limit)
    {
    }

    Spans highlight(std::string_view language, std::string_view text) override
    {
        for (auto at = m_recent.begin(); at != m_recent.end(); ++at) {
            if (at->language == language && at->text == text) {
                // splice relinks the node without copying it, so the hit becomes the front entry
                // and the least recently used one stays at the back for eviction.
                m_recent.splice(m_recent.begin(), m_recent, at);
                return m_recent.front().spans;
            }
        }
        // An empty result is stored too, so a text that failed to parse or has an unknown language
        // is not tried again while it stays in the list.
        Recent made { std::string(language), std::string(text), colour(language, text) };
        // Counted before the move below, which leaves made.text with unspecified contents.
        m_bytes += made.text.size();
        m_recent.push_front(std::move(made));
        // The size check keeps the newest entry even when it is too big alone: a 20 MiB text
        // pushes out all others but stays, so front() below is valid.
        while (m_recent.size() > RECENT_TEXTS || (m_bytes > RECENT_BYTES && m_recent.size() > 1)) {
            m_bytes -= m_recent.back().text.size();
            m_recent.pop_back();
        }
        return m_recent.front().spans;
    }

private:
    struct Recent {
        std::string language;
        std::string text;
        Spans spans;
    };

    // Yields no spans when the language does not resolve, no highlighter can be made, or the parse
    // does not succeed, for instance within m_limit.
    Spans colour(std::string_view language, std::string_view text) const
    {
        live_diff::highlight::register_languages();
        std::optional<std::string> name = live_diff::syntax::Registry::global().resolve(language);
        if (!name)
            return {};
        std::optional<live_diff::syntax::Highlighter> highlighter
            = live_diff::syntax::Highlighter::create(*name, { .parse_time = m_limit });
        if (!highlighter || !highlighter->parse(text))
            return {};
        return highlighter->captures({ 0, text.size() }, live_diff::vscode_theme::DarkModern());
    }

    std::chrono::microseconds m_limit;
    std::list<Recent> m_recent;
    size_t m_bytes = 0;
};

} // namespace

gui::kit::Theme with_code_colours(gui::kit::Theme theme)
{
    // Overwrites theme entries of the same capture name and leaves the others as they came.
    for (const auto& [capture, rgb] : live_diff::vscode_theme::captures())
        theme.syntax[std::string(capture)] = { .color = live_diff::vscode_theme::color(rgb) };
    return theme;
}

std::shared_ptr<gui::kit::CodeHighlighter> tree_sitter_highlighter(std::chrono::microseconds parse_limit)
{
    return std::make_shared<TreeSitterHighlighter>(parse_limit);
}

void init_kit(gui::App& app, gui::kit::Theme theme)
{
    gui::kit::init(app, with_code_colours(std::move(theme)));
    gui::kit::set_highlighter(app, tree_sitter_highlighter());
}

} // namespace app
