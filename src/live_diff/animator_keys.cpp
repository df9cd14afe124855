// Human typing: the seed of an edit, the generator and the key schedule. Every draw is taken in a fixed
// order, so one edit types the same way in every view and on every run.
#include "live_diff/animator.hpp"

#include "live_diff/transcript_text.hpp"

#include <bit>
#include <cmath>

namespace live_diff::animator {

namespace {

void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

void append_u64(std::string& bytes, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes += char((value >> (8 * i)) & 0xFF);
}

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

uint64_t siphash(std::string_view bytes, uint64_t k0, uint64_t k1, int compression_rounds, int final_rounds)
{
    uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    auto absorb = [&](uint64_t m) {
        v3 ^= m;
        for (int i = 0; i < compression_rounds; ++i)
            sip_round(v0, v1, v2, v3);
        v0 ^= m;
    };
    size_t whole = bytes.size() / 8 * 8;
    for (size_t at = 0; at < whole; at += 8) {
        uint64_t m = 0;
        for (int i = 0; i < 8; ++i)
            m |= uint64_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
        absorb(m);
    }
    uint64_t last = uint64_t(bytes.size() & 0xFF) << 56;
    for (size_t i = whole; i < bytes.size(); ++i)
        last |= uint64_t(uint8_t(bytes[i])) << (8 * (i - whole));
    absorb(last);
    v2 ^= 0xFF;
    for (int i = 0; i < final_rounds; ++i)
        sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13(std::string_view bytes)
{
    return siphash(bytes, 0, 0, 1, 3);
}

uint64_t typing_seed(const transcript::FileEdit& edit)
{
    std::string bytes = edit.path;
    bytes += char(0xFF);
    append_u64(bytes, edit.stamp.time_ms ? 1 : 0);
    if (edit.stamp.time_ms)
        append_u64(bytes, uint64_t(*edit.stamp.time_ms));
    return siphash13(bytes);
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
        double value = double(next() >> 1) / 9223372036854775808.0;
        if (value < 1.0)
            return value;
    }
}

void KeySchedule::push(size_t typed_count, std::optional<char> key, double at_ms)
{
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
        double u = random.unit();
        t += pause_after(previous);
        t += u * 65.0 + 45.0;
    };

    for (const Row& row : rows) {
        if (row.kind != RowKind::Added)
            continue;
        std::string_view text = row.text;
        size_t indent = text.find_first_not_of(' ');
        if (indent == std::string_view::npos)
            indent = text.size();
        if (indent > 0) {
            k += indent;
            schedule.push(k, std::nullopt, t);
        }
        char32_t previous = ' ';
        size_t index = indent;
        while (index < text.size()) {
            char32_t c = transcript::decode_char(text, index);
            if (ascii_letter(c)) {
                uint32_t r = uint32_t(random.next());
                while (uint32_t(r * 120u) < 16u)
                    r = uint32_t(random.next());
                if (r <= 35791394u) {
                    keystroke(previous);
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
        ++k;
        schedule.push(k, std::nullopt, t);
    }

    schedule.total = nanoseconds(t * 1e6);
    if (schedule.total > max && schedule.total.count() > 0) {
        double factor = double(max.count()) / double(schedule.total.count());
        for (Duration& time : schedule.times)
            time = nanoseconds(double(time.count()) * factor);
        schedule.total = max;
    }
    return schedule;
}

} // namespace live_diff::animator
