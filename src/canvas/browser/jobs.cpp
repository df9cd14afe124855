/*
 * Carries out queued agent jobs against a page without blocking. `push` appends a job and `step`
 * drives the front one through `advance`, a state machine that returns a reply when the job is
 * finished and nothing while it must wait. A job goes from Start to a request, whose answer the
 * card puts into the job, then where needed through a pointer wait, a pause and a wait for loading
 * to settle. Page operations travel as script calls, raw input as DevTools input requests. Only
 * the front job has requests under way, so answers need no matching against the rest of the queue.
 */
#include "canvas/browser/jobs.hpp"

#include "canvas/browser/page_script.hpp"
#include "canvas/browser/replies.hpp"
#include "orvilan_canvas_core/text.hpp"
#include "platform/json/writer.hpp"

#include <utility>

namespace canvas::browser::agent {

namespace json = platform::json;
using namespace std::chrono_literals;

namespace {

// Counted from the frame the Open job starts; when it runs out the job is answered anyway, as
// timed out.
constexpr auto OPEN_SETTLE = 25s;
// The same kind of limit for loading that follows a click or typed text, counted from the end of
// the pause after the action.
constexpr auto LOAD_SETTLE = 15s;
// For an Open job during which no loading was ever seen: a page that has been ready this long
// counts as open.
constexpr auto QUIET_SETTLE = 3s;
// Counted from the first frame on which the page was ready for the job. After that the job goes
// ahead even though the page is still loading, so a page that never stops loading can still be
// read or clicked.
constexpr auto LOADING_GRACE = 10s;
constexpr auto AFTER_ACTION = 400ms;
constexpr auto FIRST_CONSOLE = 350ms;
// Upper limit on waiting for the pointer to arrive, so a job goes on even if the card never sets
// `due`.
constexpr auto POINTER_AT_MOST = 1200ms;

// Falls back to `null` when the value cannot be written, so the script call built from it stays a
// valid expression.
std::string jobs_compact(const json::Value& value)
{
    auto written = json::write(value);
    return written ? std::move(*written) : std::string("null");
}

// The script answers with a JSON string and never with a promise, so the result is asked for by
// value and nothing is awaited. The caller must follow with `jobs_await` on the same id, or the
// answer is not picked up.
void jobs_evaluate(Wire& wire, uint64_t id, std::string_view op, json::Value args)
{
    json::Object params;
    params.push_back("expression", script_call(op, args));
    params.push_back("returnByValue", true);
    params.push_back("awaitPromise", false);
    wire.call(id, "Runtime.evaluate", std::move(params));
}

// Sent with id 0, so the job does not wait for it; requests sent after it rely on order alone.
void jobs_focus_emulation(Wire& wire, bool on)
{
    wire.call(0, "Emulation.setFocusEmulationEnabled", json::Object { { "enabled", on } });
}

void jobs_mouse(Wire& wire, uint64_t id, std::string_view type, Point at)
{
    // `button` names the button that changed, while `buttons` is the set held down after the
    // event. A release therefore still says left but has 0 held, and a move has neither a button
    // nor a click count.
    bool moved = type == "mouseMoved";
    json::Object params;
    params.push_back("type", std::string(type));
    params.push_back("x", at.x);
    params.push_back("y", at.y);
    params.push_back("button", moved ? "none" : "left");
    params.push_back("buttons", type == "mousePressed" ? 1 : 0);
    params.push_back("clickCount", moved ? 0 : 1);
    wire.call(id, "Input.dispatchMouseEvent", std::move(params));
}

void jobs_enter(Wire& wire, uint64_t id)
{
    // Only the key-up carries the caller's id, so one answer covers the pair. The key-down also
    // carries the carriage return as text, which makes it act as a typed character and not just as
    // a key signal.
    for (bool down : { true, false }) {
        json::Object params;
        params.push_back("type", down ? "keyDown" : "keyUp");
        params.push_back("key", "Enter");
        params.push_back("code", "Enter");
        params.push_back("windowsVirtualKeyCode", 13);
        params.push_back("nativeVirtualKeyCode", 13);
        if (down)
            params.push_back("text", "\r");
        wire.call(down ? 0 : id, "Input.dispatchKeyEvent", std::move(params));
    }
}

// Pass the id that the request was sent with, since the card delivers by `request_id`. `what`
// selects the branch that will read the answer on a later step.
void jobs_await(Job& job, uint64_t id, Awaited what)
{
    job.waiting = true;
    job.request_id = id;
    job.stage = JobStage::Awaiting;
    job.awaiting = what;
}

void jobs_pause(Job& job, Instant due)
{
    job.stage = JobStage::Pause;
    job.due = due;
}

// A missing member and one that is not a string both come out empty.
std::string jobs_string_of(const json::Value& value, std::string_view key)
{
    const json::Value* member = value.find(key);
    const std::string* text = member ? member->as_string() : nullptr;
    return text ? *text : std::string();
}

// Missing, false and non-boolean members all count as not true.
bool jobs_true(const json::Value& value, std::string_view key)
{
    const json::Value* member = value.find(key);
    return member && member->as_bool() == std::optional<bool>(true);
}

// Checked before `as_f64()` is dereferenced in the TargetAnswer branch; a null pointer is allowed
// and gives false.
bool jobs_number(const json::Value* value)
{
    return value && (value->kind() == json::Kind::Integer || value->kind() == json::Kind::Fraction);
}

} // namespace

// Appends an argument list to the script's function expression. With op `locate` and ref 7 the
// result ends in `("locate", {"ref":7})`. Both arguments are written as JSON, so quotes and
// backslashes in typed text cannot end the string early.
std::string script_call(std::string_view op, const json::Value& args)
{
    std::string_view script = page_script();
    // The script text ends in a line break, which is trimmed so that the parenthesis follows the
    // function directly. The cast to unsigned char keeps bytes above 127 from turning into huge
    // code points where char is signed.
    while (!script.empty()
        && orvilan_canvas_core::text::is_white_space(char32_t(static_cast<unsigned char>(script.back()))))
        script.remove_suffix(1);
    std::string call(script);
    call += '(';
    call += jobs_compact(json::Value(op));
    call += ", ";
    call += jobs_compact(args);
    call += ')';
    return call;
}

Jobs& Jobs::operator=(Jobs&& other) noexcept
{
    // The jobs held here must be answered before their queue is overwritten, or their callers
    // would get no reply. The id counter moves along, so new ids go on from those the moved jobs
    // already used. Clearing `other` at the end makes sure its destructor finds no jobs to answer.
    if (this != &other) {
        close_all();
        m_queue = std::move(other.m_queue);
        m_console = std::move(other.m_console);
        m_next_id = other.m_next_id;
        m_console_on = other.m_console_on;
        other.m_queue.clear();
    }
    return *this;
}

Jobs::~Jobs()
{
    close_all();
}

void Jobs::close_all()
{
    // A failed send is ignored, because the caller may have stopped waiting.
    for (Job& job : m_queue)
        (void)job.reply.try_send(mcp::Reply::error("The card was closed."));
    m_queue.clear();
}

// The time limit runs from here and not from when the job reaches the front. With a limit of 40
// seconds, a job that waits 30 seconds behind others has 10 left for its own work.
void Jobs::push(By by, Ask ask, platform::Sender<mcp::Reply> reply, Instant now)
{
    Job job(std::move(reply));
    job.by = std::move(by);
    job.ask = std::move(ask);
    job.deadline = now + JOB_LIMIT;
    job.since = now;
    job.until = now;
    m_queue.push_back(std::move(job));
}

void Jobs::add_console(std::string line)
{
    m_console.push_back(std::move(line));
    while (m_console.size() > CONSOLE_LINES)
        m_console.pop_front();
}

std::vector<Effect> Jobs::step(Instant now, Wire& wire, const PageFacts& facts)
{
    std::vector<Effect> effects;
    // Goes on to the next job only when the front one gave a reply; a job that has to wait ends
    // the loop, which keeps the jobs strictly in order.
    while (!m_queue.empty()) {
        std::optional<mcp::Reply> reply = advance(now, wire, facts, effects);
        if (!reply)
            break;
        // Taken out of the queue before it is answered, so `front()` no longer shows a finished
        // job.
        Job finished = std::move(m_queue.front());
        m_queue.pop_front();
        // Done for every Type job that ends here, including one that failed on the deadline or in
        // the middle of typing, so the emulation does not stay on after an error.
        if (finished.ask.as<Type>())
            jobs_focus_emulation(wire, false);
        // The agent may have stopped waiting: then the answer has nowhere to go.
        (void)finished.reply.try_send(std::move(*reply));
    }
    return effects;
}

std::optional<mcp::Reply> Jobs::advance(
    Instant now, Wire& wire, const PageFacts& facts, std::vector<Effect>& effects)
{
    // A new id is used up on each call, even when nothing is sent, so ids have gaps. Counting up
    // before use keeps 0 free for requests that want no answer.
    uint64_t id = ++m_next_id;
    Job& job = m_queue.front();
    // Tested before the stage is looked at, so an answer that arrives on the frame of the deadline
    // is not used. This also bounds the waits below that have no limit of their own, such as those
    // for a ready page or for an answer.
    if (now >= job.deadline)
        return mcp::Reply::error("The page did not get that done in time. It may still be busy.");
    if (facts.problem)
        return mcp::Reply::error("The card has no page: " + *facts.problem);
    // Remembers loading across frames, since a load may begin and end between two stages. The
    // stages reset it when only loading from then on should count.
    if (facts.loading)
        job.saw_loading = true;

    auto fail = [](const platform::Error& error) { return mcp::Reply::error(error.message()); };

    switch (job.stage) {
    case JobStage::Start: {
        // Open is handled before the ready check, because it is the job that waits for the page to
        // become ready. Without `go` nothing is navigated and the job only waits for the page to
        // settle.
        if (const auto* open = job.ask.as<Open>()) {
            if (open->go)
                effects.push_back(Navigate { open->url });
            // Drops what was noted a few lines up: loading on this frame may belong to the page
            // being left. If loading is still on at the next frame it is noted again.
            job.saw_loading = false;
            job.since = now;
            job.until = now + OPEN_SETTLE;
            job.stage = JobStage::Settle;
            return std::nullopt;
        }
        if (!facts.ready)
            return std::nullopt;
        // Set only once, because Start is run again on every frame until the job can begin.
        if (!job.started)
            job.started = now;
        // If the page became ready at second 4 and keeps loading, the job begins at second 14.
        if (facts.loading && now < *job.started + LOADING_GRACE)
            return std::nullopt;
        if (const auto* read = job.ask.as<Read>()) {
            jobs_evaluate(wire, id, "read", json::Object { { "max", read->max_chars } });
            jobs_await(job, id, Awaited::ReadAnswer);
        } else if (const auto* click = job.ask.as<Click>()) {
            // For a bare point the script only describes what lies there. Its answer has no
            // coordinates, so the point must be stored now for the mouse events later.
            if (const auto* at = std::get_if<Point>(&click->target)) {
                job.point = *at;
                jobs_evaluate(wire, id, "at", json::Object { { "x", at->x }, { "y", at->y } });
            } else {
                jobs_evaluate(
                    wire, id, "locate", json::Object { { "ref", std::get<uint32_t>(click->target) } });
            }
            jobs_await(job, id, Awaited::TargetAnswer);
        } else if (const auto* type = job.ask.as<Type>()) {
            // Turned on before the focus request, so the page already behaves as focused when the
            // element takes the focus and the text arrives.
            jobs_focus_emulation(wire, true);
            if (type->ref) {
                jobs_evaluate(
                    wire, id, "focus", json::Object { { "ref", *type->ref }, { "clear", type->clear } });
                jobs_await(job, id, Awaited::TargetAnswer);
            } else {
                // With no ref there is no target answer to supply a label and no pointer to wait
                // for, so the label is set here and the text is sent at once.
                job.label = "what has the page's focus";
                wire.call(id, "Input.insertText", json::Object { { "text", type->text } });
                jobs_await(job, id, Awaited::TextAnswer);
            }
        } else if (const auto* scroll = job.ask.as<Scroll>()) {
            if (scroll->ref) {
                jobs_evaluate(wire, id, "locate", json::Object { { "ref", *scroll->ref } });
                jobs_await(job, id, Awaited::TargetAnswer);
            } else {
                // Without a point the wheel turns over the middle of the view. Dividing by 2.0
                // keeps halves: a view 801 wide gives 400.5.
                Point at = scroll->at.value_or(Point { facts.view_w / 2.0, facts.view_h / 2.0 });
                json::Object params;
                params.push_back("type", "mouseWheel");
                params.push_back("x", at.x);
                params.push_back("y", at.y);
                params.push_back("deltaX", 0);
                params.push_back("deltaY", scroll->dy);
                wire.call(id, "Input.dispatchMouseEvent", std::move(params));
                jobs_await(job, id, Awaited::WheelAnswer);
            }
        } else if (job.ask.as<Shot>()) {
            wire.call(id, "Page.captureScreenshot", json::Object { { "format", "jpeg" }, { "quality", 80 } });
            jobs_await(job, id, Awaited::PictureAnswer);
        } else {
            effects.push_back(WatchConsole {});
            // The first Console job waits a moment so that lines can come in after watching is
            // asked for. Later ones are due at once, though they still reply on the next step,
            // because this call returns without an answer.
            jobs_pause(job, m_console_on ? now : now + FIRST_CONSOLE);
            m_console_on = true;
        }
        return std::nullopt;
    }

    case JobStage::Awaiting: {
        if (!job.answer)
            return std::nullopt;
        // Moved out and cleared before anything else is sent, or the next request would find this
        // answer and take it for its own.
        Answer answer = std::move(*job.answer);
        job.answer.reset();
        job.waiting = false;
        switch (job.awaiting) {
        case Awaited::ReadAnswer: {
            auto value = page_value(answer);
            if (!value)
                return fail(value.error());
            return mcp::Reply::text(read_text(facts.card, *value));
        }
        case Awaited::TargetAnswer: {
            auto value = page_value(answer);
            if (!value)
                return fail(value.error());
            const json::Value* x = value->find("x");
            const json::Value* y = value->find("y");
            // Only the answers for a ref carry `x` and `y`. A click on a bare point keeps the
            // point stored in Start.
            if (jobs_number(x) && jobs_number(y))
                job.point = Point { *x->as_f64(), *y->as_f64() };
            job.label = jobs_string_of(*value, "label");
            job.covered = jobs_string_of(*value, "covered");
            job.select = jobs_true(*value, "select");
            Pointing pointing;
            std::string_view verb;
            // The script already scrolled the element into view while locating it, so the job ends
            // here with no wheel event or pause.
            if (job.ask.as<Scroll>())
                return mcp::Reply::text(
                    "Scrolled to " + named(job.label) + ". " + view_line(value->find("view")));
            if (job.ask.as<Type>()) {
                if (!jobs_true(*value, "editable"))
                    return mcp::Reply::error(named(job.label) + " is not something to type in.");
                verb = job.select ? "choosing in" : "typing in";
                // A select has an option chosen by script, so the pointer is not marked as typing
                // for it.
                pointing.typing = !job.select;
            } else {
                verb = "clicking";
                pointing.click = true;
            }
            pointing.caption = clip(std::string(verb) + " " + short_name(job.label), 44);
            pointing.by = job.by;
            pointing.x = job.point.x;
            pointing.y = job.point.y;
            effects.push_back(std::move(pointing));
            job.stage = JobStage::PointerWait;
            // The card sets `due` when it knows when the pointer arrives. It is cleared here so
            // that no earlier time counts as an arrival, and `since` starts the fallback limit.
            job.due.reset();
            job.since = now;
            return std::nullopt;
        }
        case Awaited::TextAnswer: {
            if (!answer)
                return mcp::Reply::error("The page did not take the text: " + answer.error().message());
            // Loading from before the text went in must not be taken for its effect.
            job.saw_loading = false;
            const auto* type = job.ask.as<Type>();
            if (type && type->submit) {
                // Enter is sent only after the page has confirmed the text, so a form is not
                // submitted before its field is filled. The id is new, as this call to `advance`
                // made its own.
                jobs_enter(wire, id);
                jobs_await(job, id, Awaited::KeyAnswer);
            } else {
                jobs_pause(job, now + AFTER_ACTION);
            }
            return std::nullopt;
        }
        case Awaited::ChooseAnswer: {
            auto value = page_value(answer);
            if (!value)
                return fail(value.error());
            job.chosen = jobs_string_of(*value, "chosen");
            job.saw_loading = false;
            jobs_pause(job, now + AFTER_ACTION);
            return std::nullopt;
        }
        case Awaited::MouseAnswer:
        case Awaited::KeyAnswer:
            if (!answer)
                return mcp::Reply::error("The page did not take it: " + answer.error().message());
            job.saw_loading = false;
            jobs_pause(job, now + AFTER_ACTION);
            return std::nullopt;
        case Awaited::WheelAnswer:
            if (!answer)
                return mcp::Reply::error("The page did not take the wheel: " + answer.error().message());
            jobs_pause(job, now + AFTER_ACTION);
            return std::nullopt;
        case Awaited::ViewAnswer: {
            auto value = page_value(answer);
            if (!value)
                return fail(value.error());
            return mcp::Reply::text("Scrolled. " + view_line(value->find("view")));
        }
        case Awaited::PictureAnswer:
            return shot_reply(answer, facts);
        }
        return std::nullopt;
    }

    // Holds the action until the pointer has reached its target. With `due` unset, or set further
    // off, the job acts 1200 ms after the pointer was sent out.
    case JobStage::PointerWait: {
        bool arrived = job.due && now >= *job.due;
        if (!arrived && now - job.since < POINTER_AT_MOST)
            return std::nullopt;
        if (const auto* type = job.ask.as<Type>()) {
            // A select takes no inserted text, so the script matches the text against its options
            // instead.
            if (type->ref && job.select) {
                jobs_evaluate(
                    wire, id, "choose", json::Object { { "ref", *type->ref }, { "text", type->text } });
                jobs_await(job, id, Awaited::ChooseAnswer);
            } else {
                wire.call(id, "Input.insertText", json::Object { { "text", type->text } });
                jobs_await(job, id, Awaited::TextAnswer);
            }
        } else {
            // The move comes first so the page sees the pointer over the target before the press.
            // Only the release carries the id, so the job waits once for the whole click.
            jobs_mouse(wire, 0, "mouseMoved", job.point);
            jobs_mouse(wire, 0, "mousePressed", job.point);
            jobs_mouse(wire, id, "mouseReleased", job.point);
            jobs_await(job, id, Awaited::MouseAnswer);
        }
        return std::nullopt;
    }

    case JobStage::Pause: {
        if (job.due && now < *job.due)
            return std::nullopt;
        // The position is read only after the pause, as the wheel's scrolling may still be under
        // way when its request is answered.
        if (job.ask.as<Scroll>()) {
            jobs_evaluate(wire, id, "view", json::Object {});
            jobs_await(job, id, Awaited::ViewAnswer);
            return std::nullopt;
        }
        if (const auto* console = job.ask.as<Console>()) {
            // Copied before the optional clearing, so the reply still holds the lines that are
            // removed.
            std::vector<std::string> lines(m_console.begin(), m_console.end());
            if (console->clear)
                m_console.clear();
            return console_reply(facts, lines);
        }
        // Finished if the action started no loading, or if the loading it started is over and the
        // page is ready. If a click leaves the page loading after its 400 ms pause, the job moves
        // to Settle for up to 15 seconds more.
        if (!facts.loading && (!job.saw_loading || facts.ready))
            return done(job, facts, false);
        job.stage = JobStage::Settle;
        job.since = now;
        job.until = now + LOAD_SETTLE;
        return std::nullopt;
    }

    case JobStage::Settle:
        // Two ways to settle early. After loading was seen, the page must have stopped loading and
        // be ready. If none was seen, it must have been ready with 3 quiet seconds since the stage
        // began, which leaves a slow navigation time to show itself.
        if (!facts.loading && job.saw_loading) {
            if (facts.ready)
                return done(job, facts, false);
        } else if (!job.saw_loading && facts.ready && now - job.since >= QUIET_SETTLE) {
            return done(job, facts, false);
        }
        // The job still gets a normal reply when the limit passes; the `true` marks that the wait
        // ran out.
        if (now >= job.until)
            return done(job, facts, true);
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace canvas::browser::agent
