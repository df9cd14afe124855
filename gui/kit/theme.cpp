/*
 * Keeps the theme and the code highlighter as application globals and turns the highlighter's
 * capture names into the theme's styles. Either global may be absent: theme() stores a default on
 * first read, and highlight_code returns no runs without a highlighter.
 */
#include "gui/kit/theme.hpp"

#include "gui/kit/input.hpp"
#include "gui/platform/window.hpp"

namespace gui::kit {

namespace {

struct ThemeGlobal {
    std::shared_ptr<const Theme> theme;
};
// The highlighter may be null while the generation is above zero, if a change was reported before
// one was registered.
struct HighlighterGlobal {
    std::shared_ptr<CodeHighlighter> highlighter;
    uint64_t generation = 0;
};

/// "keyword.control" takes "keyword.control", else "keyword".
const HighlightStyle* style_for(const Theme& theme, std::string_view capture)
{
    while (!capture.empty()) {
        auto found = theme.syntax.find(std::string(capture));
        if (found != theme.syntax.end())
            return &found->second;
        // Each miss drops the last dotted part, until a style matches or no dot is left.
        size_t dot = capture.rfind('.');
        if (dot == std::string_view::npos)
            break;
        capture = capture.substr(0, dot);
    }
    return nullptr;
}

} // namespace

void init(App& app, Theme theme)
{
    app.set_global(ThemeGlobal { std::make_shared<const Theme>(std::move(theme)) });
    bind_input_keys(app);
}

const Theme& theme(App& app)
{
    if (!app.has_global<ThemeGlobal>())
        app.set_global(ThemeGlobal { std::make_shared<const Theme>() });
    // The reference lasts only as long as this Theme does, so do not keep it across a call to
    // init.
    return *app.global<ThemeGlobal>().theme;
}

Div popover_surface(const Theme& theme, Pixels radius, std::source_location location)
{
    return div(location)
        .bg(theme.popover)
        .border_1()
        .border_color(theme.border)
        .rounded(radius)
        .shadow(std::span<const BoxShadow>(theme.shadow_lg));
}

void set_highlighter(App& app, std::shared_ptr<CodeHighlighter> highlighter)
{
    // Read before the global is replaced, so the count carries on, from 4 to 5 for instance, and
    // does not start again.
    uint64_t generation = code_highlight_generation(app) + 1;
    app.set_global(HighlighterGlobal { std::move(highlighter), generation });
}

void code_highlights_changed(App& app)
{
    if (!app.has_global<HighlighterGlobal>())
        app.set_global(HighlighterGlobal {});
    ++app.global<HighlighterGlobal>().generation;
    for (WindowId id : app.windows())
        if (Window* window = app.window(id))
            window->refresh();
}

uint64_t code_highlight_generation(App& app)
{
    return app.has_global<HighlighterGlobal>() ? app.global<HighlighterGlobal>().generation : 0;
}

std::vector<HighlightRun> highlight_code(App& app, std::string_view language, std::string_view text)
{
    if (!app.has_global<HighlighterGlobal>() || !app.global<HighlighterGlobal>().highlighter)
        return {};
    const Theme& current = theme(app);
    std::vector<HighlightRun> runs;
    for (auto& [range, capture] : app.global<HighlighterGlobal>().highlighter->highlight(language, text)) {
        // Ranges are byte offsets and are dropped whole, not cut: in 10 bytes of text, 8 to 12
        // yields nothing.
        if (range.end > text.size() || range.start >= range.end)
            continue; // a highlighter's bad range never reaches the text layout
        // A capture with no matching style adds no run.
        if (const HighlightStyle* style = style_for(current, capture))
            runs.push_back({ range, *style });
    }
    return runs;
}

} // namespace gui::kit
