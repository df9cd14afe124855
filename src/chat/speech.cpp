/*
 * Reduces a chat message to plain speakable text and runs it through a request queue served by a
 * worker thread. This worker produces no audio: it answers each request that is still current with
 * a failure event, which the UI collects by polling. A shared generation number decides what is
 * current. Each accepted speak and each stop raises it, so older requests are dropped when the
 * worker reaches them.
 */
#include "chat/speech.hpp"

#include "wire/diagnostics.hpp"

#include <algorithm>
#include <deque>

namespace speech {

namespace {

constexpr size_t SANITIZE_LIMIT = 80000;
// Counted in code points of the output, not in bytes.
constexpr size_t SPOKEN_LIMIT = 20000;
constexpr size_t EVENT_CAPACITY = 16;
constexpr size_t REQUEST_CAPACITY = 8;
constexpr std::string_view BUSY = "Read-aloud is busy; try again in a moment.";
constexpr std::string_view UNAVAILABLE = "Read-aloud is unavailable.";

// Ignores case for ASCII letters only, which is enough because the needle is lower-case ASCII.
bool contains_image_data(std::string_view line)
{
    constexpr std::string_view needle = "data:image/";
    if (line.size() < needle.size())
        return false;
    for (size_t at = 0; at + needle.size() <= line.size(); ++at) {
        bool same = true;
        for (size_t i = 0; i < needle.size() && same; ++i) {
            char c = line[at + i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            same = c == needle[i];
        }
        if (same)
            return true;
    }
    return false;
}

// Reads one UTF-8 code point and moves `at` past it; `at` must be inside the text. For C3 A9 the
// lead keeps its low five bits, 3, and 3 * 64 + 0x29 gives 0xE9. A sequence cut off by the end of
// the text is shortened, so nothing beyond it is read.
char32_t decode(std::string_view text, size_t& at)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    length = std::min(length, text.size() - at);
    char32_t value = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i)
        value = (value << 6) | (byte(at + i) & 0x3F);
    at += length;
    return value;
}

bool is_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

} // namespace

