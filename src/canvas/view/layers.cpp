/*
 * Turns a scene into the rows of a layer list and turns a row back into the nodes it stands for.
 * Rows follow the z order in reverse, with frames after the other nodes and a group's members
 * gathered under one heading. Names come from a node's label, or else from its kind and text.
 * Nothing is kept between calls, so a row's target is looked up in whatever scene is passed in
 * later.
 */
#include "canvas/view/layers.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace canvas::layers {

namespace {

using scene::NodeKind;

// A fixed ASCII set, so the answer does not depend on the locale.
bool blank_char(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

/// Characters, not bytes: a cut never splits a UTF-8 sequence.
std::string cut_characters(std::string_view text, size_t limit)
{
    size_t count = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        // Bytes of the form 10xxxxxx continue a character and are not counted: "é" is two bytes
        // but one character.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            continue;
        // Tested at the start of the next character, so a text of exactly `limit` characters comes
        // back whole; with 48, the 49th brings the cut and the ellipsis.
        if (count == limit)
            return std::string(text.substr(0, at)) + "…";
        ++count;
    }
    return std::string(text);
}

std::pair<const char*, const char*> panel_look(scene::PanelKind kind)
{
    using P = scene::PanelKind;
    switch (kind) {
    case P::Agent:
        return { "AGENT", "activity/plan-bot.svg" };
    case P::Plan:
        return { "PLAN", "activity/plan-list-checks.svg" };
    case P::Memory:
        return { "MEMORY", "activity/stimulus-database.svg" };
    case P::Ide:
        return { "IDE", "activity/stimulus-code.svg" };
    case P::Git:
        return { "GIT", "activity/plan-git-branch.svg" };
    case P::Telemetry:
        return { "TELEMETRY", "activity/observability.svg" };
    case P::Tasks:
        return { "TASKS", "activity/plan-terminal.svg" };
    case P::Brain:
        return { "BRAIN", "activity/mode-brain.svg" };
    case P::Chat:
        return { "CHAT", "activity/mode-chat.svg" };
    }
    // Reached by a value outside the named cases, which then looks like an agent panel.
    return { "AGENT", "activity/plan-bot.svg" };
}

std::pair<const char*, const char*> shape_look(scene::ShapeKind kind)
{
    using S = scene::ShapeKind;
    switch (kind) {
    case S::Rect:
        return { "Rectangle", "activity/canvas-rect.svg" };
    case S::Ellipse:
        return { "Ellipse", "activity/canvas-ellipse.svg" };
    case S::Diamond:
        return { "Diamond", "activity/canvas-diamond.svg" };
    case S::Line:
        return { "Line", "activity/canvas-line.svg" };
    case S::Arrow:
        return { "Arrow", "activity/canvas-arrow.svg" };
    }
    // The same fallback for shapes: an unnamed value looks like a rectangle.
    return { "Rectangle", "activity/canvas-rect.svg" };
}

} // namespace

// Finds the first line that is not blank, trims it and cuts it to 48 characters. "\n  Plan b
// \r\nrest" gives "Plan b"; a text of blanks alone gives nullopt, which lets the callers choose
// another name.
std::optional<std::string> first_line(std::string_view text)
{
    size_t start = 0;
    // `<=` lets an empty text, or the end after a last newline, pass through as one empty line;
    // the break below then ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line
            = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
        size_t from = 0;
        while (from < line.size() && blank_char(static_cast<unsigned char>(line[from])))
            ++from;
        size_t to = line.size();
        // Stops at `from`, so a blank line ends with both equal and is skipped.
        while (to > from && blank_char(static_cast<unsigned char>(line[to - 1])))
            --to;
        if (to > from)
            return cut_characters(line.substr(from, to - from), 48);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return std::nullopt;
}

