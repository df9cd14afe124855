/*
 * Applies the panel's actions to a `VelkProductState` passed in by the caller and derives the
 * labels and checks its controls need. Nothing is kept between calls: the setters write fields of
 * that state, several of them ending in `report`, and the label functions only read it. Blank
 * checks and provider ids go through `trim`, which recognises Unicode white space directly in the
 * UTF-8 bytes.
 */
#include "velk/actions.hpp"

#include <algorithm>
#include <cctype>

namespace velk::actions {

namespace {

// The length of the Unicode white-space character at the front of `text`, or 0.
size_t leading_space(std::string_view text)
{
    if (text.empty())
        return 0;
    // Plain `char` may be signed, and then a byte such as 0xe2 would be negative and match none of
    // the tests below.
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r'))
        return 1;
    // `substr` stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    auto starts = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
    static constexpr std::string_view TWO[] = { "\xc2\x85", "\xc2\xa0" };
    for (std::string_view s : TWO)
        if (starts(s))
            return 2;
    // U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
    if (starts("\xe1\x9a\x80") || starts("\xe3\x80\x80"))
        return 3;
    // The size check guards the two reads that follow. U+2003, for example, is e2 80 83 and falls
    // in the first range; U+205F is e2 81 9f.
    if (text.size() >= 3 && c == 0xe2) {
        unsigned char b1 = static_cast<unsigned char>(text[1]), b2 = static_cast<unsigned char>(text[2]);
        if (b1 == 0x80 && (b2 <= 0x8a || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf))
            return 3;
        if (b1 == 0x81 && b2 == 0x9f)
            return 3;
    }
    return 0;
}

// The length of the white-space character that ends `text`, or 0.
size_t trailing_space(std::string_view text)
{
    // The width must equal the whole tail, so part of a longer character is not taken for a space.
    // For e2 80 83 the widths 1 and 2 fail and 3 matches; "à" (c3 a0) stays, because a0 alone is
    // no space.
    for (size_t width = 1; width <= 3 && width <= text.size(); ++width) {
        std::string_view tail = text.substr(text.size() - width);
        if (leading_space(tail) == width)
            return width;
    }
    return 0;
}

} // namespace

std::string_view trim(std::string_view text)
{
    // Each pass drops one character. The result is a view into the caller's text and is valid only
    // as long as that text is.
    while (size_t n = leading_space(text))
        text.remove_prefix(n);
    while (size_t n = trailing_space(text))
        text.remove_suffix(n);
    return text;
}

void report(product::VelkProductState& state)
{
    state.error_text = std::string(product::NOT_IN_BUILD);
}

void search_sessions(product::VelkProductState& state, std::string_view query)
{
    // A blank query leaves an earlier notice as it was, but still sets the error line.
    if (!trim(query).empty())
        state.session_search_notice = std::string(product::NOT_IN_BUILD);
    report(state);
}

void search_text_changed(product::VelkProductState& state, std::string_view text)
{
    // The comparison has to come before the assignment below, or the texts would never differ and
    // the notice would stay.
    if (text != state.session_search_query)
        state.session_search_notice.reset();
    state.session_search_query = std::string(text);
}

bool set_active_view(product::VelkProductState& state, settings::VelkActiveView view)
{
    // Choosing the view already shown must not raise the error line, so this returns before
    // `report`.
    if (state.settings.active_view == view)
        return false;
    state.settings.active_view = view;
    report(state);
    return true;
}

void set_trajectory_mode(product::VelkProductState& state, settings::VelkTrajectoryMode mode)
{
    state.settings.trajectory_mode = mode;
    report(state);
}

void persist_settings(product::VelkProductState& state, bool have_settings_location)
{
    // The ids are copied even without a settings location. With one, the error line is left as it
    // stands.
    state.settings.last_workspace_id = state.active_workspace_id;
    state.settings.last_session_id = state.active_session_id;
    if (!have_settings_location)
        state.error_text = std::string(NO_SETTINGS_LOCATION);
}

std::optional<product::VelkHarnessPanel> tab_for_key(
    product::VelkHarnessPanel tab, std::string_view key, bool modifier_held)
{
    if (modifier_held || key.empty())
        return std::nullopt;
    // Only ASCII bytes are lowered, so "ArrowLeft" becomes "arrowleft" and the bytes of other
    // characters stay intact.
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return char(c < 0x80 ? std::tolower(c) : c); });
    constexpr size_t count = product::HARNESS_PANEL_COUNT;
    size_t index = size_t(tab);
    if (lower == "home")
        return product::VelkHarnessPanel::Overview;
    if (lower == "end")
        return product::VelkHarnessPanel::Diagnostics;
    // Adding count - 1 instead of subtracting 1 keeps the unsigned index from wrapping below zero:
    // with a count of 6, index 0 goes to 5.
    if (lower == "left" || lower == "arrowleft")
        return product::VelkHarnessPanel((index + count - 1) % count);
    if (lower == "right" || lower == "arrowright")
        return product::VelkHarnessPanel((index + 1) % count);
    return std::nullopt;
}

