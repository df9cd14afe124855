/*
 * Answers agents' calls in tests without a window or running programs. Edits are applied to a real
 * scene, while screens, refusals and message outcomes come from public maps that a test fills
 * beforehand or reads afterwards. Edits and captures are answered through the channel before the
 * method returns, so the reply can be looked for at once. A message goes through `tell`, which
 * stores how it ended, and `told` then hands that result out.
 */
#include "fake_canvas.hpp"

#include "canvas/view/text_ruler.hpp"

#include "orvilan_canvas_core/links.hpp"
#include "orvilan_canvas_core/text.hpp"

namespace canvas::view::testing {

namespace {

namespace agent = orvilan_canvas_core::agent;
using orvilan_canvas_core::scene::NodeKind;

// The result is dropped on purpose: a reply that nobody can take any more must not stop the fake.
void answer(ReplyTo& reply, mcp::Reply value)
{
    (void)reply.try_send(std::move(value));
}

// "create 2", "update 4 7", "move 3": the kind and the ids, or the count of new nodes.
std::string summary(const agent::Edit& edit)
{
    // Picked by the variant's index, so the order here must stay that of the alternatives in
    // `Edit`.
    constexpr std::string_view KINDS[] = { "create", "update", "move" };
    std::string out(KINDS[edit.index()]);
    if (auto made = std::get_if<std::vector<agent::Create>>(&edit))
        out += " " + std::to_string(made->size());
    if (auto changed = std::get_if<std::vector<agent::Update>>(&edit))
        for (const agent::Update& item : *changed)
            out += " " + std::to_string(item.id.value);
    if (auto moved = std::get_if<std::vector<agent::Shift>>(&edit))
        for (const agent::Shift& item : *moved)
            out += " " + std::to_string(item.id.value);
    return out;
}

} // namespace

std::string tiny_png()
{
    static const unsigned char BYTES[] = { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
        0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00,
        0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82 };
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    return std::string(reinterpret_cast<const char*>(BYTES), sizeof BYTES);
}

FakeCanvas::FakeCanvas(gui::TextSystem& text_system)
    : m_ruler(std::make_shared<view::TextRuler>(text_system, gui::Font {}))
{
}

void FakeCanvas::drawn_in(design::Design& design) const
{
    design.ruler = m_ruler;
}

std::optional<agent::View> FakeCanvas::visible() const
{
    return agent::View { { 0, 0, 1280, 720 }, 1.0 };
}

bool FakeCanvas::design_edit(
    const By&, agent::Edit edit, std::optional<std::string> reply_text, ReplyTo reply, Clock::time_point)
{
    // Noted before it is applied, so `edits` holds refused edits too.
    edits.push_back(summary(edit));
    // Made anew for each edit, as the test may change `typing_in` between calls.
    design::Measured host(typing_in, *m_ruler);
    auto done = agent::apply(scene_model, edit, agent::Look {}, host);
    if (!done) {
        answer(reply, mcp::Reply::error(done.error().text()));
        return false;
    }
    answer(reply, mcp::Reply::text(reply_text.value_or(done->text)));
    return true;
}

void FakeCanvas::capture(const By&, agent::Shot, ReplyTo reply)
{
    ++captures;
    answer(reply, design::sight_reply(design::Sight { tiny_png(), 0, 0, 100, 100, 1, 1 }));
}

std::optional<std::string> FakeCanvas::heard(NodeId card, uint64_t lines)
{
    auto screen = screens.find(card.value);
    // An unknown card gives none, unlike an empty screen, which is split into one empty line.
    if (screen == screens.end())
        return std::nullopt;
    std::vector<std::string> split;
    // The piece after the last line feed is kept even when empty: "a\n" gives "a" and "".
    for (size_t at = 0;;) {
        size_t next = screen->second.find('\n', at);
        split.push_back(screen->second.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos)
            break;
        at = next + 1;
    }
    return orvilan_canvas_core::links::heard(split, lines);
}

std::optional<links::Untold> FakeCanvas::tell(
    NodeId card, std::string_view text, std::string_view, Clock::time_point)
{
    // Looked up before the running cards, so a test can force a refusal on a running card as well.
    if (auto refused = refusing.find(card.value); refused != refusing.end())
        return refused->second;
    if (!running_cards.contains(card.value))
        return links::Untold::NotRunning;
    typed[card.value].emplace_back(text);
    // The message counts as ended at once; a test sets this to none to keep it on its way.
    outcome[card.value] = true;
    return std::nullopt;
}

std::optional<bool> FakeCanvas::told(NodeId card)
{
    auto found = outcome.find(card.value);
    if (found == outcome.end())
        return false;
    std::optional<bool> ended = found->second;
    // Asks whether there is an outcome, not whether it is true. An ended message is reported once
    // and forgotten, after which the answer is false; one still on its way stays.
    if (ended)
        outcome.erase(found);
    return ended;
}

void FakeCanvas::link_show(
    const By&, NodeId, NodeId target, std::string_view label, uint8_t, Clock::time_point)
{
    trips.push_back(std::string(label) + " to " + std::to_string(target.value));
}

} // namespace canvas::view::testing
