// Human typing: the seed of an edit, the generator and the key schedule. Every draw is taken in a fixed
// order, so one edit types the same way in every view and on every run.
#include "live_diff/animator.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "platform/siphash.hpp"

#include <cmath>

namespace live_diff::animator {

namespace {

Duration nanoseconds(double value)
{
    return Duration(std::llround(value));
}

bool ascii_letter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A neighbour of the key on its keyboard row, the way a finger slips.
char wrong_key(char letter, Wyrand& random)
{
    // Only a key inside its row takes a draw. The ends have one neighbour, so 'q' gives 'w' and
    // 'p' gives 'o' without touching the generator. Capitals are looked up in lower case and
    // turned back at the end.
    static constexpr std::string_view ROWS[] = { "qwertyuiop", "asdfghjkl", "zxcvbnm" };
    bool upper = letter >= 'A' && letter <= 'Z';
    char key = upper ? char(letter - 'A' + 'a') : letter;
    char wrong = key;
    for (std::string_view row : ROWS) {
        size_t at = row.find(key);
        if (at == std::string_view::npos)
            continue;
        if (at == 0)
            wrong = row[1];
        else if (at + 1 < row.size())
            wrong = (random.next() & 1) == 0 ? row[at - 1] : row[at + 1];
        else
            wrong = row[at - 1];
        break;
    }
    return upper ? char(wrong - 'a' + 'A') : wrong;
}

} // namespace

uint64_t typing_seed(const transcript::FileEdit& edit)
{
    platform::SipHasher13 hasher;
    hasher.write_text(edit.path);
    // Whether there is a time is hashed first, so an edit without one differs from an edit at time
    // 0.
    hasher.write_u64(edit.stamp.time_ms ? 1 : 0);
    if (edit.stamp.time_ms)
        hasher.write_u64(uint64_t(*edit.stamp.time_ms));
    return hasher.finish();
}

uint64_t Wyrand::next()
{
    m_state += 0x2d358dccaa6c78a5ULL;
    unsigned __int128 product = (unsigned __int128)m_state * (m_state ^ 0x8bb84b93962eacc9ULL);
    return uint64_t(product >> 64) ^ uint64_t(product);
}

double Wyrand::unit()
{
    while (true) {
        // 63 random bits over 2^63. The conversion to double can round up to exactly 1.0, which is
        // drawn again to keep the result below 1.
        double value = double(next() >> 1) / 9223372036854775808.0;
        if (value < 1.0)
            return value;
    }
}

void KeySchedule::push(size_t typed_count, std::optional<char> key, double at_ms)
{
    // The three lists run in parallel: from times[i] on, typed[i] characters stand, followed by
    // the wrong key keys[i] if there is one.
    times.push_back(nanoseconds(at_ms * 1e6));
    typed.push_back(typed_count);
    keys.push_back(key);
}

KeySchedule KeySchedule::human(const std::vector<Row>& rows, uint64_t seed, Duration max)
{
    KeySchedule schedule;
    Wyrand random(seed);
    double t = 0;
    size_t k = 0;
    // The extra thought before a key depends on the key before it.
    auto pause_after = [&](char32_t previous) -> double {
        if (previous == ' ')
            return random.unit() * 80.0 + 60.0;
        if (previous == ',' || previous == ';' || previous == '{')
            return random.unit() * 130.0 + 120.0;
        return 0.0;
    };
    auto keystroke = [&](char32_t previous) {
        // Drawn before the pause though added after it: swapping the two would change the timing
        // of every seed.
        double u = random.unit();
        t += pause_after(previous);
        t += u * 65.0 + 45.0;
    };

    for (const Row& row : rows) {
        if (row.kind != RowKind::Added)
            continue;
        std::string_view text = row.text;
        size_t indent = text.find_first_not_of(' ');
        // A row that is empty or all spaces counts as indent from end to end, so the key loop is
        // skipped.
        if (indent == std::string_view::npos)
            indent = text.size();
        if (indent > 0) {
            // The whole indent appears in one step and takes no time.
            k += indent;
            schedule.push(k, std::nullopt, t);
        }
        char32_t previous = ' ';
        size_t index = indent;
        while (index < text.size()) {
            char32_t c = transcript::decode_char(text, index);
            if (ascii_letter(c)) {
                uint32_t r = uint32_t(random.next());
                // 2^32 leaves 16 over when divided by 120, so drawing these again makes the chance
                // below exactly 1 in 120.
                while (uint32_t(r * 120u) < 16u)
                    r = uint32_t(random.next());
                if (r <= 35791394u) {
                    keystroke(previous);
                    // The count stays at k while the slip shows. It is taken back 180 to 300 ms
                    // later, and the right key then costs a keystroke of its own.
                    schedule.push(k, wrong_key(char(c), random), t);
                    t += random.unit() * 120.0 + 180.0;
                    schedule.push(k, std::nullopt, t);
                }
            }
            keystroke(previous);
            ++k;
            schedule.push(k, std::nullopt, t);
            previous = c;
        }
        t += random.unit() * 350.0 + 250.0;
        // The line break counts as one character, after a rest of 250 to 600 ms.
        ++k;
        schedule.push(k, std::nullopt, t);
    }

    schedule.total = nanoseconds(t * 1e6);
    if (schedule.total > max && schedule.total.count() > 0) {
        // Too long a schedule is squeezed evenly: with 20 s against a limit of 5 s, a key at 8 s
        // moves to 2 s.
        double factor = double(max.count()) / double(schedule.total.count());
        for (Duration& time : schedule.times)
            time = nanoseconds(double(time.count()) * factor);
        schedule.total = max;
    }
    return schedule;
}

} // namespace live_diff::animator