std::string session_label(const product::VelkSessionSummary& session)
{
    // `trim` only decides whether the title is blank; a title that is used keeps its outer spaces.
    if (session.title && !trim(*session.title).empty())
        return *session.title;
    return session.id;
}

std::string session_accessible_label(const product::VelkSessionSummary& session)
{
    return std::string(session.running ? "Running" : "Recorded") + " VELK session " + session.id;
}

std::string runtime_label(state::VelkRuntimeState runtime)
{
    std::string name(state::debug_name(runtime));
    std::transform(
        name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return name;
}

bool accepting_prompts(const product::VelkProductState& state)
{
    return state.runtime_state == state::VelkRuntimeState::Ready && state.active_session_id
        && state.workspace_write_confirmed;
}

std::string_view send_label(const product::VelkProductState& state, bool has_text)
{
    // Text alone is not enough: while workspace-write is unconfirmed, `accepting_prompts` is false
    // and the waiting label is returned.
    if (accepting_prompts(state) && has_text)
        return "Send message to VELK";
    return state.workspace_write_confirmed ? "Enter a message" : "Waiting for the safe workspace-write reset";
}

std::string model_line(const product::VelkProductState& state)
{
    if (state.selected_provider_id && state.selected_model_id)
        return *state.selected_provider_id + " / " + *state.selected_model_id;
    return "Select a VELK model in Provider settings";
}

std::string_view attachment_line(const product::VelkProductState& state)
{
    // Both ids must be set before the loop dereferences them.
    if (state.models.empty() || !state.selected_provider_id || !state.selected_model_id)
        return "ATTACHMENTS NOT ADVERTISED";
    // Provider and model must both match, since a model id alone need not be unique across
    // providers. A selection not in the list counts as not advertised.
    for (const product::VelkModelEntry& model : state.models)
        if (model.provider_id == *state.selected_provider_id && model.model_id == *state.selected_model_id)
            return model.attachments_advertised ? "ATTACHMENTS ADVERTISED" : "ATTACHMENTS NOT ADVERTISED";
    return "ATTACHMENTS NOT ADVERTISED";
}

std::string model_metric(const product::VelkProductState& state)
{
    if (state.selected_provider_id && state.selected_model_id)
        return *state.selected_provider_id + " / " + *state.selected_model_id;
    return std::string(product::UNAVAILABLE);
}

std::optional<std::string_view> save_refusal(
    const product::VelkProductState& state, std::string_view credential)
{
    // The provider is checked first, so when both are missing the user is told to select one.
    if (!state.selected_provider_id)
        return SELECT_PROVIDER_FIRST;
    if (credential.empty())
        return ENTER_CREDENTIAL;
    return std::nullopt;
}

Result<std::string> provider_id(std::string_view text)
{
    std::string_view id = trim(text);
    // The limit applies after trimming and counts bytes, so 64 two-byte letters just fit.
    if (id.empty() || id.size() > 128)
        return Error("a VELK provider id is 1 to 128 bytes long");
    // Tabs and line breaks at the ends are already gone, so "\tab" passes and "a\tb" is refused.
    // Taking `unsigned char` keeps UTF-8 bytes from being negative and counting as below 0x20.
    if (std::any_of(id.begin(), id.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return Error("a VELK provider id has no control characters");
    return std::string(id);
}

void select_provider(product::VelkProductState& state, std::string provider)
{
    // The id is stored unchecked; the rules for typed ids are in `provider_id`.
    state.selected_provider_id = std::move(provider);
}

} // namespace velk::actions
