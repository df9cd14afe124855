#include "fake_canvas.hpp"

#include "orvilan_canvas_core/links.hpp"
#include "orvilan_canvas_core/text.hpp"

namespace canvas::view::testing {

namespace {

namespace agent = orvilan_canvas_core::agent;
using orvilan_canvas_core::scene::NodeKind;

void answer(ReplyTo& reply, mcp::Reply value)
{
    (void)reply.try_send(std::move(value));
}

std::string card_word(NodeId id)
{
    return "[" + std::to_string(id.value) + "]";
}

// "create 2", "update 4 7", "move 3": the kind and the ids, or the count of new nodes.
std::string summary(const agent::Edit& edit)
{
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
    return std::string(reinterpret_cast<const char*>(BYTES), sizeof BYTES);
}

FakeCanvas::FakeCanvas(gui::TextSystem& text_system)
    : m_text_system(text_system)
{
}

void FakeCanvas::drawn_in(design::Design& design) const
{
    design.text = &m_text_system;
    design.font = m_font;
}

std::optional<agent::View> FakeCanvas::visible() const
{
    return agent::View { { 0, 0, 1280, 720 }, 1.0 };
}

void FakeCanvas::design_edit(
    const By&, agent::Edit edit, std::optional<std::string> reply_text, ReplyTo reply, Clock::time_point)
{
    edits.push_back(summary(edit));
    design::Measured host(typing_in, m_text_system, m_font);
    auto done = agent::apply(scene_model, edit, agent::Look {}, host);
    if (!done)
        return answer(reply, mcp::Reply::error(done.error().text()));
    answer(reply, mcp::Reply::text(reply_text.value_or(done->text)));
}

void FakeCanvas::capture(const By&, agent::Shot, ReplyTo reply)
{
    ++captures;
    answer(reply, design::sight_reply(design::Sight { tiny_png(), 0, 0, 100, 100, 1, 1 }));
}

void FakeCanvas::link_answer(const By& client, links::Request request, ReplyTo reply, Clock::time_point)
{
    links::Running is_running = [this](NodeId card) { return running.contains(card.value); };
    auto caller = links::caller(scene_model, client.who, request.from(), is_running);
    if (!caller)
        return answer(reply, mcp::Reply::error(caller.error().text()));
    if (std::holds_alternative<links::Request::List>(request.value))
        return answer(reply, mcp::Reply::text(links::listed(scene_model, *caller, is_running)));
    if (auto read = std::get_if<links::Request::Read>(&request.value)) {
        auto screen = screens.find(read->to.value);
        if (screen == screens.end())
            return answer(
                reply, mcp::Reply::error("Nothing has run in card " + card_word(read->to) + " yet."));
        return answer(reply, mcp::Reply::text(links::fenced(screen->second, std::nullopt)));
    }
    if (auto tell = std::get_if<links::Request::Tell>(&request.value))
        return answer(reply, mcp::Reply::text("Said to the agent in card " + card_word(tell->to) + "."));
    const auto& write = std::get<links::Request::Write>(request.value);
    const auto* note
        = scene_model.get(write.to) ? scene_model.get(write.to)->kind.as<NodeKind::Note>() : nullptr;
    if (!note)
        return answer(reply, mcp::Reply::error(card_word(write.to) + " is not a note."));
    auto text = orvilan_canvas_core::links::written(
        note->text, write.text, write.mode.mode == orvilan_canvas_core::links::Write::Append);
    if (!text)
        return answer(reply, mcp::Reply::error(text.error().text()));
    agent::Update update;
    update.id = write.to;
    update.text = *text;
    design_edit(client, std::vector<agent::Update> { update },
        "Written to the note " + card_word(write.to) + ": it holds "
            + std::to_string(orvilan_canvas_core::text::count(*text)) + " of 4000 characters now.",
        std::move(reply), Clock::now());
}

} // namespace canvas::view::testing
