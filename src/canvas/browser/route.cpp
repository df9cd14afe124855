/*
 * Takes an agent's tool call from its arguments to a job on one browser card. A call is parsed,
 * checked against the client's rights and the blocked sites, matched to a card, and then handed
 * with its reply to m_browsers, which answers later; a call that is refused is answered here at
 * once. Two pieces of state matter: m_browsers must be synced with the scene before its cards are
 * looked up, and m_client_browsers remembers the card each client used last, for calls that name
 * none. frame moves the waiting jobs on.
 */
#include "canvas/browser/route.hpp"

#include "canvas/browser/request.hpp"
#include "orvilan_canvas_core/text.hpp"

#include <utility>

namespace canvas::browser::route {

namespace scene = orvilan_canvas_core::scene;
namespace text = orvilan_canvas_core::text;
using access::Refusal;
using access::Right;

namespace {

constexpr std::string_view NO_CARD = "The canvas has no browser card. browser_open adds one.";

void route_answer(ReplyTo& reply, mcp::Reply value)
{
    // The request may have stopped waiting; its answer is then lost, which is no failure here.
    (void)reply.try_send(std::move(value));
}

// Null both for an id the scene does not have and for a node of another kind, so either case reads
// as no such browser card.
const scene::NodeKind::Browser* route_browser(const scene::Scene& scene, uint64_t card)
{
    const scene::Node* node = scene.get(scene::NodeId { card });
    return node ? node->kind.as<scene::NodeKind::Browser>() : nullptr;
}

// The short reason shown on the card itself, while the agent gets refusal.said(). The get relies
// on Blocked and Off being the only reasons: a third would throw here.
std::string_view route_reason(const Refusal& refusal)
{
    if (std::holds_alternative<Refusal::Blocked>(refusal.why))
        return "This site is on the blocked list.";
    return std::get<Refusal::Off>(refusal.why).right == Right::Read ? "Reading pages is off for it."
                                                                    : "Acting on pages is off for it.";
}

// An address from which no host can be taken is not refused here.
std::optional<Refusal> route_blocked(const access::Access& access, std::string_view address)
{
    auto host = access::host_of(address);
    if (host && access.blocks(*host))
        return Refusal { Refusal::Blocked { *host } };
    return std::nullopt;
}

} // namespace

std::string card_list(const scene::Scene& scene, const access::Access& access)
{
    std::vector<std::string> lines;
    for (const scene::Node* node : scene.iter()) {
        const auto* browser = node->kind.as<scene::NodeKind::Browser>();
        if (!browser)
            continue;
        std::string id = std::to_string(node->id.value);
        auto host = access::host_of(browser->url);
        std::string label = text::trimmed(std::string_view(node->label));
        // For a blocked site only the host is listed, without the full address or the title.
        if (host && access.blocks(*host))
            lines.push_back(text::fill("Card {}: {} (blocked for agents)", { id, *host }));
        else if (!label.empty())
            lines.push_back(text::fill("Card {}: {} ({})", { id, browser->url, label }));
        else
            lines.push_back(text::fill("Card {}: {}", { id, browser->url }));
    }
    if (lines.empty())
        return std::string(NO_CARD);
    std::string out
        = text::fill("Browser cards on the canvas: {}. Their titles and addresses come from the web.",
            { std::to_string(lines.size()) });
    for (const std::string& line : lines)
        out += "\n" + line;
    return out;
}

// Tries the card asked for, then the one this client used last, then the only one on the canvas.
// An empty result means `reply` has already been answered, so the caller must simply return.
std::optional<uint64_t> BrowserTools::card_of(
    const agent::By& client, std::optional<uint64_t> asked, const scene::Scene& scene, ReplyTo& reply) const
{
    // A number that names no browser card is an error, and no other card is used in its place.
    if (asked) {
        if (route_browser(scene, *asked))
            return asked;
        route_answer(reply,
            mcp::Reply::error(text::fill(
                "There is no browser card {}. browser_list has the cards.", { std::to_string(*asked) })));
        return std::nullopt;
    }
    // The remembered card may have been removed since, so it is checked against the scene. A stale
    // entry is passed over and left in the map.
    if (auto last = m_client_browsers.find(client.client);
        last != m_client_browsers.end() && route_browser(scene, last->second))
        return last->second;
    // `only` holds the last browser card seen, so it means something only when the count is
    // exactly 1.
    std::optional<uint64_t> only;
    size_t count = 0;
    for (const scene::Node* node : scene.iter()) {
        if (node->kind.is<scene::NodeKind::Browser>()) {
            only = node->id.value;
            ++count;
        }
    }
    if (count == 1)
        return only;
    route_answer(reply,
        mcp::Reply::error(count == 0
                ? std::string(NO_CARD)
                : std::string("The canvas has more than one browser card: say which with card. "
                              "browser_list has them.")));
    return std::nullopt;
}

// Rights are looked up by client.who but the last used card by client.client, so the two must not
// be swapped. `reply` is either answered here or moved into ask; once moved, only the reply that
// ask hands back may be used.
void BrowserTools::call(const agent::By& client, std::string_view tool,
    const platform::json::Value& arguments, ReplyTo reply, const access::Access& access, Host& host,
    Instant now)
{
    auto request = agent::Request::parse(tool, arguments);
    if (!request)
        return route_answer(reply, mcp::Reply::error(request.error().message()));
    const access::Grant& grant = access.grant(client.who);

    // Listing touches no card, so it needs only the read right and leaves the client's last used
    // card as it was.
    if (std::holds_alternative<agent::List>(request->value)) {
        if (!grant.read)
            return route_answer(
                reply, mcp::Reply::error(Refusal { Refusal::Off { Right::Read, client.who } }.said()));
        return route_answer(reply, mcp::Reply::text(card_list(host.scene(), access)));
    }

    if (auto* add = std::get_if<agent::Add>(&request->value)) {
        // The right and the address are both checked before the host is asked, so a refused call
        // adds no card.
        if (!grant.act)
            return route_answer(
                reply, mcp::Reply::error(Refusal { Refusal::Off { Right::Act, client.who } }.said()));
        if (auto blocked = route_blocked(access, add->url))
            return route_answer(reply, mcp::Reply::error(blocked->said()));
        std::optional<orvilan_canvas_core::geom::V2> centre;
        if (auto last = m_client_browsers.find(client.client); last != m_client_browsers.end()) {
            const scene::Node* node = host.scene().get(scene::NodeId { last->second });
            // The new card is placed to the right of the one used last. With a card at x 100, y 50
            // and 960 wide, the centre is x 100 + 960 + 24 + 480 = 1564 and y 50 + 320 = 370.
            // Without such a card the centre stays empty and the host decides.
            if (node && node->kind.is<scene::NodeKind::Browser>())
                centre = orvilan_canvas_core::geom::V2 { node->rect.x + node->rect.w + 24 + 480,
                    node->rect.y + 320 };
        }
        std::optional<uint64_t> card = host.add_browser(centre, add->url);
        if (!card)
            return route_answer(reply, mcp::Reply::error("The card could not be added."));
        // The scene has just gained a card, and m_browsers learns of it here, so this has to come
        // before ask.
        m_browsers.sync(host.scene());
        m_client_browsers[client.client] = *card;
        // The host already has the address, so this job only waits for the load. ask returns the
        // reply when it does not take the job, which leaves it to be answered here.
        auto back = m_browsers.ask(
            *card, client, agent::Ask { agent::Open { add->url, false } }, std::move(reply), now);
        if (back)
            route_answer(*back, mcp::Reply::error("The card could not be added."));
        return;
    }

    // List and Add have both returned above, so a CardJob is all that is left.
    auto& job = std::get<agent::CardJob>(request->value);
    m_browsers.sync(host.scene());
    std::optional<uint64_t> card = card_of(client, job.card, host.scene(), reply);
    if (!card)
        return;
    const card::BrowserBody* body = m_browsers.find(*card);
    const auto* node = route_browser(host.scene(), *card);
    // The address m_browsers holds comes first, and the scene's url is used only when it has no
    // body for the card. This is the address checked against the blocked sites.
    std::string current = body ? body->address : node ? node->url : std::string();
    Right right = job.ask.acts() ? Right::Act : Right::Read;

    // The first refusal found is the one reported: the missing right, then the site the card is
    // on, then the address to open. A card on a blocked site therefore refuses every job, even an
    // Open that would lead away from it.
    std::optional<Refusal> refusal;
    if (right == Right::Act ? !grant.act : !grant.read)
        refusal = Refusal { Refusal::Off { right, client.who } };
    else if (auto blocked = route_blocked(access, current))
        refusal = std::move(blocked);
    else if (const auto* open = job.ask.as<agent::Open>())
        refusal = access.allows(client.who, Right::Act, open->url);
    // A refusal is told twice: on the card, naming the client and what it wanted, and to the agent
    // as an error.
    if (refusal) {
        m_browsers.say(*card,
            text::fill("{} asked to {}. {}",
                { client.name(), agent::Ask::wish(job.ask.kind()), route_reason(*refusal) }),
            now);
        return route_answer(reply, mcp::Reply::error(refusal->said()));
    }

    // Remembered only once the call has passed the checks, so a refused call does not change which
    // card the client's next one means.
    m_client_browsers[client.client] = *card;
    if (auto back = m_browsers.ask(*card, client, std::move(job.ask), std::move(reply), now))
        route_answer(*back, mcp::Reply::error("That card is gone."));
}

// Syncing comes first, so that waking and ticking work on the cards the scene has now. The changes
// that tick returns go to the caller, who has to deal with them.
std::vector<card::Change> BrowserTools::frame(const scene::Scene& scene, Instant now)
{
    m_browsers.sync(scene);
    m_browsers.wake();
    return m_browsers.tick(now);
}

} // namespace canvas::browser::route
