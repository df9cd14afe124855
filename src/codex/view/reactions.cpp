/*
 * Draws the chips under a reply and decides which reactions the store may keep. A click goes from
 * a chip through the chat's services to the stored list and then redraws the owner. Pruning works
 * the other way round: it gathers the keys of the replies in the server states, adds those of a
 * task being reloaded and lets the store drop the rest.
 */
#include "codex/view/reactions.hpp"

#include "gui/element/elements.hpp"
#include "ui/chat.hpp"

namespace codex::view {

namespace {

// Adds a key for each item that `has_response_actions` accepts, so reactions are kept by the same
// test that gives a reply its actions.
void reaction_add_targets(std::set<emoji::CodexReactionKey>& out, const server::CodexServerId& server,
    const state::CodexViewState& view)
{
    for (const auto& [thread_id, task] : view.threads)
        for (const state::CodexTimelineItem& item : task.items)
            if (has_response_actions(item))
                out.insert({ server, thread_id, item.turn_id, item.id });
}

} // namespace

std::optional<gui::AnyElement> reaction_row(
    const ResponseContext& response, const emoji::CodexReactionKey& key, size_t index, gui::EntityId owner)
{
    if (!response.state.reactions)
        return std::nullopt;
    const std::vector<std::string>& list = response.state.reactions->reactions(key);
    if (list.empty())
        return std::nullopt;
    gui::Div row = gui::div()
                       .id(gui::ElementId("codex-message-reactions", index))
                       .role(gui::Role::Group)
                       .aria_label("Local-only emoji reactions")
                       .flex()
                       .flex_row()
                       .flex_wrap()
                       .gap(gui::px(4));
    // Reply index and chip number together make the ids unique: the first chip of reply 3 is
    // "codex-message-reaction-3-0".
    const std::string suffix = std::to_string(index) + "-";
    for (size_t n = 0; n < list.size(); ++n) {
        const std::string& emoji_text = list[n];
        gui::Div chip
            = ui::chat::reaction_chip(gui::ElementId("codex-message-reaction-" + suffix + std::to_string(n)),
                gui::SharedString(emoji_text), true, false);
        // The click comes after this call has returned, so the handler owns copies of key and text
        // and holds the services weakly; if they are gone, the click does nothing.
        chip.on_click([services = response.services, key, emoji_text, owner](
                          const gui::ClickEvent&, gui::Window&, gui::App& app) {
            if (auto locked = services.lock()) {
                locked->toggle_reaction(key, emoji_text);
                app.notify(owner);
            }
        });
        const auto& pulse = response.state.pulse;
        // The pulse must match both reply and emoji and still be young; other chips of the row
        // appear without the effect.
        const bool fresh = pulse && pulse->key == key && pulse->emoji == emoji_text
            && pulse->age < ui::chat::REACTION_FRESH_FOR;
        row.child(ui::chat::appearing_reaction_chip(std::move(chip),
            gui::ElementId("codex-message-reaction-appearance-" + suffix + std::to_string(n)), fresh));
    }
    return gui::AnyElement(std::move(row));
}

std::set<emoji::CodexReactionKey> reaction_targets(const state::CodexServerStates& servers)
{
    std::set<emoji::CodexReactionKey> out;
    reaction_add_targets(out, server::CodexServerId::local(), servers.local);
    if (servers.remote)
        reaction_add_targets(
            out, server::CodexServerId::remote(servers.remote->first), servers.remote->second);
    return out;
}

void prune_reactions(emoji::CodexReactionStore& store, const state::CodexServerStates& servers)
{
    std::set<emoji::CodexReactionKey> keep = reaction_targets(servers);
    // A key of a remote server other than the present one finds no view and does not count as
    // reloading.
    auto reloading = [&](const emoji::CodexReactionKey& key) {
        const state::CodexViewState* view = nullptr;
        if (key.server_id.is_local())
            view = &servers.local;
        else if (servers.remote && key.server_id == server::CodexServerId::remote(servers.remote->first))
            view = &servers.remote->second;
        return view && view->mirror && view->mirror->thread_id == key.thread_id
            && view->mirror->status == state::CodexMirrorStatus::Syncing
            && view->threads.contains(key.thread_id);
    };
    // Judged from the store's entries, because the items of a reloading task may be absent and
    // `reaction_targets` would then miss them.
    for (const emoji::CodexReactionEntry& entry : store.entries())
        if (reloading(entry.key))
            keep.insert(entry.key);
    // Comes last, when `keep` is complete: a key added later would already have lost its
    // reactions.
    store.retain_targets(keep);
}

} // namespace codex::view
