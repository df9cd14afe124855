// The phases of a plan document: numbered stages written as headings ("## Phase 2: Ship the parser"), bold
// lines ("**Stage 1:** Schema") or a numbered list under a heading such as "## Roadmap". Pure; never fails:
// text that follows none of the rules yields no phases.
#pragma once

#include "agents/live_diff/transcript_base.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace plan_view::phases {

using live_diff::transcript::SharedText;

struct Phase {
    /// As written in a heading or bold line; a list item's number without leading zeros.
    SharedText number;
    /// The kind's word and the number: "Phase 2".
    SharedText label;
    /// Cleaned, at most 160 characters plus "…"; the label when the cleaned title is empty.
    SharedText title;
    /// The section's text, trimmed, at most 6000 characters plus "…".
    SharedText body;
    /// 1-based line of the heading, bold line or list item.
    uint32_t line = 0;
    /// Branch names written as inline code, in order of discovery, each once.
    std::vector<SharedText> branch_hints;
    /// Pull request numbers named in the phase, each once.
    std::vector<uint32_t> pulls;
    bool operator==(const Phase&) const = default;
};

struct PhaseDoc {
    /// 2 to 64 phases, or none.
    std::vector<Phase> phases;
    /// The display word of the phases' kind ("Phase", "Milestone", …); empty without phases.
    std::string_view word;
    bool operator==(const PhaseDoc&) const = default;
};

PhaseDoc parse(std::string_view text);

/// A heading or bold line that names a phase: its number token as written, its kind (0 phase … 7 step) and
/// its title.
std::optional<std::tuple<std::string, uint8_t, std::string>> phase_heading(std::string_view text);
/// Without backticks and asterisks, its words joined by single spaces.
std::string plain(std::string_view text);
/// Trimmed, and cut to `max_chars` characters followed by "…" when longer.
std::string clip(std::string_view text, size_t max_chars);
/// Without leading white space and one leading ":", "—", "–", "-", "." or ")".
std::string_view after_separator(std::string_view text);
/// Appends the branch names written as inline code ("feat/login") that the list does not hold yet.
void branch_hints(std::string_view text, std::vector<SharedText>& list);
/// Appends the numbers (1 to 7 digits, not 0) that follow `needle`; after "#" only where no letter, digit or
/// "&" stands before it.
void numbers_after(std::string_view text, std::string_view needle, std::vector<uint32_t>& list);

/// The display word of a kind, 0 to 7.
std::string_view kind_word(uint8_t kind);

} // namespace plan_view::phases
