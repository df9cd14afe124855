// Any bytes as the output of each git command we read, and as a shell line scanned for git commands; the
// commit graph laid out over parent links drawn from the same bytes (children before parents, as git log
// lists them).
#include "git_view/activity.hpp"
#include "git_view/graph.hpp"
#include "git_view/parse.hpp"
#include "platform/fuzz/seeds.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parse = git_view::parse;

namespace {

void lay_out(const uint8_t* data, size_t size)
{
    // The log never holds more commits than this; larger graphs only slow the search down.
    const uint32_t count = std::min<uint32_t>(uint32_t(size / 2), 3000);
    std::vector<git_view::graph::GraphInput> inputs(count);
    for (uint32_t row = 0; row < count; ++row) {
        const uint8_t shape = data[row * 2];
        const uint8_t reach = data[row * 2 + 1];
        auto& input = inputs[row];
        input.index = row;
        input.is_head = row == 0;
        input.on_head_history = shape & 0x80;
        for (uint32_t parent = 0; parent < uint32_t(shape % 4); ++parent)
            input.parents.push_back(row + 1 + (reach >> (parent * 2)) % 8 + parent);
    }
    (void)git_view::graph::layout(inputs).visible(0, count);
}

// Seeds: the real output of each command we run, on the repository of the working folder, written
// behind the selector byte that routes it to its parser.
std::vector<std::string> seeds()
{
    const std::vector<std::pair<uint8_t, std::vector<std::string>>> commands {
        { 0, parse::refs_arguments() },
        { 0, parse::log_arguments({}) },
        { 1, parse::stash_arguments() },
        { 2, { "reflog", "-n", "40" } },
        { 3, parse::rev_parse_arguments() },
        { 4, parse::worktree_arguments() },
        { 5, parse::status_arguments() },
        { 6, parse::show_arguments("HEAD") },
        { 7, parse::diff_tree_arguments("HEAD") },
    };
    std::vector<std::string> made;
    for (const auto& [selector, arguments] : commands) {
        auto output = platform::process::run({ .program = "git", .arguments = arguments });
        if (!output || !output->status.success())
            continue;
        made.push_back(char(selector) + output->standard_output);
    }
    return made;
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
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 12) {
    case 0:
        for (std::string_view line : parse::lines(text)) {
            (void)parse::git_ref(line);
            (void)parse::log_commit(line);
            (void)parse::reflog_entry(line);
        }
        break;
    case 1:
        (void)parse::parse_stashes(text);
        break;
    case 2:
        (void)parse::reflog_tail(text, 20);
        break;
    case 3:
        (void)parse::parse_rev_parse(text, "/repo/sub");
        break;
    case 4:
        (void)parse::parse_worktrees(text);
        break;
    case 5:
        (void)parse::parse_status(text);
        break;
    case 6:
        (void)parse::parse_show(text);
        break;
    case 7:
        (void)parse::parse_name_status(text);
        break;
    case 8:
        (void)parse::parse_decorations(text);
        (void)parse::parse_track(text);
        (void)parse::oids(text);
        break;
    case 9:
        (void)parse::resolve("/repo", text);
        (void)parse::unix_time(text);
        break;
    case 10:
        (void)git_view::activity::git_commands(text);
        break;
    default:
        lay_out(data + 1, size - 1);
    }
    return 0;
}
