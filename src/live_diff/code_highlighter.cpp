/*
 * Answers the kit's code views with spans of capture names, which the theme's syntax styles turn
 * into colours. A request is served from recent answers if it can be, else parsed at once when the
 * language's queries are ready. Otherwise the text comes back plain, or partly plain, and a
 * background job colours it. That job posts its result to the foreground, where it is stored and
 * the views are told to ask again. The recent answers and the set of running jobs are changed only
 * there and in highlight(), so they carry no lock.
 */
#include "live_diff/code_highlighter.hpp"

#include "live_diff/highlight.hpp"
#include "live_diff/syntax.hpp"
#include "live_diff/vscode_theme.hpp"

#include "gui/core/app.hpp"

#include <list>
#include <set>
#include <string>
#include <utility>

namespace live_diff::code {

namespace {

using Spans = std::vector<std::pair<gui::ByteRange, std::string>>;

// A code view asks again every frame: its recent answers are kept, so a text is parsed once.
constexpr size_t RECENT_TEXTS = 32;
// 16 MiB, counted over the texts alone; the spans and language names are not included.
constexpr size_t RECENT_BYTES = 16u << 20;

// Must be owned by a shared_ptr, as tree_sitter_highlighter makes it: otherwise weak_from_this()
// is empty and the answers of background jobs are dropped.
class TreeSitterHighlighter final : public gui::kit::CodeHighlighter,
                                    public std::enable_shared_from_this<TreeSitterHighlighter> {
public:
    TreeSitterHighlighter(gui::App& app, std::chrono::microseconds parse_limit)
        : m_background(app.background_executor())
        , m_limit(parse_limit)
    {
    }

    Spans highlight(std::string_view language, std::string_view text) override
    {
        if (const Spans* kept = recent(language, text))
            return *kept;
        live_diff::highlight::register_languages();
        std::optional<std::string> name = live_diff::syntax::Registry::global().resolve(language);
        // An unknown language is remembered with no spans, so later frames skip the lookup.
        if (!name)
            return remember(std::string(language), std::string(text), {});
        if (!live_diff::syntax::Registry::global().ready(*name)) {
            colour_later(*name, language, text);
            return {}; // plain until the language's queries are compiled
        }
        Coloured now = colour(*name, text, m_limit, false);
        // The partial answer is not remembered, because recent() would keep returning it and the
        // text would never be sent again if another job of this language was already running.
        if (now.missed_embedded) {
            colour_later(*name, language, text);
            return now.spans; // the embedded parts plain until their queries are compiled
        }
        // A text that ran past the limit arrives here without spans and is kept as well, so it
        // does not use up the limit again on every frame.
        return remember(std::string(language), std::string(text), std::move(now.spans));
    }

private:
    struct Recent {
        std::string language;
        std::string text;
        Spans spans;
    };

    // The pointer is good until remember() drops the entry. A hit moves to the front without a
    // copy, which makes the back the least recently used.
    const Spans* recent(std::string_view language, std::string_view text)
    {
        for (auto at = m_recent.begin(); at != m_recent.end(); ++at) {
            if (at->language == language && at->text == text) {
                m_recent.splice(m_recent.begin(), m_recent, at);
                return &m_recent.front().spans;
            }
        }
        return nullptr;
    }

    const Spans& remember(std::string language, std::string text, Spans spans)
    {
        m_bytes += text.size();
        m_recent.push_front({ std::move(language), std::move(text), std::move(spans) });
        // The newest entry always survives, since its spans are returned below: a text of 20 MiB
        // pushes out all the others and stays alone.
        while (m_recent.size() > RECENT_TEXTS || (m_bytes > RECENT_BYTES && m_recent.size() > 1)) {
            m_bytes -= m_recent.back().text.size();
            m_recent.pop_back();
        }
        return m_recent.front().spans;
    }

    // A text that needs queries not yet compiled (its language's, or those of a language it embeds) is
    // coloured on the background pool, which compiles them; one job per language at a time. Its answer
    // is kept and the views that showed the text plain ask again.
    void colour_later(const std::string& name, std::string_view language, std::string_view text)
    {
        // A second text of a language being compiled is not queued; it asks again when the running
        // job reports its change.
        if (!m_compiling.insert(name).second)
            return;
        // The job owns copies of the strings, as the views may be gone when it runs, and holds the
        // highlighter weakly so as not to prolong its life.
        m_background.submit([weak = weak_from_this(), background = m_background, limit = m_limit, name,
                                language = std::string(language), text = std::string(text)]() mutable {
            Spans spans = colour(name, text, limit, true).spans;
            background.foreground().post([weak, name, language = std::move(language), text = std::move(text),
                                             spans = std::move(spans)](gui::App& app) mutable {
                if (auto self = weak.lock()) {
                    // Cleared before the views ask again, so that a text turned away meanwhile can
                    // get a job of its own.
                    self->m_compiling.erase(name);
                    self->remember(std::move(language), std::move(text), std::move(spans));
                }
                gui::kit::code_highlights_changed(app);
            });
        });
    }

    struct Coloured {
        Spans spans;
        bool missed_embedded = false;
    };
    /// On the UI thread `compile` is false: nothing is compiled there, embedded languages included.
    static Coloured colour(
        const std::string& name, std::string_view text, std::chrono::microseconds limit, bool compile)
    {
        std::optional<live_diff::syntax::Highlighter> highlighter = live_diff::syntax::Highlighter::create(
            name, { .parse_time = limit, .compile_embedded = compile });
        // Gives no spans and no missed embedded language, so the caller takes it as a final, plain
        // answer.
        if (!highlighter || !highlighter->parse(text))
            return {};
        Spans spans = highlighter->captures({ 0, text.size() }, live_diff::vscode_theme::DarkModern());
        return { std::move(spans), highlighter->missed_embedded() };
    }

    gui::BackgroundExecutor m_background;
    std::chrono::microseconds m_limit;
    std::list<Recent> m_recent;
    size_t m_bytes = 0;
    std::set<std::string> m_compiling;
};

} // namespace

// A capture the editor theme colours replaces the style of the same name; the other styles in
// `theme` stay.
gui::kit::Theme with_code_colours(gui::kit::Theme theme)
{
    for (const auto& [capture, rgb] : live_diff::vscode_theme::captures())
        theme.syntax[std::string(capture)] = { .color = live_diff::vscode_theme::color(rgb) };
    return theme;
}

std::shared_ptr<gui::kit::CodeHighlighter> tree_sitter_highlighter(
    gui::App& app, std::chrono::microseconds parse_limit)
{
    return std::make_shared<TreeSitterHighlighter>(app, parse_limit);
}

void init_kit(gui::App& app, gui::kit::Theme theme)
{
    gui::kit::init(app, with_code_colours(std::move(theme)));
    // No limit is passed, so code views get the default CODE_PARSE_LIMIT of 20 ms.
    gui::kit::set_highlighter(app, tree_sitter_highlighter(app));
}

} // namespace live_diff::code
