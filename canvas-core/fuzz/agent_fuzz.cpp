// Fuzz target for the agents' canvas command reader: any bytes are read as the arguments of every
// canvas tool. A call must either parse or be refused with a sentence; an edit that is refused must
// leave the scene exactly as it was. Built by scripts/fuzz.sh, never by the test command.
#include "orvilan_canvas_core/agent.hpp"

#include "platform/json/reader.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace orvilan_canvas_core;
using scene::NodeId;
using scene::NodeKind;

class Host : public agent::Host {
public:
    size_t lines(std::string_view text, double size, double width) const override
    {
        // A width of 1.0 or less, and NaN too, is read as 1.0, so the division stays finite.
        double w = width > 1.0 ? width : 1.0;
        size_t count = 1 + static_cast<size_t>(static_cast<double>(text.size()) * size * 0.5 / w);
        // Caps the count, so a long text in a very narrow box does not lead to enormous heights.
        return count > 100000 ? 100000 : count;
    }
    double width(std::string_view text, double size) const override
    {
        return static_cast<double>(text.size()) * size * 0.5;
    }
    std::string card(const scene::Node&) const override { return "AGENT"; }
    // Treats one fixed node as being typed in, so inputs can reach the rules for held nodes.
    bool held(NodeId id) const override { return id.value == 4; }
};

// Gives the tools nodes of many kinds to work on: a framed note, a rect with its text, a card, a
// connector, a locked arrow, a pen stroke and a picture. Insertion order matters, because
// Host::held picks its node by id.
scene::Scene seed_scene()
{
    scene::Scene s;
    NodeId frame = s.insert(NodeKind::Frame { "Plan" }, { 0, 0, 800, 600 });
    NodeId note = s.insert(NodeKind::Note { "Role: Reviewer\nLook." }, { 20, 20, 220, 160 });
    s.set_frame(note, frame);
    NodeId rect
        = s.insert(NodeKind::Shape { scene::ShapeKind::Rect, {}, false, false }, { 300, 20, 200, 100 });
    // Centred on the rect: 308 + 92 = 400 and 59 + 11 = 70 are also the rect's middle. Together
    // with the group below, this makes it a text written on the shape.
    NodeId text = s.insert(
        NodeKind::Text { "on", { 16, std::nullopt, scene::TextAlign::Center } }, { 308, 59, 184, 22 });
    const NodeId pair[] = { rect, text };
    s.group(pair);
    NodeId terminal = s.insert(NodeKind::Terminal { "claude", "/tmp" }, { 900, 0, 400, 300 });
    s.connect({ note, { 0.5, 0.5 } }, { terminal, { 0.5, 0.5 } }, connector::Route::Elbow);
    NodeId line = s.insert(NodeKind::Shape { scene::ShapeKind::Arrow, {}, true, false }, { 0, 700, 100, 50 });
    s.update(line, [](scene::Node& n) { n.locked = true; });
    s.insert(NodeKind::Ink { { { 0, 0 }, { 4, 4 } }, {} }, { 200, 700, 4, 4 });
    s.insert(NodeKind::Image { "/a/b.png" }, { 300, 700, 50, 50 });
    return s;
}

// With equal sizes and unique ids, looking up a's nodes in b is enough. Comparing next_id also
// catches a refused edit that used up ids.
bool same(const scene::Scene& a, const scene::Scene& b)
{
    if (a.size() != b.size() || a.next_id() != b.next_id())
        return false;
    for (const scene::Node* node : a.iter()) {
        const scene::Node* other = b.get(node->id);
        if (!other || !(*other == *node))
            return false;
    }
    return true;
}

// Aborts so that the fuzzer records the input. Unlike assert, this also works in builds with
// NDEBUG.
void check(bool holds)
{
    if (!holds)
        std::abort();
}

template <typename Items> void edit(const scene::Scene& base, const Result<Items>& items)
{
    if (!items) {
        check(!items.error().text().empty());
        return;
    }
    static const Host host;
    static const agent::Look look;
    // Works on a clone, so base serves both as the reference for same and as the start for the
    // next input.
    scene::Scene scene = base.clone();
    // Opened before apply, so the rollback in the refused case has a state to return to.
    scene.begin("Agent");
    auto done = agent::apply(scene, agent::Edit { *items }, look, host);
    if (done) {
        check(!done->text.empty());
    } else {
        check(!done.error().text().empty());
        scene.rollback();
        check(same(scene, base));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const scene::Scene base = seed_scene();
    static const Host host;
    auto value = platform::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value)
        return 0;
    // A refusal here does not end the run: the same value goes on to the other readers.
    if (auto asked = agent::parse_asked(*value)) {
        auto text = agent::describe(base, *asked, agent::View { { 0, 0, 1280, 800 }, 1.0 }, host);
        check(text ? !text->empty() : !text.error().text().empty());
    }
    (void)agent::parse_shot(*value);
    edit(base, agent::parse_create(*value));
    edit(base, agent::parse_move(*value));
    edit(base, agent::parse_update(*value));
    return 0;
}
