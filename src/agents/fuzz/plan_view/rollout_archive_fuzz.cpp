// Any bytes as a zstd-compressed Codex rollout: the archive reader and the first-line reader of the session
// index. The first byte picks the form: even, the rest is the archive as found; odd, the rest is rollout
// text that is compressed here first (in one or two frames), so that mutations reach the lines inside.
// Whatever decodes must give the records of its lines read one by one, at their offsets.
#include "agents/plan_view/codex_files.hpp"
#include "agents/plan_view/sessions_readers.hpp"

#include "platform/fuzz/scratch.hpp"
#include "platform/fuzz/seeds.hpp"

#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace codex = plan_view::codex;

namespace {

// Decoded text past this is not compared: a few bytes of input can stand for gigabytes.
constexpr size_t DECODED_LIMIT = 1 << 20;
// First lines up to this long are compared whole; the session index reads far more than this.
constexpr size_t SHORT_LINE = 4096;

std::string compressed(std::string_view text, int level)
{
    std::string frame(ZSTD_compressBound(text.size()), '\0');
    const size_t size = ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), level);
    if (ZSTD_isError(size))
        std::abort();
    frame.resize(size);
    return frame;
}

struct Decoded {
    std::string text;
    bool valid = false;
};

// The whole input decoded in one pass, frame after frame: what the reader must agree with.
Decoded decode_all(std::string_view archive)
{
    struct Free {
        void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
    };
    const std::unique_ptr<ZSTD_DCtx, Free> context(ZSTD_createDCtx());
    Decoded decoded;
    ZSTD_inBuffer in { archive.data(), archive.size(), 0 };
    std::string buffer(ZSTD_DStreamOutSize(), '\0');
    size_t left = 0;
    while (in.pos < in.size || left > 0) {
        ZSTD_outBuffer out { buffer.data(), buffer.size(), 0 };
        const size_t before = in.pos;
        left = ZSTD_decompressStream(context.get(), &out, &in);
        if (ZSTD_isError(left))
            return decoded;
        decoded.text.append(buffer.data(), out.pos);
        if (decoded.text.size() > DECODED_LIMIT)
            return decoded;
        if (out.pos == 0 && in.pos == before)
            break;
    }
    decoded.valid = left == 0;
    return decoded;
}

std::vector<codex::CodexRecord> records_line_by_line(std::string_view text)
{
    std::vector<codex::CodexRecord> records;
    uint64_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        codex::parse_raw_line(line, start, records);
        start = end;
    }
    return records;
}

std::vector<std::string> seeds()
{
    const std::string rollout
        = R"({"timestamp":"2026-01-14T10:00:00.000Z","type":"session_meta","payload":{"id":"0b7c","cwd":"/repo","git":{"branch":"main"}}})"
          "\n"
          R"({"timestamp":"2026-01-14T10:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"Fix the build"}})"
          "\r\n"
          R"({"timestamp":"2026-01-14T10:00:02.000Z","type":"response_item","payload":{"type":"function_call","name":"shell","call_id":"c1","arguments":"{\"command\":[\"ls\"]}"}})"
          "\n"
          R"({"timestamp":"2026-01-14T10:00:03.000Z","type":"response_item","payload":{"type":"function_call","name":"update_plan","call_id":"c2","arguments":"{\"plan\":[{\"step\":\"Read\",\"status\":\"completed\"},{\"step\":\"Fix\",\"status\":\"in_progress\"}]}"}})"
          "\n"
          R"({"timestamp":"2026-01-14T10:00:04.000Z","type":"event_msg","payload":{"type":"task_complete"}})";
    const std::string half = rollout.substr(0, rollout.size() / 2);
    // A skippable frame (magic 0x184D2A50, 4 bytes of length) that readers pass over.
    const std::string skippable("\x50\x2a\x4d\x18\x03\x00\x00\x00"
                                "abc",
        11);
    return {
        std::string(1, '\0') + compressed(rollout, 3),
        std::string(1, '\0') + compressed(half, 1) + skippable + compressed(rollout.substr(half.size()), 1),
        std::string(1, '\0') + compressed(rollout, 3).substr(0, 40), // cut inside a frame
        std::string(1, '\1') + rollout,
        std::string(1, '\3') + rollout + "\n" + rollout,
    };
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return platform::fuzz::seed_mode(seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t form = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string archive;
    if (form & 1) {
        // Two frames when the form asks for them, cut where the form's upper bits point.
        const size_t cut = (form & 2) ? rest.size() * (form >> 2) / 64 : rest.size();
        archive = compressed(rest.substr(0, cut), 1 + (form >> 6));
        if (cut < rest.size())
            archive += compressed(rest.substr(cut), 1);
    } else {
        archive = std::string(rest);
    }
    const Decoded expected = decode_all(archive);
    if (expected.text.size() > DECODED_LIMIT)
        return 0;

    static const std::filesystem::path path
        = platform::fuzz::scratch() / "rollout-2026-01-14T10-00-00-x.jsonl.zst";
    platform::fuzz::put(path, archive);

    Result<std::vector<codex::CodexRecord>> records = codex::read_archive(path);
    if (bool(records) != expected.valid)
        std::abort();
    if (records && *records != records_line_by_line(expected.text))
        std::abort();

    // The session index reads the first line only, within its limit.
    std::optional<std::string> first = plan_view::sessions::rollout_first_line(path);
    const std::string line = expected.text.substr(0, expected.text.find('\n'));
    if (expected.valid && line.size() <= SHORT_LINE
        && first != (line.empty() ? std::nullopt : std::optional<std::string>(line)))
        std::abort();
    return 0;
}
