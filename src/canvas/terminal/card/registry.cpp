/*
 * Holds one `TerminalBody` entity per terminal node of the scene, keyed by node id, and reads or
 * changes it through that entity. `sync` creates, updates and drops bodies, so it has to run
 * before the other calls can find a card; for an unknown id they do nothing or return an empty or
 * negative answer. Sending text takes two steps: `type` pastes it and records a pending entry in
 * the brief or message slot, and `typed` gives the slot's outcome once that entry is gone. The
 * bodies share one glyph cache, one cell size and one handle flag.
 */
#include "canvas/terminal/card/registry.hpp"

#include "gui/platform/window.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace canvas::terminal::card {
namespace {

namespace links = orvilan_canvas_core::links;

// How long a message is held back after `typed_at`: one second after is refused, exactly three
// seconds after goes through.
constexpr std::chrono::seconds TYPING_QUIET { 3 };

// Works byte by byte. The cast matters because `std::toupper` is undefined for negative values,
// which the bytes of non-ASCII characters can be where `char` is signed.
std::string upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(uint8_t(c)));
    return text;
}

// Gives one more line than there are newlines: "a\nb\n" becomes "a", "b" and "", and empty text
// becomes a single empty line.
std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (true) {
        const size_t next = text.find('\n', at);
        lines.emplace_back(
            text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos)
            return lines;
        at = next + 1;
    }
}

} // namespace

Terminals::Terminals()
    : m_on_handle(std::make_shared<bool>(false))
    , m_glyphs(std::make_shared<paint::CellGlyphs>())
{
}

void Terminals::sync(const orvilan_canvas_core::scene::Scene& scene, gui::App& app)
{
    // The flag is set as it is tested, so the keys are bound once per registry however often
    // `sync` runs.
    if (!std::exchange(m_keys_bound, true))
        bind_keys(app);
    // A node that stays in the scene but is no longer a terminal loses its body as well.
    std::erase_if(m_bodies, [&](const auto& entry) {
        const auto* node = scene.get(entry.first);
        return !node || !node->kind.template is<orvilan_canvas_core::scene::NodeKind::Terminal>();
    });
    for (const auto* node : scene.iter()) {
        const auto* terminal = node->kind.as<orvilan_canvas_core::scene::NodeKind::Terminal>();
        if (!terminal)
            continue;
        const double width = node->rect.w;
        const double height = node->rect.h;
        if (auto found = m_bodies.find(node->id); found != m_bodies.end()) {
            found->second.update(app, [&](TerminalBody& body, gui::Context<TerminalBody>& cx) {
                // Size is compared first so that a render with nothing changed neither resizes the
                // terminal nor asks for a redraw.
                if (body.width != width || body.height != height) {
                    body.resize(width, height);
                    cx.notify();
                }
                // A change of either field checks the folder again; the program lookup below runs
                // only when `run` itself changed.
                if (body.run != terminal->run || body.cwd != terminal->cwd) {
                    body.cwd = terminal->cwd;
                    body.folder = check_folder(body.cwd);
                    body.folder_checked_at = cx.now();
                    if (body.run != terminal->run) {
                        body.run = terminal->run;
                        body.program = shells::program_named(body.run);
                        // Only these two programs are looked for; any other, or none, is never
                        // marked missing. The comparisons also guard the dereference, since an
                        // empty optional equals neither value.
                        body.missing = (body.program == shells::Program::Claude
                                           || body.program == shells::Program::Codex)
                            && !shells::found(*body.program);
                        // A running card keeps its label, because the new `run` does not describe
                        // what is running now.
                        if (!std::holds_alternative<run::Running>(body.state))
                            body.label = std::string(program_label(body.program));
                    }
                    cx.notify();
                }
            });
            continue;
        }
        // Measured when the first body is made, as it needs the application, then reused for each
        // later card.
        if (!m_cell)
            m_cell = paint::Face::measure(app);
        const CellSize cell = *m_cell;
        const uint64_t id = node->id.value;
        std::shared_ptr<bool> handle = m_on_handle;
        m_bodies.emplace(node->id, app.new_entity<TerminalBody>([&](gui::Context<TerminalBody>& cx) {
            TerminalBody body(
                id, terminal->run, terminal->cwd, width, height, cell, cx.focus_handle(), cx.now());
            // One flag for all cards, so a change made through one body is seen by the others.
            body.on_handle = handle;
            body.glyphs = m_glyphs;
            return body;
        }));
    }
}