// Works in two passes: lines holding embedded image data are replaced whole, then Markdown marks,
// link targets and control characters are dropped and white space is collapsed. The result can be
// empty.
std::string visible_plain_text(std::string_view text)
{
    std::string sanitized = codex::diagnostics::sanitize_text(text, SANITIZE_LIMIT);
    std::string joined;
    size_t start = 0;
    for (;;) {
        size_t end = sanitized.find('\n', start);
        std::string_view line
            = std::string_view(sanitized).substr(start, end == std::string::npos ? end : end - start);
        // Only the first line starts at 0, so the newline goes between lines and not before the
        // first.
        if (start > 0)
            joined += '\n';
        joined += contains_image_data(line) ? std::string_view("[redacted image data]") : line;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    std::string out;
    size_t written = 0;
    bool last_space = false;
    // True only right after a ']', which is what makes a following '(' a link target and not
    // ordinary brackets. "See [docs](x) now" becomes "See docs now", while "f (x)" keeps its
    // brackets.
    bool dropped_bracket = false;
    bool in_target = false;
    for (size_t at = 0; at < joined.size() && written < SPOKEN_LIMIT;) {
        size_t begin = at;
        char32_t c = decode(joined, at);
        if (in_target) {
            if (c == ')')
                in_target = false;
            continue;
        }
        if (c == '(' && dropped_bracket) {
            in_target = true;
            dropped_bracket = false;
            continue;
        }
        if (c == ']') {
            dropped_bracket = true;
            continue;
        }
        dropped_bracket = false;
        if (c == '#' || c == '*' || c == '>' || c == '[' || c == '_' || c == '`')
            continue;
        if (is_space(c)) {
            // A run of white space yields one space, and none at the start of the text.
            if (!out.empty() && !last_space) {
                out += ' ';
                ++written;
                last_space = true;
            }
            continue;
        }
        // Comes after the space test, because tab, newline and U+0085 also lie in these ranges and
        // must separate words, not vanish.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            continue;
        out.append(joined, begin, at - begin);
        ++written;
        last_space = false;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

struct SpeechRuntime::Events {
    std::mutex lock;
    std::deque<SpeechEvent> queue;

    /// A full queue loses its oldest event: the worker never waits for the UI.
    void push(SpeechEvent event)
    {
        std::lock_guard guard(lock);
        if (queue.size() >= EVENT_CAPACITY)
            queue.pop_front();
        queue.push_back(std::move(event));
    }
};

SpeechRuntime::SpeechRuntime()
    : m_events(std::make_shared<Events>())
    , m_generation(std::make_shared<std::atomic<uint64_t>>(0))
    , m_queued(std::make_shared<std::atomic<size_t>>(0))
{
    auto [request_sender, request_inbox] = platform::bounded_channel<QueuedSpeech>(REQUEST_CAPACITY);
    auto [control_sender, control_inbox] = platform::newest_wins_channel<SpeechControl>();
    auto worker = platform::NamedThread::spawn("orvilan-sapi",
        [requests = std::move(request_inbox), controls = std::move(control_inbox), events = m_events,
            generation = m_generation, queued = m_queued]() mutable {
            for (;;) {
                if (auto control = controls.try_recv()) {
                    if (control->kind == SpeechControl::Kind::Shutdown)
                        return;
                    // Stop and Supersede need no work here: the sender has already raised the
                    // generation, which makes earlier requests stale.
                    continue;
                }
                // The short timeout bounds how long an idle worker takes to look at the controls
                // again.
                auto request = requests.recv_timeout(std::chrono::milliseconds(50));
                if (request.is_closed())
                    return;
                if (!request)
                    continue;
                // Taken off for stale requests too, to match the count added for each one sent.
                --*queued;
                if (request->generation != generation->load(std::memory_order_acquire))
                    continue;
                events->push(event::Failed { std::string(WINDOWS_ONLY), request->message_id });
            }
        });
    // The senders are kept only when the thread started; otherwise speak() and stop() answer that
    // read-aloud is unavailable.
    if (worker) {
        m_worker = std::move(*worker);
        m_requests = std::move(request_sender);
        m_controls = std::move(control_sender);
    }
}

SpeechRuntime::~SpeechRuntime()
{
    (void)send_control(SpeechControl { SpeechControl::Kind::Shutdown, m_generation->load() });
    // Closing the request channel gives the worker a second way out of its loop before the join.
    m_requests.reset();
    if (m_worker.joinable())
        m_worker.join();
}

// Returns the sentence to show on failure and nothing on success, as speak() and stop() do.
std::optional<std::string> SpeechRuntime::send_control(SpeechControl control)
{
    if (!m_controls || m_controls->send(control) == platform::SendStatus::Closed)
        return std::string(UNAVAILABLE);
    return std::nullopt;
}

std::optional<std::string> SpeechRuntime::speak(std::string_view message_id, std::string_view text)
{
    std::string plain = visible_plain_text(text);
    if (plain.empty())
        return std::string("There is no readable text in this message.");
    if (!m_requests)
        return std::string(UNAVAILABLE);
    // Tested before the generation is raised, so a refusal here leaves the requests already
    // waiting valid.
    if (m_queued->load() >= REQUEST_CAPACITY)
        return std::string(BUSY);
    // From here on older requests are stale: with the number going from 4 to 5, one stamped 4 is
    // skipped.
    uint64_t generation = ++*m_generation;
    if (auto failed = send_control(SpeechControl { SpeechControl::Kind::Supersede, generation }))
        return failed;
    // Counted before the send, so the worker's decrement can never come first.
    ++*m_queued;
    auto sent = m_requests->try_send(QueuedSpeech { std::string(message_id), std::move(plain), generation });
    if (sent == platform::SendStatus::Sent)
        return std::nullopt;
    // The request never reached the queue, so the worker will not take it off the count.
    --*m_queued;
    if (sent == platform::SendStatus::Full)
        return std::string(BUSY);
    return std::string(UNAVAILABLE);
}

std::optional<std::string> SpeechRuntime::stop()
{
    return send_control(SpeechControl { SpeechControl::Kind::Stop, ++*m_generation });
}

// Hands over one event at a time, oldest first, and never waits for one to arrive.
std::optional<SpeechEvent> SpeechRuntime::try_event()
{
    std::lock_guard guard(m_events->lock);
    if (m_events->queue.empty())
        return std::nullopt;
    SpeechEvent event = std::move(m_events->queue.front());
    m_events->queue.pop_front();
    return event;
}

} // namespace speech
