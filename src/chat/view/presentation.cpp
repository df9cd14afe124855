/*
 * Turns window sizes, token counts, prompt lists and reply metadata into the texts, measures and
 * rows that the chat view shows. The functions keep no state between calls, so they can be called
 * in any order. Small helpers turn an absent optional into the one UNREPORTED text, which the
 * response details use for whatever a reply did not report. The sizing functions clamp their
 * results, so a tiny stage still gets a positive size.
 */
#include "chat/view/presentation.hpp"

#include "chat/text.hpp"
#include "wire/unicode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace chat_view {

namespace {

std::string unicode_lower(std::string_view text)
{
    return codex::unicode::lowercase(text);
}

// The 48 bytes hold the largest input used here: the greatest 64-bit count divided by 1e6 prints
// as 18446744073709.6m.
std::string one_decimal(double value, const char* suffix)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.1f%s", value, suffix);
    return buffer;
}

std::string or_unreported(const std::optional<std::string>& value)
{
    return value ? *value : std::string(UNREPORTED);
}

std::string number_or_unreported(const std::optional<uint64_t>& value)
{
    return value ? std::to_string(*value) : std::string(UNREPORTED);
}

// Three outcomes, not two: an absent flag must not read as "false", which would claim that the
// reply reported it.
std::string flag_or_unreported(const std::optional<bool>& value)
{
    return value ? (*value ? "true" : "false") : std::string(UNREPORTED);
}

} // namespace

std::string attachment_kind(std::string_view mime_type)
{
    if (mime_type == "image/png")
        return "PNG";
    if (mime_type == "image/jpeg")
        return "JPEG";
    if (mime_type == "image/webp")
        return "WEBP";
    return "IMAGE";
}