bool Terminals::tick(gui::Instant now, bool reduced_motion, gui::App& app)
{
    bool changed = false;
    for (auto& [id, body] : m_bodies) {
        // `|=` does not short-circuit, so each body gets its tick even after an earlier one
        // reported a change.
        changed |= body.update(app, [&](TerminalBody& card, gui::Context<TerminalBody>& cx) {
            return card.tick(now, reduced_motion, cx);
        });
    }
    return changed;
}

std::vector<std::pair<NodeId, Ask>> Terminals::asks(gui::App& app)
{
    std::vector<std::pair<NodeId, Ask>> out;
    for (auto& [id, body] : m_bodies) {
        body.update(app, [&, card = id](TerminalBody& terminal, gui::Context<TerminalBody>&) {
            // Copied out and then cleared, so a second call returns nothing until a card asks
            // again.
            if (terminal.ask) {
                out.emplace_back(card, *terminal.ask);
                terminal.ask.reset();
            }
        });
    }
    return out;
}

void Terminals::chosen(NodeId card, bool ok, gui::App& app)
{
    if (auto found = m_bodies.find(card); found != m_bodies.end()) {
        found->second.update(app, [&](TerminalBody& body, gui::Context<TerminalBody>& cx) {
            // The wish to start is used up whatever the answer, so a refused choice cannot start
            // the card later. A card that never asked, or is running by now, is not started.
            const bool asked = body.start_after_choice;
            body.start_after_choice = false;
            if (ok && asked && !std::holds_alternative<run::Running>(body.state))
                body.start_asked(cx);
        });
    }
}

void Terminals::start(NodeId card, gui::App& app)
{
    if (auto found = m_bodies.find(card); found != m_bodies.end())
        found->second.update(
            app, [](TerminalBody& body, gui::Context<TerminalBody>& cx) { body.start_asked(cx); });
}

std::optional<gui::Entity<TerminalBody>> Terminals::body(NodeId card) const
{
    if (auto found = m_bodies.find(card); found != m_bodies.end())
        return found->second;
    return std::nullopt;
}

std::optional<std::string> Terminals::label(NodeId card, gui::App& app) const
{
    auto found = m_bodies.find(card);
    if (found == m_bodies.end())
        return std::nullopt;
    // A title counts only while the program runs and is shown as it is; otherwise the label is
    // shown in capitals, so a title left from an ended run does not linger.
    const TerminalBody& body = found->second.read(app);
    if (std::holds_alternative<run::Running>(body.state) && body.title)
        return *body.title;
    return upper(body.label);
}

bool Terminals::running(NodeId card, gui::App& app) const
{
    auto found = m_bodies.find(card);
    return found != m_bodies.end() && std::holds_alternative<run::Running>(found->second.read(app).state);
}

std::optional<std::string> Terminals::heard(NodeId card, uint64_t lines, gui::App& app)
{
    auto found = m_bodies.find(card);
    if (found == m_bodies.end())
        return std::nullopt;
    return found->second.update(
        app, [&](TerminalBody& body, gui::Context<TerminalBody>&) -> std::optional<std::string> {
            // Tests for a session rather than the running state, so a card that still has its
            // session can be heard after its run ends.
            if (!body.session)
                return std::nullopt;
            return links::heard(lines_of(body.heard(size_t(lines))), lines);
        });
}

namespace {

// Pointers to members let `type` and `typed` serve both slots with the same code: `pending` is the
// paste being waited on, `outcome` its result.
struct RegistrySlotFields {
    std::optional<Pending> TerminalBody::*pending;
    std::optional<bool> TerminalBody::*outcome;
};

RegistrySlotFields registry_fields(Slot slot)
{
    if (slot == Slot::Message)
        return { &TerminalBody::pending_tell, &TerminalBody::told };
    return { &TerminalBody::pending_brief, &TerminalBody::briefed };
}

} // namespace

