// The canvas view as the agents' calls reach it: their edits as undo steps played back by their
// cursors.presence, pictures drawn off the UI thread, and the terminal cards behind the link tools.
#include "canvas/view/agent_canvas.hpp"

#include "canvas/view/paint.hpp"

#include "orvilan_canvas_core/export.hpp"

#include <algorithm>
#include <cmath>

namespace canvas::view {

namespace {

namespace agent = orvilan_canvas_core::agent;
using core::scene::NodeKind;

// Goes both to the shot's padding and to `bounds`, so that the scale is worked out from the
// framing the picture is drawn with.
constexpr double CAPTURE_MARGIN = 24.0;
// Upper limit of the picture's scale, so that a small selection is not blown up to the full
// PICTURE_LONG_SIDE.
constexpr double CAPTURE_MOST = 2.0;
// How long a pointer takes along a connector.
constexpr double LINK_TRIP = 0.6;

// The result of the send is dropped: an answer that can no longer be delivered changes nothing for
// the canvas.
void reply_to(ReplyTo& reply, mcp::Reply value)
{
    (void)reply.try_send(std::move(value));
}

// How one kind of edit presents itself: the name of its undo step, then the label and the shape
// its client's pointer shows during the playback.
struct EditLook {
    std::string_view undo;
    std::string_view label;
    uint8_t shape;
};

EditLook edit_look(const agent::Edit& edit)
{
    // Rows follow the order of the alternatives in `agent::Edit`, since `index()` picks the row: a
    // change (index 1) gives "Agent: change". A new alternative needs its row here, or the lookup
    // reads past the end. `design_edit` also counts on index 0 being the drawing.
    static constexpr EditLook LOOKS[] = {
        { "Agent: draw", "drawing", 3 },
        { "Agent: change", "changing", 0 },
        { "Agent: move", "moving", 4 },
    };
    return LOOKS[edit.index()];
}

} // namespace

const Scene& ViewCanvas::scene() const
{
    return m_view.editor.scene;
}

bool ViewCanvas::dragging() const
{
    // Whatever the gesture is, it counts as dragging until the editor is idle again; the bridge
    // holds edits back on this answer.
    return !m_view.editor.gesture.is_idle();
}

std::optional<NodeId> ViewCanvas::held() const
{
    return m_view.editor.editing;
}

std::optional<agent::View> ViewCanvas::visible() const
{
    const auto& editor = m_view.editor;
    if (editor.viewport.x <= 0 || editor.viewport.y <= 0)
        return std::nullopt;
    // The pan is the world point at the view's corner, and dividing by the zoom turns the view's
    // size into world units: a 1200 by 800 viewport at zoom 2 shows 600 by 400 of the canvas.
    return agent::View { { editor.camera.pan.x, editor.camera.pan.y, editor.viewport.x / editor.camera.zoom,
                             editor.viewport.y / editor.camera.zoom },
        editor.camera.zoom };
}

bool ViewCanvas::design_edit(const By& client, agent::Edit edit, std::optional<std::string> reply_text,
    ReplyTo reply, Clock::time_point)
{
    return m_view.design_edit(client, std::move(edit), std::move(reply_text), std::move(reply), m_cx);
}

void ViewCanvas::capture(const By&, agent::Shot shot, ReplyTo reply)
{
    m_view.capture(std::move(shot), std::move(reply), m_cx);
}

// May be null when the view has no terminal kind, so each caller checks it and gives its own
// answer for that case.
cards::CardKind* ViewCanvas::terminals() const
{
    return m_view.cards.kind(cards::Slot::Terminal);
}

bool ViewCanvas::running(NodeId card)
{
    cards::CardKind* kind = terminals();
    return kind && kind->running(card, m_cx);
}

std::optional<std::string> ViewCanvas::heard(NodeId card, uint64_t lines)
{
    cards::CardKind* kind = terminals();
    return kind ? kind->heard(card, lines, m_cx) : std::nullopt;
}

std::optional<links::Untold> ViewCanvas::tell(
    NodeId card, std::string_view text, std::string_view mark, Clock::time_point)
{
    cards::CardKind* kind = terminals();
    if (!kind)
        return links::Untold::NotRunning;
    return kind->tell(card, text, mark, m_cx.now(), m_cx);
}

std::optional<bool> ViewCanvas::told(NodeId card)
{
    cards::CardKind* kind = terminals();
    // Without a terminal kind the answer is false, not none: none means "still on its way", and
    // `link_outcomes` would keep the waiting reply forever.
    return kind ? kind->told(card, m_cx) : std::optional<bool>(false);
}

void ViewCanvas::link_show(const By& client, NodeId connector, NodeId target, std::string_view label,
    uint8_t shape, Clock::time_point)
{
    m_view.link_show(client, connector, target, label, shape, m_cx);
}

// Changes only what the pointer says and leaves its movement alone, because the playback of an
// edit may be steering it at that moment.
void ViewCanvas::show_label(const By& client, std::string_view label, uint8_t shape, Clock::time_point)
{
    double t = m_view.clock(m_cx.now());
    agents::AgentPointer pointer = agents::pointer_of(client, m_view.members());
    m_view.show_pointer(pointer, label, shape, t);
}

double ViewCanvas::clock(Clock::time_point) const
{
    return m_view.clock(m_cx.now());
}

std::optional<uint64_t> ViewCanvas::add_browser(
    std::optional<core::geom::V2> centre, const std::string& address)
{
    return m_view.add_browser(centre, address, false, m_cx).value;
}

void ViewCanvas::browser_changes(std::vector<browser::card::Change> changes)
{
    m_view.browser_changes(std::move(changes), m_cx);
}

// Keeps the view's own record and the cursors in step under the pointer's id, replacing what it
// showed before. It sets no position: callers that need the pointer somewhere join it to the
// presence first.
void CanvasView::show_pointer(
    const agents::AgentPointer& pointer, std::string_view label, uint8_t shape, double t)
{
    agent_pointers[pointer.id] = ShownPointer { pointer, std::string(label) };
    cursors.show(pointer.id, pointer.kind, pointer.name, std::string(label), shape, t, pointer.outside);
}

// Applies the edit at once, then lets the client's pointer act it out over a scene that has
// already changed. Each path answers `reply` once; the result says whether the scene took the
// edit.
bool CanvasView::design_edit(
    const By& client, agent::Edit edit, std::optional<std::string> reply_text, ReplyTo reply, Cx& cx)
{
    design::Design& design = m_bridge->design();
    // The edit's host measures with the ruler, so nothing can be applied before there is one.
    if (!design.ruler) {
        reply_to(reply, mcp::Reply::error(std::string(NOT_DRAWN)));
        return false;
    }
    design::Measured host(editor.editing, *design.ruler);
    EditLook look = edit_look(edit);
    auto [done, effects] = editor.edit(std::string(look.undo),
        [&](core::scene::Scene& scene) { return agent::apply(scene, edit, agent::Look {}, host); });
    // The effects are carried out before the result is looked at, so those of a refused edit are
    // applied too.
    apply(std::move(effects), cx);
    if (!done) {
        reply_to(reply, mcp::Reply::error(done.error().text()));
        return false;
    }
    schedule_save(cx.now());
    bool creates = edit.index() == 0;
    // A text given by the caller wins, as for a note write. Otherwise the full report goes to
    // drawings and to clients with the read grant; a change or a move by a client without it is
    // reported through `design::unread`.
    std::string said = reply_text                              ? std::move(*reply_text)
        : creates || m_bridge->access().grant(client.who).read ? done->text
                                                               : design::unread(*done);

    std::vector<design::Act> acts = design::Act::of(*done, editor.scene);
    if (!acts.empty()) {
        const design::Act& last = acts.back();
        core::geom::V2 start = acts.front().from;
        // A press ends where it happens, so its `to` is not used. The point is copied here because
        // the acts are moved into the show below.
        core::geom::V2 end = last.press ? last.from : last.to;
        double t = clock(cx.now());
        agents::AgentPointer pointer = agents::pointer_of(client, members());
        cursors.presence.timing.reduced_motion = cx.reduced_motion();
        // A pointer seen for the first time enters at the first act; one already on the canvas
        // carries on from where it is.
        if (!cursors.presence.get(pointer.id))
            cursors.presence.join(pointer.id, start, t);
        show_pointer(pointer, look.label, look.shape, t);
        // With reduced motion nothing is played: a show still running is ended and the pointer
        // arrives at the last point in zero seconds. Otherwise the show takes over the acts and
        // moves the pointer through them.
        if (cx.reduced_motion()) {
            design.shows.end(pointer.id);
            cursors.presence.glide_to(pointer.id, end, t);
            cursors.presence.arrive_within(pointer.id, 0.0, t);
        } else {
            design.shows.begin(pointer.id, std::move(acts));
        }
    }
    // Sent without waiting for the playback, so a long show does not hold up the agent.
    reply_to(reply, mcp::Reply::text(std::move(said)));
    cx.notify();
    return true;
}

void CanvasView::capture(agent::Shot shot, ReplyTo reply, Cx& cx)
{
    const core::scene::Scene& scene = editor.scene;
    gui::Font font = exporting.font.value_or(gui::Font {});
    core::exports::Look look = canvas::exports::look_for(font);
    std::vector<NodeId> ids;
    core::exports::Shot framed;
    framed.background = canvas::exports::CANVAS_DARK;
    framed.padding = CAPTURE_MARGIN;
    std::optional<core::geom::Rect> frame;
    // A region is its own frame. The other kinds take their frame from the bounds of the chosen
    // nodes, and can therefore turn out to have none.
    if (shot.kind == agent::Shot::Kind::Region) {
        ids = core::exports::within(scene, shot.region, look);
        frame = shot.region;
        framed.region = shot.region;
    } else {
        if (shot.kind == agent::Shot::Kind::Ids) {
            // One unknown id refuses the whole picture, so the agent is not left to find out which
            // node is absent from it.
            for (NodeId id : shot.ids)
                if (!scene.get(id))
                    return reply_to(reply,
                        mcp::Reply::error("There is no node [" + std::to_string(id.value)
                            + "]: canvas_describe has the ids."));
            ids = shot.ids;
        } else {
            for (const auto* node : scene.iter())
                ids.push_back(node->id);
        }
        ids = core::exports::with_contents(scene, ids);
        frame = core::exports::bounds(scene, ids, look, CAPTURE_MARGIN);
        if (!frame)
            return reply_to(reply, mcp::Reply::error("The canvas is empty: there is nothing to picture."));
    }
    // Fits the longer side to PICTURE_LONG_SIDE: a frame twice that long gets scale 0.5, and one a
    // quarter as long would get 4 but is capped at 2. The 1.0 keeps an empty frame from dividing
    // by zero.
    double scale = std::min(PICTURE_LONG_SIDE / std::max({ frame->w, frame->h, 1.0 }), CAPTURE_MOST);
    // A snapshot: edits made after this call do not reach the picture, and the canvas keeps its frame rate
    // while it is drawn.
    auto job = std::make_shared<const canvas::exports::Job>(job_of(scale, font, std::move(ids), framed, cx));
    // Runs off the UI thread, so it may touch only the job and the reply, never the view or its
    // scene. It owns the reply from here on and has to answer on every way out.
    cx.background_executor().submit([job, reply = std::move(reply)]() mutable {
        auto document = job->svg();
        if (!document)
            return reply_to(reply, design::sight_reply(std::string("There is nothing to export")));
        auto pixmap = job->drawn_of(document->first, document->second);
        if (!pixmap)
            return reply_to(reply, design::sight_reply(pixmap.error().text()));
        auto png = canvas::exports::encoded(*pixmap);
        if (!png)
            return reply_to(reply, design::sight_reply(png.error().text()));
        // The area drawn goes along with the size in pixels, so that a place in the picture can be
        // traced back to the canvas: an area 400 wide in a picture 800 wide has two pixels to a
        // unit.
        const core::geom::Rect& area = document->second;
        design::Sight sight { std::string(png->bytes.begin(), png->bytes.end()), area.x, area.y, area.w,
            area.h, uint32_t(png->width), uint32_t(png->height) };
        reply_to(reply, design::sight_reply(sight));
    });
}

void CanvasView::link_show(
    const By& client, NodeId connector, NodeId target, std::string_view label, uint8_t shape, Cx& cx)
{
    double t = clock(cx.now());
    cx.notify(); // the connector is lit
    const auto* node = editor.scene.get(connector);
    const auto* joins = node ? node->kind.as<NodeKind::Connector>() : nullptr;
    const std::vector<core::geom::V2>* points = joins ? editor.scene.connector_points(connector) : nullptr;
    // A connector that is gone or has no points yet gives no path; the redraw is already asked for
    // and the pointer stays as it was.
    if (!points || points->empty())
        return;
    // The user may have drawn the connector from either card, while its points run from its `from`
    // end. If it goes from 7 to 3 and the target is 7, the target's end is the front and the
    // caller's end the back.
    bool target_first = joins->from.node == target;
    core::geom::V2 target_end = target_first ? points->front() : points->back();
    core::geom::V2 caller_end = target_first ? points->back() : points->front();
    agents::AgentPointer pointer = agents::pointer_of(client, members());
    cursors.presence.timing.reduced_motion = cx.reduced_motion();
    if (!cursors.presence.get(pointer.id))
        cursors.presence.join(pointer.id, caller_end, t);
    show_pointer(pointer, label, shape, t);
    // Ends the playback of an earlier edit, whose remaining acts would otherwise pull the pointer
    // off the connector.
    m_bridge->design().shows.end(pointer.id);
    cursors.presence.glide_to(pointer.id, target_end, t);
    cursors.presence.arrive_within(pointer.id, cx.reduced_motion() ? 0.0 : LINK_TRIP, t);
}

} // namespace canvas::view
