/*
 * Turns a scene's closed recording into undo steps and replays them. While the recording is open,
 * capture keeps the first state of each touched node; commit compares it with the scene's present
 * state and stores the differences, or folds them into the newest step. undo writes the before
 * sides back and moves the step to m_redo, redo writes the after sides and returns it to m_undo.
 * Both refuse to act while a recording is open.
 */
#include "orvilan_canvas_core/history.hpp"

#include "orvilan_canvas_core/scene.hpp"

#include <algorithm>

namespace orvilan_canvas_core::history {

namespace {

std::optional<Node> state_of(const scene::Scene& scene, NodeId id)
{
    const Node* node = scene.get(id);
    return node ? std::optional<Node>(*node) : std::nullopt;
}

// Writes each entry's chosen side back into the scene; absence takes the node away.
template <typename Side> void apply(scene::Scene& scene, const Change& step, Side side)
{
    for (const Entry& entry : step.entries) {
        const std::optional<Node>& state = side(entry);
        if (state)
            scene.put(*state);
        else
            scene.take(entry.id);
    }
}

} // namespace

Recording::Recording(std::string label_, uint64_t next_id_)
    : label(std::move(label_))
    , next_id(next_id_)
{
}

void Recording::capture(NodeId id, const Node* current)
{
    if (before.contains(id))
        return;
    before.emplace(id, current ? std::optional<Node>(*current) : std::nullopt);
    order.push_back(id);
}

// A change from A to B folded with one from B to C becomes A to C. The older step keeps its label,
// merge key, before states and next_before; after states and next_after come from the newer one.
void merge(Change& older, Change newer)
{
    std::unordered_map<NodeId, size_t> position;
    for (size_t i = 0; i < older.entries.size(); ++i)
        position.emplace(older.entries[i].id, i);
    for (Entry& entry : newer.entries) {
        auto found = position.find(entry.id);
        if (found != position.end()) {
            older.entries[found->second].after = std::move(entry.after);
            continue;
        }
        position.emplace(entry.id, older.entries.size());
        older.entries.push_back(std::move(entry));
    }
    std::erase_if(older.entries, [](const Entry& e) { return e.before == e.after; });
    older.next_after = newer.next_after;
}

bool History::commit(scene::Scene& scene, std::optional<std::string> merge_key)
{
    auto& open = scene.recording();
    if (!open)
        return false;
    // The recording is closed before anything is compared, so a commit that finds no difference
    // leaves none open either.
    Recording recording = std::move(*open);
    open.reset();
    std::vector<Entry> entries;
    for (NodeId id : recording.order) {
        std::optional<Node> after = state_of(scene, id);
        std::optional<Node>& before = recording.before.at(id);
        if (before == after)
            continue;
        entries.push_back(Entry { std::move(before), std::move(after), id });
    }
    if (entries.empty())
        return false;
    Change step { std::move(recording.label), std::move(entries), std::move(merge_key), recording.next_id,
        scene.next_id() };
    ++m_revision;
    // Waiting redo steps rule out folding, so the new edit takes the path below that clears them.
    if (step.merge_key && m_redo.empty() && !m_undo.empty() && m_undo.back().merge_key == step.merge_key) {
        merge(m_undo.back(), std::move(step));
        // Edits that cancel each other out leave an empty step, which would make an undo without
        // effect; the revision still grows because the scene did change.
        if (m_undo.back().entries.empty())
            m_undo.pop_back();
        return true;
    }
    m_redo.clear();
    m_undo.push_back(std::move(step));
    if (m_undo.size() > MAX_STEPS)
        m_undo.pop_front();
    return true;
}

void History::seal()
{
    if (!m_undo.empty())
        m_undo.back().merge_key.reset();
}

std::optional<std::string> History::undo(scene::Scene& scene)
{
    if (scene.recording() || m_undo.empty())
        return std::nullopt;
    Change step = std::move(m_undo.back());
    m_undo.pop_back();
    apply(scene, step, [](const Entry& e) -> const std::optional<Node>& { return e.before; });
    // Puts the id counter back as well, so ids drawn during the undone step become free again; a
    // stored 0 becomes 1.
    scene.set_next_id(step.next_before == 0 ? 1 : step.next_before);
    ++m_revision;
    // Copied before the step is moved away.
    std::string label = step.label;
    m_redo.push_back(std::move(step));
    return label;
}

std::optional<std::string> History::redo(scene::Scene& scene)
{
    if (scene.recording() || m_redo.empty())
        return std::nullopt;
    Change step = std::move(m_redo.back());
    m_redo.pop_back();
    apply(scene, step, [](const Entry& e) -> const std::optional<Node>& { return e.after; });
    scene.set_next_id(step.next_after == 0 ? 1 : step.next_after);
    ++m_revision;
    std::string label = step.label;
    m_undo.push_back(std::move(step));
    return label;
}

} // namespace orvilan_canvas_core::history
