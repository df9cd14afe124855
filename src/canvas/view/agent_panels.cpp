// The canvas's agents: the endpoint's calls answered on the view, the access and roles panels, the
// agents button, the pointers and following one agent.
#include "canvas/view/agent_canvas.hpp"

#include "canvas/view/paint.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/notification.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/switch.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/window.hpp"
#include "orvilan_canvas_core/export.hpp"
#include "orvilan_canvas_core/links.hpp"
#include "orvilan_canvas_core/text.hpp"
#include "ui/floating_panel.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

namespace palette = gui::kit::palette;

namespace canvas::view {

namespace {

namespace agent = orvilan_canvas_core::agent;
using core::geom::V2;
using core::scene::NodeKind;
using gui::px;
using gui::rgb;
using gui::rgba;
namespace widgets = plan_view::widgets;

// copy_access adds these 1600 ms to the current time and stores the sum beside the index of the
// copied button.
constexpr std::chrono::milliseconds COPIED_MARK { 1600 };
// 524288 bytes. start_agents compares the size of the roles file with this before reading it; a
// file of exactly this size is still read, and a larger one is passed over in favour of the
// starter roles.
constexpr size_t ROLES_FILE_LIMIT = 512 * 1024;

// Takes the string by value, so a caller with a temporary or a moved string hands its buffer on
// without a copy.
gui::SharedString said(std::string text)
{
    return gui::SharedString(std::move(text));
}

// Goes through std::string, so the shared string is made from an owned copy and not from the bare
// pointer.
gui::SharedString kept_text(const char* text)
{
    return gui::SharedString(std::string(text));
}

/// Where the view keeps the token when the process gives it no store.
class HeldTokens final : public access::TokenStore {
public:
    // Gives an empty optional until the first write. Nothing reaches the disk, so a token held
    // here is gone with the object.
    Result<std::optional<std::string>> read() override { return m_token; }
    Result<void> write(std::string_view token) override
    {
        m_token = std::string(token);
        return {};
    }

private:
    std::optional<std::string> m_token;
};

// Both the address and the command that copy_access puts on the clipboard use this, so the path
// has to stay the one the server answers on.
std::string server_address(uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/canvas/rpc";
}

} // namespace

// Order matters here. The token store is set first because the bridge is built from it. The token
// and the blocked sites are put in order next, and restart_server comes last so that the server
// starts from those settings.
void CanvasView::start_agents(const ViewOptions& options)
{
    m_tokens = options.tokens ? options.tokens : std::make_shared<HeldTokens>();
    m_roster = options.roster;
    // Without a data root this stays empty and roles_file is not set here: the bridge gets no
    // access file, and save_roles then reports success without writing, so changed roles last as
    // long as the view.
    std::optional<std::filesystem::path> access_file;
    if (options.data_root) {
        access_file = *options.data_root / access::FILE_NAME;
        roles_file = *options.data_root / "canvas-roles.json";
    }
    m_bridge = std::make_unique<AgentBridge>(access_file, *m_tokens);
    // A kept token that is not one is dropped: the server makes a new one.
    if (!access::is_token(m_bridge->access().token))
        m_bridge->access().token.clear();
    // The loaded sites are joined with spaces and parsed again, so they pass through the same
    // parser as text typed in the access panel. The inner lambda has built its string before the
    // assignment happens, so the list is not overwritten while it is being read.
    m_bridge->access().blocked = access::blocked_from([&] {
        std::string joined;
        for (const std::string& site : m_bridge->access().blocked)
            joined += (joined.empty() ? "" : " ") + site;
        return joined;
    }());
    // Starts at the end position that matches the loaded setting, 1 for on and 0 for off.
    access_switch = m_bridge->access().enabled ? 1.0f : 0.0f;
    // The starter roles are the fallback. They stay in place when there is no roles file, when its
    // size cannot be read, when it is over the limit or when parsing fails.
    roles = core::roles::Library::starter();
    if (roles_file) {
        std::error_code code;
        auto size = std::filesystem::file_size(*roles_file, code);
        // The error code is tested before the size: for a missing file file_size does not throw in
        // this form, and the number it returns then is no size at all.
        if (!code && size <= ROLES_FILE_LIMIT) {
            std::ifstream in(*roles_file, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (auto read = core::roles::Library::parse(text))
                roles = std::move(*read);
        }
    }
    m_bridge->restart_server();
}

// Addresses and titles follow the page: no undo step of their own, but the canvas is saved.
namespace {

// Does nothing when the card is gone or is not a browser. That check is also what lets the
// callback in browser_changes use the result of as<Browser>() without testing it. The scene is
// updated directly and not through editor.edit, and the save is scheduled here.
template <typename F> void set_browser(CanvasView& view, uint64_t card, F&& change, Cx& cx)
{
    NodeId id { card };
    const auto* node = view.editor.scene.get(id);
    if (!node || !node->kind.is<NodeKind::Browser>())
        return;
    view.editor.scene.update(id, std::forward<F>(change));
    view.schedule_save(cx.now());
}

} // namespace

// Changes are applied in the order given, so a later one sees the scene as the earlier ones left
// it. Addresses and titles go through set_browser; a new viewport is a named edit whose effects
// are passed to apply.
void CanvasView::browser_changes(std::vector<browser::card::Change> changes, Cx& cx)
{
    namespace card = browser::card;
    for (card::Change& change : changes) {
        if (auto* address = std::get_if<card::Address>(&change)) {
            set_browser(
                *this, address->card,
                [&](core::scene::Node& node) { node.kind.as<NodeKind::Browser>()->url = address->address; },
                cx);
        } else if (auto* title = std::get_if<card::Title>(&change)) {
            set_browser(
                *this, title->card, [&](core::scene::Node& node) { node.label = title->title; }, cx);
        } else if (auto* size = std::get_if<card::Viewport>(&change)) {
            NodeId id { size->card };
            // The card is looked up inside the edit, which returns false and leaves the scene
            // alone when it is gone or is not a browser.
            auto [done, effects] = editor.edit("Page size", [&](core::scene::Scene& scene) {
                const auto* node = scene.get(id);
                if (!node || !node->kind.is<NodeKind::Browser>())
                    return false;
                // A copy of the rectangle, taken before the node is updated, so the growth below
                // starts from the old size.
                core::geom::Rect rect = node->rect;
                // The viewport is stored as given, while the card grows by the differences: a card
                // 500 wide that gets a dw of 40 becomes 540 wide. Its x and y stay as they were.
                rect.w += size->dw;
                rect.h += size->dh;
                scene.update(id, [&](core::scene::Node& changed) {
                    changed.kind.as<NodeKind::Browser>()->viewport = { size->w, size->h };
                });
                scene.resize(id, rect);
                return true;
            });
            apply(std::move(effects), cx);
            (void)done;
        } else if (auto* opened = std::get_if<card::NewCard>(&change)) {
            // The new card is placed from the one that opened it. An opener at x 100 and y 50 that
            // is 960 wide gives the point 1564, 370. If the opener has been deleted meanwhile, no
            // card is added.
            if (const auto* node = editor.scene.get(NodeId { opened->card }))
                add_browser(
                    core::geom::V2 { node->rect.x + node->rect.w + 24.0 + 480.0, node->rect.y + 320.0 },
                    opened->address, false, cx);
        } else if (auto* pointer = std::get_if<card::Pointer>(&change)) {
            // The agents' pointers arrive at once: there is no page for them to act on.
            bridge().browser_tools().browsers().pointer_due(
                pointer->card, Clock::time_point { std::chrono::duration_cast<Clock::duration>(cx.now()) });
        }
        cx.notify();
    }
}

// Work begun earlier goes first: running shows, then waiting designs, then links, and at the end
// take_calls takes in what is new. Steps with something to show ask for a redraw through notify,
// so an idle canvas is not redrawn from here.
void CanvasView::serve_agents(Instant now, Cx& cx)
{
    // Until start_agents has run there is no bridge and nothing to serve.
    if (!m_bridge)
        return;
    // The view's time is a duration and the bridge wants a time point of its own clock.
    // browser_changes and agent_call convert in the same way, so the times the bridge gets from
    // the three can be compared.
    Clock::time_point at { std::chrono::duration_cast<Clock::duration>(now) };
    ViewCanvas canvas(*this, cx);
    design::Shows& shows = m_bridge->design().shows;
    // A show moves every frame; its steps come before the calls, so that one begun now moves next frame.
    if (!shows.empty()) {
        // Read again on each pass while a show runs and set before the step, so a change of the
        // setting takes effect in the middle of a show.
        cursors.presence.timing.reduced_motion = cx.reduced_motion();
        shows.step(editor.scene, cursors.presence, clock(now));
        cx.notify();
    }
    // The queue is tested before it is drained, so a redraw follows even when this drain empties
    // it.
    if (!m_bridge->design().waiting.empty()) {
        m_bridge->drain_design_queue(canvas, at);
        cx.notify();
    }
    // link_outcomes has to stand on the left of the test: it does work, and with the operands
    // swapped it would be skipped for as long as some link is lit.
    if (m_bridge->link_outcomes(canvas, at) || !m_bridge->links().lit.empty())
        cx.notify();
    if (!m_bridge->links().waiting.empty()) {
        m_bridge->drain_link_queue(canvas, at);
        cx.notify();
    }
    if (m_bridge->take_token())
        cx.notify();
    // Comes last, so a call taken now finds the canvas as the steps above have left it.
    m_bridge->take_calls(canvas, at);
}

// Needs the bridge, so it has to run after start_agents. The callback does no canvas work itself:
// it posts to the foreground executor, and serve_agents runs there.
void CanvasView::wake_for_calls(Cx& cx)
{
    // A call is served as soon as it arrives, not at the next beat of the frame clock.
    gui::ForegroundExecutor foreground = cx.foreground_executor();
    // A weak handle, so the stored callback does not keep the view alive. Once the view is gone
    // the update fails and its result is dropped.
    gui::WeakEntity<CanvasView> weak = cx.weak_entity();
    m_bridge->set_wake([foreground, weak] {
        foreground.post([weak](gui::App& app) {
            (void)weak.update(app, [](CanvasView& view, Cx& vcx) { view.serve_agents(vcx.now(), vcx); });
        });
    });
}

// Gives one line for each browser card, in the order the scene iterates, and skips other nodes. A
// labelled card 7 reads as "Card 7: ", its address and the label in brackets.
std::vector<std::string> CanvasView::browser_cards() const
{
    std::vector<std::string> lines;
    for (const auto* node : editor.scene.iter()) {
        const auto* browser = node->kind.as<NodeKind::Browser>();
        if (!browser)
            continue;
        std::string card = "Card " + std::to_string(node->id.value) + ": ";
        // An address without a readable host gives nothing here; the card then falls through to
        // the cases below and is listed by its address.
        auto host = access::host_of(browser->url);
        // Trimmed, so a label of nothing but spaces counts as none and adds no empty brackets.
        std::string label = core::text::trimmed(std::string_view(node->label));
        // The block is tested first on purpose: a blocked card shows its host alone, and neither
        // the rest of its address nor its title gets into the line.
        if (host && m_bridge->access().blocks(*host))
            lines.push_back(card + *host + " (blocked for agents)");
        else if (!label.empty())
            lines.push_back(card + browser->url + " (" + label + ")");
        else
            lines.push_back(card + browser->url);
    }
    return lines;
}

// Hands one call straight to the bridge, where serve_agents lets the bridge collect the calls
// itself.
void CanvasView::agent_call(mcp::Call call, Cx& cx)
{
    ViewCanvas canvas(*this, cx);
    m_bridge->agent_call(
        std::move(call), canvas, Clock::time_point { std::chrono::duration_cast<Clock::duration>(cx.now()) });
}

// Without a window the message is dropped. The icon and the colour follow ok: a check in the
// accent colour, or a warning in the danger colour.
void CanvasView::say(std::string text, bool ok, Cx& cx)
{
    if (!window_id)
        return;
    gui::WindowId id = *window_id;
    gui::kit::Notification notice { gui::SharedString(std::move(text)),
        ok ? "activity/chat-check.svg" : "activity/canvas-warning.svg",
        ok ? rgb(palette::ACCENT) : rgb(palette::DANGER) };
    // Pushed after the current update has finished. The window is found again by its id at that
    // point because it may have closed in between, and then nothing is shown.
    cx.defer([id, notice = std::move(notice)](gui::App& app) {
        if (gui::Window* window = app.window(id))
            gui::kit::push_notification(*window, app, notice);
    });
}

// The new value is set before restart_server, so the server is started or stopped by it, and it is
// written to disk afterwards. Turning the switch off takes the same path as turning it on.
void CanvasView::set_access(bool on, Cx& cx)
{
    m_bridge->access().enabled = on;
    m_bridge->restart_server();
    keep_access();
    cx.notify();
}

void CanvasView::keep_access()
{
    // roles_file serves here to find the data folder: start_agents puts both files in the same
    // one. An error in making the folder is not reported, and the save is tried all the same.
    if (roles_file) {
        std::error_code code;
        std::filesystem::create_directories(roles_file->parent_path(), code);
    }
    m_bridge->save_access();
}

void CanvasView::toggle_access(Cx& cx)
{
    access_open = !access_open;
    // Opening this panel closes the export panel; closing it leaves the export panel as it is.
    if (access_open)
        exporting.open = false;
    cx.notify();
}

// The number is an index into COPIES: 0 is the address, 1 the token, and other values give the
// command. The order of that table and the cases here have to change together.
void CanvasView::copy_access(int which, Cx& cx)
{
    mcp::Server* server = m_bridge->server();
    const std::string& token = m_bridge->access().token;
    // The same condition that makes the buttons clickable in access_panel, tested again at the
    // click because the server may have stopped since the panel was drawn.
    if (!server || !access::is_token(token))
        return;
    std::string address = server_address(server->port());
    std::string text = which == 0 ? address
        : which == 1              ? token
                                  : "claude mcp add --transport http orvilan-canvas " + address
            + " --header \"Authorization: Bearer " + token + "\"";
    cx.write_to_clipboard(gui::ClipboardItem::text(std::move(text)));
    // There is one slot for all the buttons, so copying the token right after the address moves
    // the check from the first button to the second.
    access_copied = std::pair(which, cx.now() + std::chrono::duration_cast<Instant>(COPIED_MARK));
    cx.notify();
}

// Flips the flag in the live settings through a reference, then saves. The server is not restarted
// for it. A right that is neither Read nor Act is taken as Draw, as it is in client_row.
void CanvasView::toggle_grant(access::Who who, access::Right right, Cx& cx)
{
    access::Grant& grant = m_bridge->access().grant(who);
    bool& flag = right == access::Right::Read ? grant.read
        : right == access::Right::Act         ? grant.act
                                              : grant.draw;
    flag = !flag;
    keep_access();
    cx.notify();
}

void CanvasView::toggle_roles(Cx& cx)
{
    roles_open = !roles_open;
    // Opening closes the layers and preferences panels; closing does not bring them back.
    if (roles_open) {
        layers_open = false;
        prefs.open = false;
    }
    cx.notify();
}

// Finds an agent when exactly one node is selected and it is a terminal whose run text equals
// "claude" or "codex". The comparison is exact, so "claude --continue" does not count.
std::optional<NodeId> CanvasView::agent_selected() const
{
    const auto& selection = editor.scene.selection();
    if (selection.size() != 1)
        return std::nullopt;
    const auto* node = editor.scene.get(*selection.begin());
    const auto* terminal = node ? node->kind.as<NodeKind::Terminal>() : nullptr;
    if (!terminal || (terminal->run != "claude" && terminal->run != "codex"))
        return std::nullopt;
    return node->id;
}

// First half of a brief: collects the roles connected to the selected agent, puts them in order
// and hands their text to the card. Success is not known yet when it returns; take_brief_outcome
// reports it later from brief_pending.
void CanvasView::brief_selected(Cx& cx)
{
    std::optional<NodeId> agent = agent_selected();
    if (!agent) {
        say("Select one agent's terminal card to brief it.", false, cx);
        return;
    }
    std::vector<core::roles::CardRole> found = core::roles::roles_of(editor.scene, *agent);
    if (found.empty()) {
        say("No role is connected to this card. Add one from Roles, or connect a note that begins with "
            "“Role:”.",
            false, cx);
        return;
    }
    // There is one slot for the whole view, so a second brief, even for another card, has to wait
    // until take_brief_outcome has cleared the first.
    if (brief_pending) {
        say("Something is being typed in this card. Try again in a moment.", false, cx);
        return;
    }
    // Orders the roles by the id of their connector, so the text does not depend on the order in
    // which roles_of finds them. Roles on equal connectors keep their places.
    std::stable_sort(
        found.begin(), found.end(), [](const core::roles::CardRole& a, const core::roles::CardRole& b) {
            return a.connector < b.connector;
        });
    std::vector<core::roles::Role> connected;
    // Moves the roles out of found, which must not be read after this.
    for (core::roles::CardRole& role : found)
        connected.push_back(std::move(role.role));
    // Chosen by the count: one role gives "Take this role:", two or more give "Take these roles."
    // The card gets it next to the brief itself.
    const std::string_view mark = connected.size() == 1 ? "Take this role:" : "Take these roles.";
    const core::scene::Node* node = editor.scene.get(*agent);
    auto slot = node ? cards::slot_of(*node) : std::nullopt;
    cards::CardKind* kind = slot ? cards.kind(*slot) : nullptr;
    // A card that has no slot or no kind behind it counts as not running, so the user gets the
    // same message as for a card where nothing has been started.
    std::optional<cards::Unbriefed> refused = kind
        ? kind->brief(*agent, core::roles::brief(connected), mark, cx.now(), cx)
        : std::optional(cards::Unbriefed::NotRunning);
    if (refused) {
        // After a refusal neither the focus nor brief_pending has been touched, so the user can
        // try again at once.
        switch (*refused) {
        case cards::Unbriefed::NotRunning:
            say("Nothing runs in this card yet. Start its agent, then brief it.", false, cx);
            break;
        case cards::Unbriefed::Busy:
            say("Something is being typed in this card. Try again in a moment.", false, cx);
            break;
        case cards::Unbriefed::NoPaste:
            say("Its program is not at a prompt that takes a paste, so nothing was typed.", false, cx);
            break;
        }
        return;
    }
    // The user reads the brief and sends it from the card; the tick says how it went.
    focus_request = *agent;
    // Set after the card has accepted the text. The count is stored with the id because the
    // connections may change before the outcome arrives, and the message should tell how many
    // roles were typed.
    brief_pending = std::pair(*agent, connected.size());
    cx.notify();
}

// Second half of a brief, meant to be called again and again. An empty outcome means the card
// cannot tell yet, and the brief stays pending; true or false ends it with a message.
void CanvasView::take_brief_outcome(Cx& cx)
{
    if (!brief_pending)
        return;
    // A copy, so both values outlive the reset below. Inside this method roles is the number of
    // roles briefed and hides the view's library of the same name.
    const auto [card, roles] = *brief_pending;
    const core::scene::Node* node = editor.scene.get(card);
    auto slot = node ? cards::slot_of(*node) : std::nullopt;
    cards::CardKind* kind = slot ? cards.kind(*slot) : nullptr;
    // If the card was deleted while the brief was pending, this counts as a failure. Otherwise
    // brief_pending would stay set and brief_selected would refuse from then on.
    std::optional<bool> outcome = kind ? kind->briefed(card, cx) : std::optional(false);
    if (!outcome)
        return;
    brief_pending.reset();
    if (!*outcome)
        say("Its program did not show the roles at a prompt. If it is asking you something, answer that "
            "first, "
            "then brief it again.",
            false, cx);
    else if (roles == 1)
        say("Typed its role at the prompt. Enter sends it.", true, cx);
    else
        say("Typed its " + std::to_string(roles) + " roles at the prompt. Enter sends them.", true, cx);
}

// The steps run from the easily undone to the visible: the role goes into the library, the library
// is saved, and the note is rewritten after that. When saving fails, the note has not been
// touched.
void CanvasView::keep_role(Cx& cx)
{
    const auto& selection = editor.scene.selection();
    const auto* node = selection.size() == 1 ? editor.scene.get(*selection.begin()) : nullptr;
    const auto* note = node ? node->kind.as<NodeKind::Note>() : nullptr;
    if (!note) {
        say("Select one note to keep it as a role.", false, cx);
        return;
    }
    auto role = core::roles::from_note(note->text);
    if (!role) {
        say("An empty note has no role to keep.", false, cx);
        return;
    }
    // Tells whether the note already reads as a role. If it does not, its text is replaced further
    // down by the role's own form, so that the note works as a role when it is connected to an
    // agent.
    const bool written = core::roles::of_note(note->text).has_value();
    // The id, name and text are copied out now, because the role is moved into the library below
    // and the edit works on the scene that owns the node.
    const NodeId id = node->id;
    const std::string name = role->name;
    const std::string text = role->note_text();
    // A full copy, since keep can replace an existing role as well as add one; putting the copy
    // back undoes either case.
    core::roles::Library before = roles;
    auto kept = roles.keep(std::move(*role));
    if (kept == core::roles::Library::Kept::Full) {
        say("You keep " + std::to_string(core::roles::MAX_ROLES)
                + " roles, which is as many as there is room for. Remove one first.",
            false, cx);
        return;
    }
    // A value here is the error text, and an empty result means success, which includes a view
    // that has no roles file.
    if (std::optional<std::string> failed = save_roles()) {
        roles = std::move(before);
        say("Your roles could not be saved: " + *failed, false, cx);
        return;
    }
    if (!written) {
        // An undo step for the note's text alone. Undoing it gives the note its old words back,
        // but the role stays in the library, which is not part of the scene.
        auto [changed, effects] = editor.edit("Keep as role", [&](core::scene::Scene& scene) {
            return scene.update(id, [&](core::scene::Node& changed_node) {
                if (auto* kept_note = changed_node.kind.as<NodeKind::Note>())
                    kept_note->text = text;
            });
        });
        (void)changed;
        apply(std::move(effects), cx);
    }
    say(kept == core::roles::Library::Kept::Replaced ? "\u201c" + name + "\u201d has this note's text now."
                                                     : "Kept \u201c" + name + "\u201d in your roles.",
        true, cx);
    cx.notify();
}

// Puts the role on the canvas as a note. With an agent selected the note goes to the left of its
// card and is connected to it; otherwise it goes near the middle of the view. An index past the
// end of the list does nothing.
void CanvasView::add_role(size_t index, Cx& cx)
{
    if (index >= roles.roles.size())
        return;
    const core::roles::Role role = roles.roles[index];
    const std::optional<NodeId> agent = agent_selected();
    V2 origin;
    if (agent) {
        const core::scene::Node* card = editor.scene.get(*agent);
        // 316 is the note's width of 260 and a gap of 56: for a card at x 1000 the note starts at
        // 684 and ends at 944.
        origin = { card->rect.x - 316.0, card->rect.y };
        // Moves the new note below the connected notes that lie wholly to the left of the card,
        // with 16 between them. If the card is at y 200 and one such note is at y 200 and 96 high,
        // the new one starts at 312. Notes on the other sides do not count.
        for (const core::roles::CardRole& connected : core::roles::roles_of(editor.scene, *agent))
            if (const auto* placed = editor.scene.get(connected.note);
                placed && placed->rect.x + placed->rect.w <= card->rect.x)
                origin.y = std::max(origin.y, placed->rect.y + placed->rect.h + 16.0);
    } else {
        const V2 centre = view_centre();
        // 130 and 48 are half the note's width and height, so the note is centred before
        // free_origin looks for room: a centre of 500, 300 gives 370, 252.
        origin = free_origin({ std::round(centre.x) - 130.0, std::round(centre.y) - 48.0 });
    }
    // The note and its connector are made in one edit, so one undo takes both away.
    auto [made, effects] = editor.edit("Add role", [&](core::scene::Scene& scene) {
        NodeId note = scene.insert(
            NodeKind { NodeKind::Note { role.note_text() } }, { origin.x, origin.y, 260.0, 96.0 });
        // The connector runs from the note to the agent. Its result is ignored: if it cannot be
        // made, the note is still added.
        if (agent)
            (void)scene.connect(core::connector::Binding { note, { 0.5, 0.5 } },
                core::connector::Binding { *agent, { 0.5, 0.5 } }, core::connector::Route::Straight);
        return note;
    });
    apply(std::move(effects), cx);
    // With an agent the new note is not selected here, so agent_selected can go on finding the
    // agent and the next role can be added or briefed straight away.
    if (!agent)
        editor.scene.select(made);
    // The note shows inside the view, clear of the panels on the left and the toolbar.
    core::geom::Camera camera = flight ? flight->to : editor.camera;
    // The camera above is the end of a flight when one is under way. Adding two roles quickly
    // therefore works out the second move from where the view is going, not from a point on the
    // way.
    const double zoom = camera.zoom;
    // The insets are screen pixels, divided by the zoom to give canvas units: at zoom 2 the 312 on
    // the left become 156. The viewport is converted in the same way on the next line.
    const double left = 312.0 / zoom, top = 64.0 / zoom, right = 24.0 / zoom, bottom = 24.0 / zoom;
    const double w = editor.viewport.x / zoom, h = editor.viewport.y / zoom;
    // Gives the smallest move along one axis that shows the span. With pan 0, room 1200 and insets
    // of 312 and 24, the clear part runs from 312 to 1176. A note 260 wide at 100 gives pan -212,
    // one at 1000 gives 84, and one at 500 leaves pan as it is.
    auto reveal
        = [](double pan, double start, double size, double inset_low, double inset_high, double room) {
              const double low = pan + inset_low;
              const double high = pan + room - inset_high;
              // A note too big for the clear part, as can happen at a high zoom, is lined up by
              // its start, so that its beginning is what shows.
              if (size > high - low || start < low)
                  return start - inset_low;
              if (start + size > high)
                  return start + size - (room - inset_high);
              return pan;
          };
    // 260 and 96 repeat the size given to the note when it was inserted; a change to one has to be
    // made in the other.
    camera.pan.x = reveal(camera.pan.x, origin.x, 260.0, left, right, w);
    camera.pan.y = reveal(camera.pan.y, origin.y, 96.0, top, bottom, h);
    fly_to(camera, cx);
    cx.notify();
}

// An index that names no role changes nothing and shows no message. If saving fails, the earlier
// library is put back, so the panel and the file agree.
void CanvasView::remove_role(size_t index, Cx& cx)
{
    core::roles::Library before = roles;
    std::optional<core::roles::Role> removed = roles.remove(index);
    if (!removed)
        return;
    if (std::optional<std::string> failed = save_roles()) {
        roles = std::move(before);
        say("Your roles could not be saved: " + *failed, false, cx);
    } else {
        say("Removed \u201c" + removed->name + "\u201d from your roles.", true, cx);
    }
    cx.notify();
}

// Returns the error text, or nothing on success. The text goes to a second file that is then
// renamed over the real one, so a write that fails halfway leaves the old roles as they were.
std::optional<std::string> CanvasView::save_roles()
{
    if (!roles_file)
        return std::nullopt;
    std::filesystem::path part = *roles_file;
    // Gives canvas-roles.json.part in the same folder, which lets the rename replace the file
    // without a copy between disks.
    part.replace_extension(".json.part");
    std::error_code code;
    std::filesystem::create_directories(part.parent_path(), code);
    if (!code) {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << roles.to_json();
        // Closed before the stream is tested, because buffered text may fail to reach the disk
        // just then. A file that could not be opened is caught by the same test.
        out.close();
        if (!out)
            code = std::make_error_code(std::errc::io_error);
    }
    if (!code)
        std::filesystem::rename(part, *roles_file, code);
    if (code) {
        std::error_code ignored;
        // Uses an error code of its own, so that clearing away the part file does not replace the
        // failure that is returned.
        std::filesystem::remove(part, ignored);
        return code.message();
    }
    return std::nullopt;
}

// The chrome and panels of the agents.

gui::Div CanvasView::agents_button(Cx& cx)
{
    std::vector<agents::Member> live = members();
    // An agent that was followed and is no longer among the members does not count, so the button
    // falls back to its plain look although followed is still set.
    bool following = followed
        && std::any_of(live.begin(), live.end(), [&](const agents::Member& m) { return m.id == *followed; });
    // The number on the button counts the agents at work, not all that are present; with three
    // agents and one working it shows 1.
    size_t working
        = size_t(std::count_if(live.begin(), live.end(), [](const agents::Member& m) { return m.working; }));
    uint32_t colour = following ? palette::ACCENT : palette::TEXT_SECONDARY;
    gui::Div button = gui::div();
    button.id("canvas-agents")
        .flex_none()
        .h(px(24))
        .p_x(px(6))
        .flex()
        .flex_row()
        .items_center()
        .gap(px(5))
        .rounded(px(5))
        .text_xs()
        .text_color(rgb(colour))
        .tooltip(gui::kit::tooltip(said(agents::button_text(live, followed))))
        .child(widgets::icon(
            kept_text(following ? "activity/canvas-follow.svg" : "activity/plan-bot.svg"), colour, 14.0f))
        .child(said(std::to_string(working)));
    if (following)
        button.bg(rgba(palette::ACCENT_ACTIVE_FILL))
            .border_1()
            .border_color(rgba(palette::ACCENT_ACTIVE_EDGE));
    // Without agents the button is dimmed and returned here, before the click handler and the
    // pointer cursor are added.
    if (live.empty())
        return std::move(button.opacity(0.35f));
    button.cursor_pointer()
        .hover([](gui::Style& s) { s.bg(rgba(palette::HAIRLINE)); })
        .on_click(cx.listener(
            [](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) { view.follow_next(vcx); }));
    return button;
}

namespace {

/// The access panel's copy buttons, the agents it grants rights to and the rights.
struct CopyButton {
    const char* id;
    const char* label;
    const char* icon;
    const char* tooltip;
};
// The position in this table is the number that copy_access receives, and access_copied holds the
// same number to mark the button, so new entries need a case there too.
constexpr std::array<CopyButton, 3> COPIES { {
    { "canvas-access-copy-address", "Address", "activity/memory-link.svg", "Copy the server's address" },
    { "canvas-access-copy-token", "Token", "activity/chat-copy.svg",
        "Copy the token an agent sends with every request" },
    { "canvas-access-copy-command", "Claude Code", "activity/plan-terminal.svg",
        "Copy the command that adds this server to Claude Code" },
} };
struct Client {
    access::Who who;
    const char* mark;
    uint32_t colour;
};
// The rows appear in this order in the panel. The who value also goes into the element ids of the
// row and its toggles, so an agent should be listed once.
constexpr std::array<Client, 4> CLIENTS { {
    { access::Who::Claude, "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez", palette::CLAUDE },
    { access::Who::Codex, "third_party/thesvg/codex.svg", palette::CODEX },
    { access::Who::Myrd, "activity/agent-myrd.svg", palette::MYRD },
    { access::Who::Other, "providers/generic.svg", palette::TEXT_SECONDARY },
} };
struct Toggle {
    access::Right right;
    const char* id;
    const char* icon;
    const char* tooltip;
};
// The ids are shared by all the rows; client_row adds the agent's number to tell them apart. A new
// right also needs its own case in client_row and toggle_grant, where whatever is neither Read nor
// Act falls to Draw.
constexpr std::array<Toggle, 3> TOGGLES { {
    { access::Right::Read, "canvas-access-read", "activity/plan-eye.svg",
        "Read: a page's text, a picture of it and its console; what is on the canvas, and a picture "
        "of it" },
    { access::Right::Act, "canvas-access-act", "activity/canvas-cursor.svg",
        "Act: open an address, click, type and scroll" },
    { access::Right::Draw, "canvas-access-draw", "activity/canvas-pen.svg",
        "Draw: make, change and move what is drawn on the canvas" },
} };

/// "Agent access" with the switch that starts and stops the server.
gui::Div access_switch_row(bool enabled, Cx& cx)
{
    // One text for both the tooltip and the accessible label, so the two cannot drift apart.
    const char* switch_text = "Let agents reach the browser cards, through a server on this PC only";
    // The chained calls give back a reference to the temporary element, so it is moved out into
    // the return value.
    return std::move(
        gui::div()
            .flex()
            .flex_row()
            .items_center()
            .gap(px(6))
            .child(widgets::icon("activity/plan-plug.svg", palette::TEXT_SECONDARY, 14.0f))
            .child(gui::div().flex_1().text_color(rgb(palette::TEXT)).child("Agent access"))
            .child(gui::div()
                       .id("canvas-access-switch")
                       .tooltip(gui::kit::tooltip(kept_text(switch_text)))
                       .child(gui::kit::switch_("canvas-access-enabled", enabled)
                                  .aria_label(kept_text(switch_text))
                                  .on_change([weak = cx.weak_entity()](bool value, const gui::ClickEvent&,
                                                 gui::Window& w, gui::App& app) {
                                      (void)weak.update(app, [&](CanvasView& view, Cx& vcx) {
                                          view.set_access(value, vcx);
                                          // The canvas's keys work at once after a click.
                                          view.close_text_edit(vcx);
                                          w.focus(view.focus_handle);
                                      });
                                  }))));
}

/// Copies of the server's address, its token and the command that adds it to Claude Code; the last one
/// copied shows a check.
gui::Div copy_buttons(const std::optional<std::pair<int, Instant>>& access_copied, bool live, Cx& cx)
{
    gui::Div copies = gui::div();
    copies.flex().flex_row().items_center().gap(px(6));
    for (size_t index = 0; index < COPIES.size(); ++index) {
        const CopyButton& copy = COPIES[index];
        // The time stored in the pair is not looked at here: the check shows for as long as
        // access_copied holds this button's index.
        bool lit = access_copied && access_copied->first == int(index);
        // The click handler runs long after the loop has ended, so it captures this value and not
        // the loop's variable.
        int which = int(index);
        gui::Div button = gui::div();
        button.id(std::string(copy.id))
            .role(gui::Role::Button)
            .flex()
            .flex_row()
            .items_center()
            .gap(px(5))
            .h(px(24))
            .p_x(px(7))
            .rounded(px(5))
            .border_1()
            .border_color(rgba(palette::STROKE))
            .text_color(rgb(lit ? palette::ACCENT : palette::TEXT_SECONDARY))
            .tooltip(gui::kit::tooltip(kept_text(copy.tooltip)))
            .aria_label(kept_text(copy.tooltip))
            .child(widgets::icon(kept_text(lit ? "activity/chat-check.svg" : copy.icon),
                lit ? palette::ACCENT : palette::TEXT_SECONDARY, 13.0f))
            .child(kept_text(copy.label));
        // Until the server listens with its token there is nothing true to copy.
        if (live)
            button.cursor_pointer()
                .hover([](gui::Style& s) { s.bg(rgba(palette::HAIRLINE)); })
                .on_click(cx.listener([which](CanvasView& view, const gui::ClickEvent&, gui::Window&,
                                          Cx& vcx) { view.copy_access(which, vcx); }));
        else
            button.opacity(0.35f);
        copies.child(std::move(button));
    }
    return copies;
}

/// One agent and its three rights.
gui::Div client_row(const Client& client, const access::Grant& grant, Cx& cx)
{
    gui::Div row = gui::div();
    row.id(gui::ElementId("canvas-access-client", uint64_t(client.who)))
        .h(px(28))
        .flex()
        .flex_row()
        .items_center()
        .gap(px(6))
        .child(widgets::icon(kept_text(client.mark), client.colour, 14.0f))
        .child(gui::div()
                   .flex_1()
                   .min_w_0()
                   .overflow_hidden()
                   .whitespace_nowrap()
                   .text_color(rgb(palette::TEXT))
                   .child(said(std::string(access::display_name(client.who)))));
    for (const Toggle& toggle : TOGGLES) {
        // Reads the flag that toggle_grant would flip for this right. The two choices have to stay
        // alike, or a button would show one right and change another.
        bool on = toggle.right == access::Right::Read ? grant.read
            : toggle.right == access::Right::Act      ? grant.act
                                                      : grant.draw;
        access::Who who = client.who;
        access::Right right = toggle.right;
        row.child(
            widgets::icon_button(
                gui::ElementId(gui::SharedString(std::string(toggle.id)), uint64_t(client.who)),
                kept_text(toggle.icon), kept_text(toggle.tooltip), on)
                .on_click(cx.listener([who, right](CanvasView& view, const gui::ClickEvent&, gui::Window&,
                                          Cx& vcx) { view.toggle_grant(who, right, vcx); })));
    }
    return row;
}

} // namespace

gui::Div CanvasView::access_panel(gui::Window& window, Cx& cx)
{
    float a = access_openness;
    const access::Access& settings = m_bridge->access();
    // The field is made when the panel is first drawn and then kept, so a redraw does not throw
    // away what the user is typing. Its text is filled in once, from the sites blocked at that
    // time.
    if (!blocked_input) {
        std::string joined;
        for (const std::string& site : settings.blocked)
            joined += (joined.empty() ? "" : ", ") + site;
        blocked_input = cx.new_entity<gui::kit::InputState>([&](gui::Context<gui::kit::InputState>& icx) {
            auto state
                = gui::kit::InputState::single_line(window, icx).placeholder("example.com, bank.example");
            state.set_text(joined, window, icx);
            return state;
        });
        // The list changes when the user is done with the field: Enter, or leaving it.
        blocked_subscription = cx.subscribe<gui::kit::InputEvent>(*blocked_input,
            [](CanvasView& view, gui::Entity<gui::kit::InputState> entity, const gui::kit::InputEvent& event,
                Cx& vcx) {
                if (event.kind != gui::kit::InputEvent::Kind::PressEnter
                    && event.kind != gui::kit::InputEvent::Kind::Blur)
                    return;
                // Compares the parsed sites and not the raw text. Leaving the field after pressing
                // Enter brings the same list a second time and ends here without another save.
                auto sites = access::blocked_from(entity.read(vcx).text());
                if (sites == view.bridge().access().blocked)
                    return;
                view.bridge().access().blocked = std::move(sites);
                view.keep_access();
                vcx.notify();
            });
    }
    gui::Div panel = ui::floating_panel::panel("canvas-access-panel", true, spot_of(spots, &Spots::access));
    panel.flex().flex_col().items_stretch().gap(px(7)).w(px(330)).p(px(10)).text_xs();
    panel.child(access_switch_row(settings.enabled, cx));
    mcp::Server* server = m_bridge->server();
    // A notice from the bridge comes first, even when a server is running, and is shown in the
    // danger colour. After it come the off state and then the port being listened on.
    std::string status = m_bridge->notice() ? *m_bridge->notice()
        : !server                           ? std::string("Off: no agent can reach the canvas")
                  : "Listening on 127.0.0.1:" + std::to_string(server->port()) + ", for this PC only";
    panel.child(gui::div()
                    .id("canvas-access-status")
                    .text_color(rgb(m_bridge->notice() ? palette::DANGER : palette::TEXT_SECONDARY))
                    .child(said(std::move(status))));
    if (auto note = access::kept_note(m_bridge->keeping()))
        panel.child(gui::div()
                        .id("canvas-access-keyring")
                        .text_color(rgb(palette::TEXT_SECONDARY))
                        .child(said(std::string(*note))));
    // The copy buttons, the rights and the blocked sites show while access is on. Turning it off
    // hides them but does not clear the grants or the list.
    if (settings.enabled) {
        // The buttons work when there is both a server and a valid token, the same two conditions
        // copy_access checks.
        panel.child(copy_buttons(access_copied, server && access::is_token(settings.token), cx));
        panel.child(gui::div().h(px(1)).flex_none().bg(rgba(palette::HAIRLINE)));
        for (const Client& client : CLIENTS)
            panel.child(client_row(client, settings.grant(client.who), cx));
        panel.child(gui::div().h(px(1)).flex_none().bg(rgba(palette::HAIRLINE)));
        panel.child(gui::div().text_color(rgb(palette::TEXT_MUTED)).child("Sites no agent reads or uses"));
        panel.child(gui::kit::text_input(*blocked_input).id("canvas-access-blocked").h(px(26)).flex_none());
        panel.child(gui::div()
                        .text_color(rgb(palette::TEXT_MUTED))
                        .child("Whatever has the token can use the canvas as these switches allow. A page's "
                               "text reaches an agent "
                               "as data, marked as coming from the web."));
    }
    // The openness fades the panel in and slides it down its last 8 pixels: the top is 46 at 0, 50
    // at one half and 54 at 1.
    return std::move(gui::div()
                         .absolute()
                         .top(px(54.0f - 8.0f * (1.0f - a)))
                         .left(px(0))
                         .w_full()
                         .flex()
                         .flex_row()
                         .justify_center()
                         .opacity(a)
                         .child(std::move(panel)));
}

// The index is the role's place in the library. It names the row's elements and is captured by
// both click handlers, so the rows have to be built again when a removal shifts the roles after
// it.
gui::Div CanvasView::render_role(size_t index, const std::string& name, bool agent_chosen, Cx& cx)
{
    std::string tip = agent_chosen ? name + ": add it as a note, connected to the selected agent"
                                   : name + ": add it as a note";
    gui::Div remove = widgets::icon_button(gui::ElementId("canvas-role-remove", index),
        "activity/chat-delete.svg", "Remove from your roles", false);
    // Hidden by opacity and not left out, so the row keeps its layout and the name does not shift
    // when the pointer enters the row and the button appears.
    remove.opacity(0.0f)
        .group_hover(gui::SharedString(std::string("canvas-role")), [](gui::Style& s) { s.opacity(1.0f); })
        .on_click(cx.listener([index](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            // The row under the button would add the role.
            vcx.stop_propagation();
            view.remove_role(index, vcx);
        }));
    return std::move(gui::div()
                         .id(gui::ElementId("canvas-role", index))
                         .group(gui::SharedString(std::string("canvas-role")))
                         .flex_none()
                         .h(px(24))
                         .p_x(px(6))
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(6))
                         .rounded(px(5))
                         .cursor_pointer()
                         .hover([](gui::Style& s) { s.bg(rgba(palette::WASH_FAINT)); })
                         .tooltip(gui::kit::tooltip(said(std::move(tip))))
                         .on_click(cx.listener([index](CanvasView& view, const gui::ClickEvent&, gui::Window&,
                                                   Cx& vcx) { view.add_role(index, vcx); }))
                         .child(widgets::icon("activity/canvas-role.svg", palette::TEXT_SECONDARY, 13.0f))
                         .child(gui::div()
                                    .flex_1()
                                    .min_w_0()
                                    .overflow_hidden()
                                    .whitespace_nowrap()
                                    .text_ellipsis()
                                    .text_color(rgb(palette::TEXT_SECONDARY))
                                    .child(said(name)))
                         .child(std::move(remove)));
}

gui::Div CanvasView::roles_panel(Cx& cx)
{
    float o = roles_openness;
    gui::Div panel = ui::floating_panel::panel("canvas-roles", true, spot_of(spots, &Spots::roles));
    panel.flex()
        .flex_col()
        .items_stretch()
        .gap(px(4))
        .w(px(236))
        .pt(px(6))
        .pl(px(6))
        .pr(px(6))
        .pb(px(6))
        .text_xs();
    panel.child(gui::div()
                    .h(px(22))
                    .p_x(px(6))
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(px(6))
                    .child(widgets::icon("activity/canvas-role.svg", palette::TEXT_SECONDARY, 14.0f))
                    .child(gui::div().flex_1().text_color(rgb(palette::TEXT)).child("Roles"))
                    .child(gui::div()
                               .id("canvas-roles-count")
                               .text_color(rgb(palette::TEXT_MUTED))
                               .child(said(std::to_string(roles.roles.size())))));
    if (roles.roles.empty()) {
        panel.child(gui::div()
                        .p_x(px(6))
                        .pb(px(4))
                        .text_color(rgb(palette::TEXT_MUTED))
                        .child("You keep no roles. Select a note and keep it as one."));
    } else {
        // The height is that of the rows, up to ten: 3 roles give 72 pixels, while 14 give 240 and
        // the rest is reached by scrolling. The 24 has to match the row height in render_role.
        gui::Div list = gui::div();
        list.id("canvas-roles-list")
            .flex()
            .flex_col()
            .h(px(24.0f * float(std::min<size_t>(roles.roles.size(), 10))))
            .overflow_y_scroll();
        // Worked out once for the whole list, since it depends on the selection and not on the
        // row.
        const bool agent_chosen = agent_selected().has_value();
        for (size_t index = 0; index < roles.roles.size(); ++index)
            list.child(render_role(index, roles.roles[index].name, agent_chosen, cx));
        panel.child(std::move(list));
    }
    std::string words;
    std::optional<NodeId> agent = agent_selected();
    // Zero both when no agent is selected and when the agent has no roles. The words stay empty in
    // the first case and say that no role is connected in the second.
    size_t connected = agent ? core::roles::roles_of(editor.scene, *agent).size() : 0;
    if (agent)
        words = connected == 0 ? std::string("No role connected")
            : connected == 1   ? std::string("1 role connected")
                               : std::to_string(connected) + " roles connected";
    // Keeping needs one selected note and briefing needs one selected agent terminal, so at most
    // one of the two buttons below is undimmed at a time.
    const auto& selection = editor.scene.selection();
    const auto* only = selection.size() == 1 ? editor.scene.get(*selection.begin()) : nullptr;
    bool can_keep = only && only->kind.is<NodeKind::Note>();
    gui::Div keep = widgets::icon_button(
        "canvas-role-keep", "activity/canvas-role-keep.svg", "Keep the selected note as a role", false);
    // Dimmed without one note selected; a click still says what to select.
    keep.on_click(cx.listener(
        [](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) { view.keep_role(vcx); }));
    if (!can_keep)
        keep.opacity(0.35f);
    gui::Div brief = widgets::icon_button("canvas-role-brief", "activity/canvas-role-brief.svg",
        "Brief the selected agent: type its connected roles at its prompt. You send it", false);
    // A count above zero already implies a selected agent, so one test covers both conditions.
    // Otherwise the button gets no handler and is marked as disabled.
    if (connected != 0)
        brief.on_click(cx.listener([](CanvasView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            view.brief_selected(vcx);
        }));
    else
        brief.opacity(0.35f).aria_disabled(true);
    panel.child(gui::div()
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(px(2))
                    .pt(px(4))
                    .border_t_1()
                    .border_color(rgba(palette::HAIRLINE))
                    .child(gui::div()
                               .id("canvas-roles-connected")
                               .flex_1()
                               .min_w_0()
                               .p_x(px(6))
                               .overflow_hidden()
                               .whitespace_nowrap()
                               .text_ellipsis()
                               .text_color(rgb(palette::TEXT_MUTED))
                               .child(said(std::move(words))))
                    .child(std::move(keep))
                    .child(std::move(brief)));
    // Lines the panel's lower edge up with the palette's. A stage that ends at 840 and a palette
    // that ends at 800 give 40. The distance is at least 8, which is also used while either of the
    // two has no known place.
    float palette_bottom = 8.0f;
    if (spots->stage && spots->palette)
        palette_bottom = std::max(8.0f,
            spots->stage->origin.y + spots->stage->size.height
                - (spots->palette->origin.y + spots->palette->size.height));
    // Slides in from the left as it fades: the left edge goes from 48 to 56 as the openness goes
    // from 0 to 1.
    return std::move(gui::div()
                         .absolute()
                         .left(px(56.0f - 8.0f * (1.0f - o)))
                         .bottom(px(palette_bottom))
                         .opacity(o)
                         .child(std::move(panel)));
}

} // namespace canvas::view
