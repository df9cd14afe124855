// Any bytes as what the plan views read from other programs: a plan document, a Codex rollout line, the
// session files of Claude Code and its desktop app, gh's JSON and the output of each git command the
// phase evidence runs. The first byte picks the reader; the rest is its input.
#include "agents/plan_view/codex.hpp"
#include "agents/plan_view/sessions_readers.hpp"
#include "plan_view/phase_evidence_batch.hpp"
#include "plan_view/phase_evidence_gh.hpp"
#include "plan_view/phase_evidence_git.hpp"
#include "plan_view/phases.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace evidence = plan_view::phase_evidence;
namespace sessions = plan_view::sessions;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t pick = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (pick % 8) {
    case 0: {
        auto doc = plan_view::phases::parse(text);
        (void)plan_view::phases::phase_heading(text);
        (void)plan_view::phases::clip(text, pick);
        (void)doc;
        break;
    }
    case 1: {
        std::vector<plan_view::codex::CodexRecord> records;
        plan_view::codex::parse_raw_line(text, pick, records);
        (void)plan_view::codex::arc_note(text, pick);
        (void)plan_view::codex::rollout_id(text);
        break;
    }
    case 2:
        (void)sessions::parse_meta_line(text);
        (void)sessions::parse_session_index(text);
        (void)sessions::tail_labels(text, pick & 0x80);
        break;
    case 3:
        (void)sessions::parse_desktop_session(text);
        (void)sessions::parse_worktrees(text);
        break;
    case 4:
        (void)evidence::parse_gh_pulls(text);
        (void)evidence::parse_gh_view(text);
        break;
    case 5: {
        (void)evidence::parse_merges(text);
        (void)evidence::parse_branches(text);
        (void)evidence::parse_commits(text);
        evidence::CodeChange change;
        evidence::parse_numstat(text, change);
        (void)evidence::github_url(text);
        break;
    }
    case 6:
        (void)evidence::parse_logged_commits(text, pick & 0x80);
        break;
    default: {
        // The tips asked for are the first lines that are not merge-base lines.
        std::vector<std::string> tips;
        for (size_t at = 0; at < text.size() && tips.size() < 4;) {
            size_t end = text.find('\n', at);
            std::string_view line = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
            if (!line.starts_with('^'))
                tips.emplace_back(line);
            at = end == std::string_view::npos ? text.size() : end + 1;
        }
        (void)evidence::parse_merge_bases(text, tips);
        (void)evidence::parse_signed(text);
        (void)evidence::parse_unsigned(text);
        break;
    }
    }
    return 0;
}
