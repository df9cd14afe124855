/*
 * Tests how streamed text is kept within a byte limit and cleaned of secrets as it grows. The
 * small tests pin exact results for cutting, appending and redacting. The random test appends
 * delta by delta and compares the text with expected_after(), which works on the whole text each
 * time. A text and its StreamCursor form a pair that is carried from one delta to the next.
 */
#include "codex/state.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace codex::state {
namespace {

// What a streamed text must be after each delta, computed the slow way.
std::string expected_after(const std::string& text, std::string_view delta, size_t limit)
{
    // The cut comes before the sanitising, and append_sanitized has to agree with that order byte
    // for byte.
    return diagnostics::sanitize_streamed_text(bounded_head_tail(text + std::string(delta), limit), limit);
}

bool is_valid_utf8(std::string_view text)
{
    // Uses the sanitiser as a probe: a replacement character that appears only after sanitising
    // means the input held broken bytes. Text that already contains one passes without being
    // judged. The 64 spare bytes leave the limit above the text's own size.
    std::string again = diagnostics::sanitize_text(text, text.size() + 64);
    return text.find("\xEF\xBF\xBD") != std::string_view::npos
        || again.find("\xEF\xBF\xBD") == std::string::npos;
}

TEST(BoundedHeadTail, KeepsHeadAndTailAroundTheMarker)
{
    // The cases below are built on this length. A limit of 64 leaves 64 - 62 = 2 bytes, one for
    // the head and one for the tail, and a limit of 62 leaves room for the marker alone.
    EXPECT_EQ(TRUNCATION_MARKER.size(), 62u);
    std::string seventy(35, 'h');
    seventy += std::string(35, 't');
    EXPECT_EQ(bounded_head_tail(seventy, 64), "h" + std::string(TRUNCATION_MARKER) + "t");
    EXPECT_EQ(bounded_head_tail(seventy, 62), std::string(TRUNCATION_MARKER));
    EXPECT_EQ(bounded_head_tail(seventy, 70), seventy);

    // A cut inside a character moves to its boundary: head and tail come out shorter.
    std::string accents = "a\u00e9" + std::string(60, '-') + "\u00e9b"; // 66 bytes
    EXPECT_EQ(bounded_head_tail(accents, 66), accents);
    std::string cut = bounded_head_tail(accents, 65); // budget 3: head 1 byte, tail 2 bytes
    // The last two bytes are the second half of the accented letter and "b". A tail may not start
    // in the middle of a character, so just "b" remains.
    EXPECT_EQ(cut, "a" + std::string(TRUNCATION_MARKER) + "b");
    EXPECT_TRUE(is_valid_utf8(bounded_head_tail(accents, 66 + 62 - 60)));
}

TEST(AppendBounded, KeepsTheNewestTailWithOneMarker)
{
    // The text starts exactly full, so the first append already forces a cut.
    std::string text(TEXT_LIMIT, 'x');
    append_bounded(text, "0123456789", TEXT_LIMIT);
    EXPECT_LE(text.size(), TEXT_LIMIT);
    EXPECT_TRUE(text.ends_with("0123456789"));
    // The first and last occurrence being the same shows there is no second marker; the next line
    // shows there is one at all. The second append checks that cutting a text that already has a
    // marker does not add another.
    EXPECT_EQ(text.find(TRUNCATION_MARKER), text.rfind(TRUNCATION_MARKER));
    EXPECT_NE(text.find(TRUNCATION_MARKER), std::string::npos);
    append_bounded(text, "abc", TEXT_LIMIT);
    EXPECT_TRUE(text.ends_with("0123456789abc"));
    EXPECT_EQ(text.find(TRUNCATION_MARKER), text.rfind(TRUNCATION_MARKER));
}

TEST(AppendSanitized, StreamsKeepLineBreaksAndRedactAcrossSeams)
{
    struct Case {
        std::string_view name;
        std::vector<std::string_view> deltas;
        std::string_view expected;
    };
    // The secrets are split so that the pattern is complete only once the deltas are joined. In
    // the bearer case, the word before a line break stays, while the same word followed by " x"
    // has its line redacted.
    const Case cases[] = {
        { "paragraphs", { "Hello", " world.\n\n", "Next" }, "Hello world.\n\nNext" },
        { "output lines", { "line 1\n", "line 2\n" }, "line 1\nline 2\n" },
        { "key split in two", { "key sk-abc", "defghijklmnop done" }, "key [redacted credential] done" },
        { "key grows past its threshold", { "sk-abcdefgh", "ijkl" }, "[redacted credential]" },
        { "sensitive word across the seam", { "my pass", "word is x\nok" }, "[redacted sensitive line]\nok" },
        { "bearer needs its space", { "bearer", "\nthen bearer", " x" },
            "bearer\n[redacted sensitive line]" },
        { "token of a web session", { "eyJhbGciOi.eyJzdWIiOi", "J9.signature" }, "[redacted credential]" },
        { "empty delta", { "a", "", "b" }, "ab" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        // Created anew with its text and reused for that text's deltas, since it carries state
        // from one append to the next.
        StreamCursor cursor;
        for (std::string_view delta : c.deltas)
            append_sanitized(text, cursor, diagnostics::sanitize_streamed_text(delta, 262144), TEXT_LIMIT);
        EXPECT_EQ(text, c.expected);
    }
}

// Random streams over the pieces that matter to the sanitiser, checked delta by delta against the
// slow computation, at limits small enough to be cut over and over.
TEST(AppendSanitized, MatchesSanitisingTheWholeTextAfterEveryDelta)
{
    // Holds halves of secrets, characters of two to four bytes, control characters, a byte that is
    // never valid in UTF-8, and marker-like text, so that random joins complete or break a pattern
    // at the seam.
    const std::vector<std::string> pieces
        = { "a", "b", "Z", "9", " ", ".", "-", "_", "\n", "\n\n", "sk-", "ghp_", "eyJ", "abcdefgh",
              "12345678", ".abcdefgh", "password", "Bearer ", "bearer", "auth", "orization", "client_",
              "secret", "cookie", ":", "\u00e9", "\u20ac", "\U0001F600", "\t", "[redacted", "]", "\x1b[31m",
              "\r", "\x01", "\xff", std::string(TRUNCATION_MARKER), "\n\u2026 diagnostic truncated \u2026" };
    // These lie on both sides of the marker's 62 bytes: 40 cannot hold it, 62 just does, and 63
    // and 64 leave one or two bytes for text.
    const size_t limits[] = { 40, 62, 63, 64, 71, 80, 100, 128, 200, 333, 1000, 4096 };
    // The seed is fixed and the numbers are reduced with a plain remainder, so a failing sequence
    // comes back on the next run.
    std::mt19937 random(20240611);
    size_t steps = 0;
    size_t with_cursor = 0;
    for (int sequence = 0; sequence < 1500; ++sequence) {
        size_t limit = limits[random() % std::size(limits)];
        bool raw_deltas = random() % 8 == 0; // deltas that skipped the sanitiser must still come out right
        std::string text;
        StreamCursor cursor;
        for (int step = 0; step < 120; ++step) {
            std::string delta;
            for (size_t count = random() % 7; count > 0; --count)
                delta += pieces[random() % pieces.size()];
            if (!raw_deltas)
                delta = diagnostics::sanitize_streamed_text(delta, 262144);
            // Must be computed before the append, which changes the text it starts from.
            std::string expected = expected_after(text, delta, limit);
            with_cursor += cursor.size == text.size();
            append_sanitized(text, cursor, delta, limit);
            ++steps;
            // Stops at the first mismatch, because the next expected value is derived from this
            // text.
            ASSERT_EQ(text, expected) << "limit " << limit << ", sequence " << sequence << ", step " << step;
        }
    }
    // Most deltas must have taken the quick path for this to test it.
    EXPECT_GT(with_cursor, steps * 3 / 4);
}

} // namespace
} // namespace codex::state
