/*
 * Builds the native chat's sidebar and context column anew on each call from the chat desk held by
 * the view. When the desk has no chat state, fixed fallbacks stand in, so both columns can be
 * drawn before the chat is set up. In the sidebar NEW CHAT is the one button given a handler; it
 * reaches the view again through a weak handle, changes the desk and asks for a redraw. The
 * context column takes its load, state and region from the caller and looks up just the selected
 * model's name in the desk. Small helpers turn strings into coloured lines and a load into a
 * label.
 */
#include "chat/view/panels.hpp"

#include "chat/chat.hpp"
#include "gui/element/div.hpp"
#include "gui/kit/palette.hpp"
#include "ui/chat.hpp"
#include "ui/components.hpp"

#include <cstdio>

namespace palette = gui::kit::palette;

namespace chat_view {

using gui::px;
using gui::rgb;

namespace {

gui::Div panel_line(std::string text, uint32_t color, float size = 12)
{
    return gui::div().text_size(px(size)).text_color(rgb(color)).child(std::move(text));
}

// Takes an owned string, so the stack buffer `level` in `native_context` is copied on the way in
// and the element never points at it.
gui::SharedString panel_text(std::string text)
{
    return gui::SharedString(std::move(text));
}

} // namespace

std::string field_classification(float level)
{
    // The comparisons are strict: exactly 0.65f falls through to MEDIUM and exactly 0.3f to LOW. A
    // load of 0.5 fails this test and passes the next. NaN fails both and ends as LOW.
    if (level > 0.65f)
        return "HIGH / FOCUSED";
    if (level > 0.3f)
        return "MEDIUM / ACTIVE";
    return "LOW / RESTING";
}

gui::AnyElement native_sidebar(const gui::Entity<ChatView>& view, const gui::App& app)
{
    const app::ChatDesk& desk = view.read(app).desk();
    // Null while the desk has no chat state; each read below therefore carries its own fallback.
    const app::NativeChatState* chat = desk.chat ? &*desk.chat : nullptr;
    size_t models = chat ? chat->models.size() : 0;
    bool stale = chat && chat->catalog_from_cache;
    std::string count = std::to_string(models) + " verified models";
    // A catalogue note takes the place of the stale remark, yet the line's colour still follows
    // `stale`. Twelve cached models without a note read "12 verified models · stale catalog".
    if (chat && chat->catalog_note)
        count += " \u00b7 " + *chat->catalog_note;
    else if (stale)
        count += " \u00b7 stale catalog";
    std::string selected = chat ? chat->selected_model_id : "default";
    std::string status = chat ? chat->status : "Chat is not initialized";
    // The refresh button compares this with `LoadingModels` by `<=`, so the order of the
    // enumerators in `ChatUiStatus` matters here.
    app::ChatUiStatus ui_status = chat ? chat->ui_status : app::ChatUiStatus::NeedsSetup;
    std::optional<chat::AuthMode> auth = chat ? chat->auth_mode : std::nullopt;
    // Without an auth mode both this and `guest` are false, which leads to the third branch of the
    // session button and of the session line.
    bool signed_in
        = auth && (*auth == chat::AuthMode::ProvidedToken || *auth == chat::AuthMode::Authenticated);
    bool guest = auth && *auth == chat::AuthMode::Anonymous;

    // Session and catalogue operations need the chat client, absent here: their clicks do nothing.
    gui::Div refresh = ui::chat::button("chat-refresh-models",
        gui::SharedString(std::string(stale ? "REFRESH CATALOG" : "REFRESH VERIFIED MODELS")), false, false,
        ui_status <= app::ChatUiStatus::LoadingModels);
    gui::Div session = signed_in ? ui::chat::button("chat-sign-out", "SIGN OUT", false, false, false)
        : guest                  ? ui::chat::button("chat-sign-out", "DISCARD GUEST", false, false, false)
                                 : ui::chat::button("chat-sign-in", "NOT IN THIS BUILD", false, false, true);
    gui::Div new_chat = ui::chat::button("chat-new", "NEW CHAT", false, false, false);
    // The handler outlives this call, so it holds a weak handle rather than `desk` or `chat`. The
    // result of the update is dropped because a click has nothing to do once the view is gone.
    new_chat.on_click([weak = view.downgrade()](const gui::ClickEvent&, gui::Window&, gui::App& a) {
        (void)weak.update(a, [](ChatView& v, gui::Context<ChatView>& cx) {
            v.desk().new_chat();
            cx.notify();
        });
    });
    return gui::div()
        .id("chat-sidebar")
        .h_full()
        .flex()
        .flex_col()
        .gap(px(8))
        .child(panel_line("ORVILAN CHAT", palette::TEXT, 18))
        .child(panel_line("CONTEXT-AWARE WORKSPACE", palette::TEXT_MUTED))
        .child(ui::chat::card("CONTEXT BUDGET",
            gui::div()
                .flex()
                .flex_col()
                .gap(px(6))
                .child(panel_line("Context usage appears after a response.", palette::TEXT_SECONDARY, 14))
                .child(panel_line("The client never invents token values.", palette::TEXT_MUTED))))
        .child(ui::components::section_label("MODEL CATALOG"))
        .child(panel_line(count, stale ? palette::WARNING : palette::TEXT_SECONDARY))
        .child(panel_line("Selected \u00b7 " + selected, palette::TEXT_MUTED))
        .child(std::move(refresh))
        .child(ui::components::rule())
        .child(ui::components::section_label("SESSION"))
        .child(panel_line(signed_in ? "SIGNED-IN SESSION"
                : guest             ? "GUEST SESSION"
                                    : "NOT SIGNED IN",
            palette::TEXT_MUTED))
        .child(std::move(session))
        .child(std::move(new_chat))
        .child(panel_line(
            status, ui_status == app::ChatUiStatus::ModelsUnavailable ? palette::DANGER : palette::TEXT_MUTED)
                   .mt_auto())
        .child(panel_line("PROMPTS SYNC WHEN SIGNED IN / TOKENS MEMORY-ONLY", palette::TEXT_FAINT));
}

gui::AnyElement native_context(const gui::Entity<ChatView>& view, const gui::App& app, gui::AnyElement card,
    const chat::BrainChatContext& context)
{
    const app::ChatDesk& desk = view.read(app).desk();
    std::string model = chat::public_model_label("default");
    if (desk.chat) {
        model = chat::public_model_label(desk.chat->selected_model_id);
        // The catalogue's own name is preferred; the label made from the id stays when the
        // selected model is not in the list, for example before the catalogue has loaded.
        for (const chat::ChatModel& m : desk.chat->models)
            if (m.id == desk.chat->selected_model_id) {
                model = m.name;
                break;
            }
    }
    char level[16];
    // Two decimals, so a load of 0.466 shows as 0.47. The progress row gets the unrounded value
    // beside it, and `snprintf` cuts off text that would not fit the buffer.
    std::snprintf(level, sizeof level, "%.2f", double(context.mean_region_load));
    return gui::div()
        .id("chat-context-scroll")
        .flex_grow()
        .flex_shrink()
        .flex_basis(px(0))
        .h_full()
        .overflow_y_scroll()
        .flex()
        .flex_col()
        .gap(px(10))
        .child(std::move(card))
        .child(ui::components::section_label("BRAIN MODE"))
        .child(ui::chat::metric("MODE", panel_text(context.state_label), "live renderer state"))
        .child(ui::chat::metric(
            "STRONGEST REGION", panel_text(context.dominant_region), "derived from region load"))
        .child(ui::components::rule())
        .child(ui::components::section_label("RESPONSE"))
        .child(ui::chat::metric("FORMAT", "RESEARCH-V1", "structured response contract"))
        .child(ui::chat::metric("MODEL", panel_text(model), "awaiting request"))
        .child(ui::components::rule())
        .child(ui::components::section_label("SIGNAL"))
        .child(ui::chat::progress_row("FIELD", panel_text(level), context.mean_region_load))
        .child(ui::components::metric_row("ACTIVE", panel_text(std::to_string(context.active_signals))))
        .child(ui::chat::metric("AFFECTIVE FIELD", panel_text(field_classification(context.mean_region_load)),
            "local telemetry classification"))
        .child(ui::components::section_label("TRACE"))
        .child(ui::components::metric_row("REQUEST", "pending"))
        .child(panel_line("Raw transcript and access tokens stay local only.", palette::TEXT_FAINT));
}

} // namespace chat_view