// Checks run from the most basic refusal to the narrowest, and nothing on the body changes until
// all have passed. An empty result means the text was sent.
std::optional<Untold> Terminals::type(
    NodeId card, Slot slot, std::string_view text, std::string_view mark, gui::Instant now, gui::App& app)
{
    auto found = m_bodies.find(card);
    if (found == m_bodies.end())
        return Untold::NotRunning;
    return found->second.update(
        app, [&](TerminalBody& body, gui::Context<TerminalBody>& cx) -> std::optional<Untold> {
            if (!std::holds_alternative<run::Running>(body.state))
                return Untold::NotRunning;
            // A pending message blocks both slots, while a pending brief blocks only another
            // brief. A message after a brief is held back by the typing check instead, so three
            // seconds later it may go out even if the brief is still pending.
            if (body.pending_tell || (slot == Slot::Brief && body.pending_brief))
                return Untold::Busy;
            // A brief is the user's to send, so it may come while they type; a message would mix with it.
            if (slot == Slot::Message && body.typed_at && now - *body.typed_at < TYPING_QUIET)
                return Untold::Typing;
            // Bracketed paste marks where pasted text begins and ends; without it a program could
            // take each newline in the text for the Enter key.
            if (!body.session || !body.mode().bracketed_paste)
                return Untold::NoPaste;
            // Taken before the paste is sent, so it describes the screen without the new text.
            const links::Seen before = links::Seen::on(body.shown(), mark);
            // A message right after a brief waits as it would after the user's own typing.
            if (slot == Slot::Brief)
                body.typed_at = cx.now();
            body.send(orvilan_canvas_core::term::paste(text, true), cx);
            RegistrySlotFields fields = registry_fields(slot);
            // The old outcome is dropped along with this, so `typed` cannot report an earlier
            // paste's result for the new one.
            body.*fields.pending = Pending { std::string(mark), now, before };
            (body.*fields.outcome).reset();
            return std::nullopt;
        });
}

// An unknown card gives false rather than empty, so a caller polling for the outcome stops once
// the card has gone.
std::optional<bool> Terminals::typed(NodeId card, Slot slot, gui::App& app)
{
    auto found = m_bodies.find(card);
    if (found == m_bodies.end())
        return false;
    return found->second.update(
        app, [slot](TerminalBody& body, gui::Context<TerminalBody>&) -> std::optional<bool> {
            RegistrySlotFields fields = registry_fields(slot);
            if (body.*fields.pending)
                return std::nullopt;
            // Moves the outcome out: after a success the first call gives true and the next false,
            // the same answer as for a slot that was never used.
            return std::exchange(body.*fields.outcome, std::nullopt).value_or(false);
        });
}

void Terminals::focus(NodeId card, gui::Window& window, const gui::App& app)
{
    if (auto found = m_bodies.find(card); found != m_bodies.end())
        window.focus(found->second.read(app).focus);
}

std::optional<NodeId> Terminals::focused(const gui::Window& window, const gui::App& app) const
{
    for (const auto& [id, body] : m_bodies) {
        if (body.read(app).focus.is_focused(window))
            return id;
    }
    return std::nullopt;
}

bool Terminals::has_focus(const gui::Window& window, const gui::App& app) const
{
    return focused(window, app).has_value();
}

bool Terminals::unseen_has_focus(const gui::Window& window, const gui::App& app) const
{
    const std::optional<NodeId> card = focused(window, app);
    if (!card)
        return false;
    // `at` cannot throw here, as `focused` returns only ids it found in `m_bodies`.
    return !m_bodies.at(*card).read(app).live;
}

// The list is the whole live set, not an addition: a card left out of it is turned off, and an
// empty list turns off all of them.
void Terminals::set_live(std::span<const NodeId> ids, gui::App& app)
{
    for (auto& [id, body] : m_bodies) {
        const bool live = std::find(ids.begin(), ids.end(), id) != ids.end();
        body.update(app, [&](TerminalBody& terminal, gui::Context<TerminalBody>& cx) {
            // Runs on each render, so an unchanged card returns early and causes no redraw.
            if (terminal.live == live)
                return;
            terminal.live = live;
            if (live) {
                // A card coming back is marked dirty and redrawn; one going out of view needs
                // neither.
                terminal.dirty = true;
                cx.notify();
            }
        });
    }
}

} // namespace canvas::terminal::card