ContextPresentation context_presentation(std::optional<uint64_t> window)
{
    // A window of 0 counts as unknown, so it never shows as a "0 token" figure.
    if (!window || *window == 0)
        return { "Context unavailable", "Context tracing unavailable for this model", 2 };
    std::string figure;
    // The larger unit is tested first, as a million also passes the second test. 1,000,000 gives
    // "1.0m", 128,000 gives "128.0k" and 999 stays "999".
    if (*window >= 1'000'000)
        figure = one_decimal(double(*window) / 1e6, "m");
    else if (*window >= 1'000)
        figure = one_decimal(double(*window) / 1e3, "k");
    else
        figure = std::to_string(*window);
    return { "Context usage not measured", figure + " token context window \u00b7 usage not measured yet",
        1 };
}

EmojiPickerGeometry emoji_picker_geometry(float width, float height)
{
    EmojiPickerGeometry g;
    // `right` keeps its default of 12, so taking 24 from the width leaves 12 px on the left as
    // well. A stage of 300 × 300 gets 6 columns and a picker of 276 × 276; one of 1000 × 800 gets
    // 8 columns and 360 × 380.
    g.columns = width < 420 ? 6 : 8;
    g.width = std::clamp(width - 24, 1.0f, 360.0f);
    g.height = std::clamp(height - 24, 1.0f, 380.0f);
    // At a height of 470 the full 380 px plus 78 below leave 12 px above. A lower stage has no
    // room for that, so the picker drops to 12 px from the bottom edge.
    g.bottom = height < 470 ? 12 : 78;
    return g;
}

std::pair<std::string, std::string> emoji_category(const std::optional<std::string>& group)
{
    if (!group)
        return { "\u2726", "Show all emoji" };
    static constexpr std::pair<std::string_view, std::string_view> GLYPHS[] = {
        { "smileys-emotion", "\U0001F600" },
        { "people-body", "\U0001F44B" },
        { "animals-nature", "\U0001F43B" },
        { "food-drink", "\U0001F354" },
        { "travel-places", "\U0001F68C" },
        { "activities", "\u26BD" },
        { "objects", "\U0001F4A1" },
        { "symbols", "\U0001F523" },
        { "flags", "\U0001F3F3\uFE0F" },
    };
    // The bullet stays for a group that the table lacks, so an unknown group still gets a tab with
    // a glyph.
    std::string glyph = "\u2022";
    for (auto [key, value] : GLYPHS)
        if (*group == key)
            glyph = value;
    // The key itself becomes the spoken label: "food-drink" reads "Filter emoji by food drink".
    std::string spaced = *group;
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    return { glyph, "Filter emoji by " + spaced };
}

std::string emoji_grid_label(size_t focused, size_t total, std::string_view english, std::string_view malay)
{
    // This also covers an empty result list, as 0 >= 0. `focused` counts from 0 and the label from
    // 1, so index 0 of 5 reads "item 1 of 5".
    if (focused >= total)
        return "Emoji results. No matching emoji";
    return "Emoji results. Selected " + std::string(english) + " / " + std::string(malay) + ", item "
        + std::to_string(focused + 1) + " of " + std::to_string(total);
}

// The pointers refer into `prompts` and keep its order. They dangle once that vector is destroyed
// or reallocates, so callers must not hold them across a change to the list.
std::vector<const chat::SavedPrompt*> filter_saved_prompts(
    const std::vector<chat::SavedPrompt>& prompts, std::string_view query)
{
    // Trimming comes before the empty test below, so a query of blanks keeps all prompts instead
    // of searching for a space.
    std::string q = unicode_lower(chat::text::trim(query));
    std::vector<const chat::SavedPrompt*> kept;
    for (const chat::SavedPrompt& prompt : prompts)
        if (q.empty() || unicode_lower(prompt.title).find(q) != std::string::npos
            || unicode_lower(prompt.body).find(q) != std::string::npos)
            kept.push_back(&prompt);
    return kept;
}

std::string saved_prompt_preview(std::string_view text)
{
    return std::string(chat::text::first_scalars(text, 120));
}

std::pair<std::string, std::string> confirmation_texts(app::NativeMessageMutation kind, size_t removed_count)
{
    using app::NativeMessageMutation;
    std::string suffix = removed_count == 1 ? "" : "s";
    // Here the count includes the selected message, while the kinds below count just the later
    // ones. Hence the separate sentence, and no special case for 0.
    if (kind == NativeMessageMutation::DeleteHistory)
        return { "DELETE HISTORY",
            std::to_string(removed_count) + " message" + suffix
                + " including the selected message will be removed." };
    // The last branch takes any remaining kind, so a newly added mutation would be labelled
    // "REGENERATE" until it gets its own case.
    std::string label = kind == NativeMessageMutation::EditResponse ? "EDIT RESPONSE"
        : kind == NativeMessageMutation::EditAndResend              ? "EDIT AND RESEND"
                                                                    : "REGENERATE";
    if (removed_count == 0)
        return { label, "No later messages will be removed." };
    return { label,
        std::to_string(removed_count) + " later message" + suffix
            + " will be removed after the action succeeds." };
}

float response_details_width(float width)
{
    // The preferred width is 38% of the content, held between 420 and 480, but 24 px of the
    // content always stay free down to a floor of 1. A width of 1200 gives 456; a width of 400
    // gives 376, as the 420 minimum would not fit.
    return std::min(std::clamp(0.38f * width, 420.0f, 480.0f), std::max(width - 24, 1.0f));
}

std::vector<std::pair<std::string, std::string>> native_response_details(
    std::string_view message_id, const std::optional<chat::ChatResponseMetadata>& metadata)
{
    // Absent metadata is read through this default record, so the rows below need no second path.
    // It must outlive `m`, which may refer to it.
    chat::ChatResponseMetadata none;
    const chat::ChatResponseMetadata& m = metadata ? *metadata : none;
    auto stamp = [](const std::optional<uint64_t>& ms) {
        return ms ? std::to_string(*ms) + " ms since Unix epoch" : std::string(UNREPORTED);
    };
    std::string latency(UNREPORTED);
    if (m.total_latency_ms) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.2fs", double(*m.total_latency_ms) / 1000.0);
        latency = buffer;
    }
    // The window is filled in apart from the measurement: a reply can name its window and still
    // leave the other two rows unreported. The input count shows only with a known measurement,
    // and an estimate is marked as such in both rows.
    std::string window(UNREPORTED), measurement(UNREPORTED), input(UNREPORTED);
    if (m.context_usage) {
        if (m.context_usage->context_window_tokens)
            window = std::to_string(*m.context_usage->context_window_tokens);
        if (m.context_usage->measurement == chat::ContextMeasurement::Exact) {
            measurement = "exact";
            input = std::to_string(m.context_usage->input_tokens);
        } else if (m.context_usage->measurement == chat::ContextMeasurement::ServerEstimate) {
            measurement = "server estimate";
            input = std::to_string(m.context_usage->input_tokens) + " (server estimate)";
        }
    }
    return {
        { "MESSAGE", std::string(message_id) },
        { "REQUESTED MODEL", or_unreported(m.requested_model) },
        { "ROUTED MODEL", or_unreported(m.routed_model) },
        { "RESOLVED MODEL", or_unreported(m.resolved_model) },
        { "PROVIDER", or_unreported(m.provider) },
        { "FALLBACK", flag_or_unreported(m.fallback_used) },
        { "STRUCTURED FALLBACK", flag_or_unreported(m.structured_fallback) },
        { "REQUEST ID", or_unreported(m.request_id) },
        { "TRACE ID", or_unreported(m.trace_id) },
        { "SPAN ID", or_unreported(m.span_id) },
        { "STARTED", stamp(m.started_at_ms) },
        { "FINISHED", stamp(m.finished_at_ms) },
        { "TOTAL LATENCY", latency },
        { "FIRST TOKEN", std::string(UNREPORTED) },
        { "GENERATION SPEED", std::string(UNREPORTED) },
        { "CHUNKS", std::string(UNREPORTED) },
        { "TOOL CALLS", std::string(UNREPORTED) },
        { "PROMPT TOKENS", number_or_unreported(m.usage.prompt_tokens) },
        { "OUTPUT TOKENS", number_or_unreported(m.usage.completion_tokens) },
        { "TOTAL TOKENS", number_or_unreported(m.usage.total_tokens) },
        { "CONTEXT WINDOW", window },
        { "CONTEXT MEASUREMENT", measurement },
        { "CONTEXT INPUT", input },
    };
}

float setup_notice_width(float width)
{
    // Without a measurement the card takes its full width rather than the 240 px minimum that the
    // clamp would give.
    if (width <= 0)
        return 520;
    // The 70 px taken off put the full 520 at a stage of 590 and the minimum of 240 at 310; a
    // stage of 400 gives 330.
    return std::clamp(width - 48 - 22, 240.0f, 520.0f);
}

} // namespace chat_view