// Takes the name and icon from the kind, then lets the node's label replace the name. The icon
// stays that of the kind, so a renamed node can still be told apart.
LayerRow row_of(const scene::Node& node, int depth)
{
    std::string name;
    const char* icon = "";
    auto text_or = [](const std::string& text, const char* fallback) {
        auto line = first_line(text);
        return line ? *line : std::string(fallback);
    };
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, NodeKind::Panel>) {
                auto [label, path] = panel_look(kind.panel);
                name = label;
                icon = path;
            } else if constexpr (std::is_same_v<K, NodeKind::Browser>) {
                name = "BROWSER";
                icon = "activity/plan-globe.svg";
            } else if constexpr (std::is_same_v<K, NodeKind::Terminal>) {
                // Compares the whole command, so "codex" with arguments after it counts as a plain
                // terminal.
                if (kind.run == "claude") {
                    name = "CLAUDE CODE";
                    icon = "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez";
                } else if (kind.run == "codex") {
                    name = "CODEX";
                    icon = "third_party/thesvg/codex.svg";
                } else {
                    name = "TERMINAL";
                    icon = "activity/canvas-terminal.svg";
                }
            } else if constexpr (std::is_same_v<K, NodeKind::Note>) {
                name = text_or(kind.text, "Note");
                icon = "activity/canvas-note.svg";
            } else if constexpr (std::is_same_v<K, NodeKind::Frame>) {
                name = text_or(kind.title, "Frame");
                icon = "activity/canvas-frame.svg";
            } else if constexpr (std::is_same_v<K, NodeKind::Shape>) {
                auto [label, path] = shape_look(kind.shape);
                name = label;
                icon = path;
            } else if constexpr (std::is_same_v<K, NodeKind::Text>) {
                name = text_or(kind.text, "Text");
                icon = "activity/canvas-text.svg";
            } else if constexpr (std::is_same_v<K, NodeKind::Connector>) {
                name = "Connector";
                icon = "activity/canvas-connector.svg";
            } else if constexpr (std::is_same_v<K, NodeKind::Ink>) {
                name = "Drawing";
                icon = "activity/canvas-pen.svg";
            } else {
                // Takes the kinds not named above; a new kind would show as a picture until it
                // gets a branch.
                name = "Picture";
                icon = "activity/canvas-image.svg";
            }
        },
        node.kind.value);
    // A label of blanks alone counts as none and keeps the name from the kind.
    if (auto label = first_line(node.label))
        name = *label;
    return LayerRow { node.id, std::move(name), icon, depth, node.locked };
}

// Goes over the nodes twice: first sorting them into groups, frames and others, then listing them.
// With A, G1, B, G2 in reverse z order and G1 and G2 grouped, the list is A, "Group of 2", G1, G2,
// B.
std::vector<LayerRow> rows(const scene::Scene& scene)
{
    std::map<scene::GroupId, std::vector<const scene::Node*>> groups;
    std::vector<const scene::Node*> others;
    std::vector<const scene::Node*> frames;
    for (auto it = scene.z_order().rbegin(); it != scene.z_order().rend(); ++it) {
        const scene::Node* node = scene.get(it->second);
        if (!node)
            continue;
        // A grouped node goes into its group and also into one of the two lists, where it marks
        // the group's place.
        if (node->group)
            groups[*node->group].push_back(node);
        (node->is_frame() ? frames : others).push_back(node);
    }
    std::vector<LayerRow> list;
    list.reserve(others.size() + frames.size());
    auto visit = [&](const scene::Node* node) {
        if (!node->group) {
            list.push_back(row_of(*node, 0));
            return;
        }
        // The first member met lists the whole group; the erase at the end makes later members
        // find nothing and add no second row.
        auto group = groups.find(*node->group);
        if (group == groups.end())
            return;
        // The heading shows as locked when every member is.
        bool all_locked = std::all_of(group->second.begin(), group->second.end(),
            [](const scene::Node* member) { return member->locked; });
        list.push_back(LayerRow { group->first, "Group of " + std::to_string(group->second.size()),
            "activity/canvas-group.svg", 0, all_locked });
        for (const scene::Node* member : group->second)
            list.push_back(row_of(*member, 1));
        groups.erase(group);
    };
    // Frames come last, so a group that mixes frames with other nodes stands where its first other
    // node is.
    for (const scene::Node* node : others)
        visit(node);
    for (const scene::Node* node : frames)
        visit(node);
    return list;
}

// A node's row gives back its id without a lookup. For a group the scene is read again, in the
// order rows uses, so the result follows its present members and is empty if none are left.
std::vector<scene::NodeId> row_nodes(const scene::Scene& scene, const LayerRow& row)
{
    if (const auto* id = std::get_if<scene::NodeId>(&row.target))
        return { *id };
    std::vector<scene::NodeId> members;
    auto group = std::get<scene::GroupId>(row.target);
    for (auto it = scene.z_order().rbegin(); it != scene.z_order().rend(); ++it)
        if (const scene::Node* node = scene.get(it->second); node && node->group == group)
            members.push_back(node->id);
    return members;
}

// 24 px a row, capped by the stage less 152 px, with that cap at least 72 px. Five rows on a 600
// px stage take 120; thirty would need 720 and get 448; on a 200 px stage the cap is 72.
float list_height(size_t count, float stage_height)
{
    return std::min(24.0f * float(count), std::max(stage_height - 152.0f, 72.0f));
}

} // namespace canvas::layers
