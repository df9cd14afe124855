/*
 * Decides which pointer and colour a calling client gets on the canvas. pointer_of compares the
 * client's product with the prefixes of the members' ids and takes over the id and name of the
 * single member at work, or builds an id starting with "mcp:". tint later turns the stored kind
 * into a colour.
 */
#include "canvas/view/agent_pointer.hpp"
#include "gui/kit/palette.hpp"

namespace palette = gui::kit::palette;

namespace canvas::view::agents {

namespace {

// Indexed by kind, so the order must match the values of access::Who that pointer_of casts.
constexpr uint32_t TINTS[] = { palette::CLAUDE, palette::CODEX, palette::MYRD };

// The agent keys name their product first: "claude:…", "codex:…", "myrd:…".
bool of_product(const Member& member, access::Who who)
{
    std::string_view id = member.id;
    switch (who) {
    case access::Who::Claude:
        return id.starts_with("claude:");
    case access::Who::Codex:
        return id.starts_with("codex:");
    case access::Who::Myrd:
        return id.starts_with("myrd:");
    case access::Who::Other:
        return false;
    }
    return false;
}

} // namespace

uint32_t AgentPointer::tint() const
{
    // The range test comes first, so a kind above 2 can't read past the three tints.
    return outside || kind > 2 ? palette::AGENT_OTHER : TINTS[kind];
}

AgentPointer pointer_of(const browser::agent::By& client, const std::vector<Member>& members)
{
    if (client.who == access::Who::Other)
        return AgentPointer { "mcp:" + client.client, client.name(), 0, true };
    uint8_t kind = uint8_t(client.who);
    const Member* working = nullptr;
    size_t count = 0;
    for (const Member& member : members)
        if (member.working && of_product(member, client.who)) {
            working = &member;
            ++count;
        }
    if (count == 1)
        return AgentPointer { working->id, working->name, kind, false };
    std::string product = client.name();
    return AgentPointer { "mcp:" + product, product, kind, false };
}

} // namespace canvas::view::agents
