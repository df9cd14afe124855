/*
 * Converts roles between canvas notes, JSON and the text given to an agent. Names and texts from
 * outside pass through Role::create, which cleans and shortens them, so notes, parsed files and
 * the starters follow the same limits. roles_of gathers the roles linked to a card, and brief
 * joins a list of roles into one prompt. Library holds roles in order; parse and keep look a name
 * up through find before adding it, which keeps out names that differ only in case.
 */
#include "orvilan_canvas_core/roles.hpp"

#include "orvilan_canvas_core/links.hpp"
#include "orvilan_canvas_core/text.hpp"

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace orvilan_canvas_core::roles {

namespace {

namespace json = platform::json;

// Lowercases Latin, Greek and Cyrillic letters by code point range, without a locale; other
// characters come back unchanged.
char32_t lower(char32_t c)
{
    if ((c >= U'A' && c <= U'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7))
        return c + 0x20;
    // Here capitals and small letters alternate. Capitals are even, as 0x100 with 0x101, except in
    // the two ranges below where they are odd, as 0x139 with 0x13a. The excluded code points have
    // no lowercase partner right after them.
    if (c >= 0x100 && c <= 0x17f && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x178) {
        bool odd_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e);
        bool upper = odd_lower ? (c % 2 == 1) : (c % 2 == 0);
        return upper ? c + 1 : c;
    }
    if (c == 0x178)
        return 0xff;
    if ((c >= 0x391 && c <= 0x3a9 && c != 0x3a2) || (c >= 0x410 && c <= 0x42f))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40f)
        return c + 0x50;
    return c;
}

std::u32string lowered(std::string_view s)
{
    std::u32string chars = text::decode(s);
    for (char32_t& c : chars)
        c = lower(c);
    return chars;
}

} // namespace

// Joins words with single spaces and drops control characters, so "  Code   Reviewer " becomes
// "Code Reviewer". The control test comes first: a character that is both control and white space
// vanishes without leaving a gap.
std::optional<std::string> named(std::string_view raw)
{
    std::u32string words;
    bool gap = false;
    for (char32_t c : text::decode(raw)) {
        if (text::is_control(c))
            continue;
        if (text::is_white_space(c)) {
            gap = true;
            continue;
        }
        // The space is written only once another word follows, so none appears at the start or the
        // end.
        if (gap && !words.empty())
            words.push_back(U' ');
        gap = false;
        words.push_back(c);
    }
    // The limit counts code points, and cutting before encoding cannot split a character. The cut
    // may fall just after a space, so trimming comes later.
    if (words.size() > MAX_NAME)
        words.resize(MAX_NAME);
    std::string name = text::encode(text::trimmed(std::u32string_view(words)));
    if (name.empty())
        return std::nullopt;
    return name;
}

// Only an unusable name makes this fail; an empty text is allowed.
std::optional<Role> Role::create(std::string_view name, std::string_view raw)
{
    auto clean_name = named(name);
    if (!clean_name)
        return std::nullopt;
    std::u32string kept = text::decode(text::clean_lines(raw, false));
    if (kept.size() > MAX_TEXT)
        kept.resize(MAX_TEXT);
    return Role { std::move(*clean_name), text::encode(text::trimmed(std::u32string_view(kept))) };
}

std::string Role::note_text() const
{
    return text.empty() ? "Role: " + name : "Role: " + name + "\n" + text;
}

// Accepts the prefix in either case and after leading white space: "ROLE: Tester" followed by a
// line "Run it" gives the name "Tester" and the text "Run it". A prefix with no name after it
// gives none.
std::optional<Role> of_note(std::string_view note)
{
    std::u32string chars = text::decode(note);
    std::u32string_view rest(chars);
    while (!rest.empty() && text::is_white_space(rest.front()))
        rest.remove_prefix(1);
    // For a single line `cut` is npos, and substr then takes everything; the body must test for
    // it, because npos + 1 wraps to 0.
    size_t cut = rest.find(U'\n');
    std::u32string_view first = rest.substr(0, cut);
    std::u32string_view body
        = cut == std::u32string_view::npos ? std::u32string_view() : rest.substr(cut + 1);
    static constexpr std::u32string_view PREFIX = U"role:";
    if (first.size() < PREFIX.size())
        return std::nullopt;
    for (size_t i = 0; i < PREFIX.size(); ++i)
        if (lower(first[i]) != PREFIX[i])
            return std::nullopt;
    return Role::create(text::encode(first.substr(PREFIX.size())), text::encode(body));
}

// Tries the role note form first, so that the prefix does not end up in the name. A note of just
// "Role:" fails there and becomes a role with that name.
std::optional<Role> from_note(std::string_view note)
{
    if (auto role = of_note(note))
        return role;
    std::u32string chars = text::decode(note);
    std::u32string_view whole = text::trimmed(std::u32string_view(chars));
    size_t cut = whole.find(U'\n');
    std::u32string_view first = whole.substr(0, cut);
    std::u32string_view body;
    // A first line that fits is used as the name alone. A longer one is cut to make the name, so
    // the body keeps the whole note and the cut words are not lost.
    if (text::trimmed(first).size() <= MAX_NAME)
        body = cut == std::u32string_view::npos ? std::u32string_view() : whole.substr(cut + 1);
    else
        body = whole;
    return Role::create(text::encode(first), text::encode(body));
}

// Skips links whose node is gone, is not a note, or is a note that does not spell a role.
std::vector<CardRole> roles_of(const Scene& scene, NodeId card)
{
    std::vector<CardRole> found;
    for (const links::Link& link : links::of(scene, card)) {
        const scene::Node* node = scene.get(link.node);
        auto note = node ? node->kind.as<scene::NodeKind::Note>() : nullptr;
        if (!note)
            continue;
        if (auto role = of_note(note->text))
            found.push_back({ link.node, link.connector, std::move(*role) });
    }
    return found;
}

std::vector<std::string> brief_lines(const std::vector<Role>& roles)
{
    std::vector<std::string> lines;
    for (const Role& role : roles)
        lines.push_back(role.text.empty() ? role.name : role.name + "\n" + role.text);
    return lines;
}

std::string brief(const std::vector<Role>& roles)
{
    std::vector<std::string> lines = brief_lines(roles);
    if (lines.empty())
        return "";
    if (lines.size() == 1)
        return "Take this role: " + lines.front();
    std::string out = "Take these roles.";
    for (const std::string& line : lines)
        out += "\n\n" + line;
    return out;
}

Library Library::starter()
{
    static const char* const STARTERS[][2] = {
        { "Planner",
            "You plan and do not write code. Read what you need, then write a short numbered plan: the "
            "steps, the "
            "files each one touches, and how each is checked. Ask before a decision that is mine to make." },
        { "Builder",
            "You carry out the plan you are given, one step at a time. Keep each change small, run its "
            "checks, and "
            "say plainly what you changed, what you ran and what failed." },
        { "Reviewer",
            "You review changes and do not make them. Read the diff and the code around it, look for bugs, "
            "missing "
            "tests and anything the plan did not ask for, and report what you find by how much it matters, "
            "with "
            "file and line." },
        { "Tester",
            "You test and do not fix. Run the tests and the app, try the edges, and report what fails with "
            "the "
            "exact steps and output. Say what you could not check." },
    };
    Library library;
    // The dereference relies on each starter name surviving the cleaning; a blank one added to the
    // table would leave nothing to dereference.
    for (const auto& starter : STARTERS)
        library.roles.push_back(*Role::create(starter[0], starter[1]));
    return library;
}

// A missing or null list gives an empty library, but one entry of the wrong shape rejects the
// whole input.
std::optional<Library> Library::parse(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        return std::nullopt;
    const json::Object* root = parsed->as_object();
    if (!root)
        return std::nullopt;
    Library library;
    const json::Value* list = root->find("roles");
    if (!list || list->is_null())
        return library;
    const json::Array* entries = list->as_array();
    if (!entries)
        return std::nullopt;
    // Entries are all checked before any is kept, so a malformed one past the size limit still
    // fails the parse.
    std::vector<std::pair<std::string, std::string>> read;
    for (const json::Value& entry : *entries) {
        const json::Object* role = entry.as_object();
        const json::Value* name = role ? role->find("name") : nullptr;
        if (!name || !name->as_string())
            return std::nullopt;
        const json::Value* body = role->find("text");
        if (body && !body->as_string())
            return std::nullopt;
        read.emplace_back(*name->as_string(), body ? *body->as_string() : "");
    }
    for (const auto& [name, body] : read) {
        if (library.roles.size() == MAX_ROLES)
            break;
        auto role = Role::create(name, body);
        // The first of several equal names wins, and skipped entries do not count toward the
        // limit.
        if (role && !library.find(role->name))
            library.roles.push_back(std::move(*role));
    }
    return library;
}

std::string Library::to_json() const
{
    json::Array list;
    for (const Role& role : roles)
        list.push_back(json::Object { { "name", role.name }, { "text", role.text } });
    auto written = json::write(json::Object { { "roles", std::move(list) } }, json::Layout::Pretty);
    // If writing fails, the result is still valid JSON that parse reads as an empty library.
    return written ? std::move(*written) : std::string("{\"roles\":[]}");
}

std::optional<size_t> Library::find(std::string_view name) const
{
    std::u32string wanted = lowered(name);
    for (size_t i = 0; i < roles.size(); ++i)
        if (lowered(roles[i].name) == wanted)
            return i;
    return std::nullopt;
}

// Looks for the name before checking the limit, so a full library can still update a role. The
// replacement keeps its place in the list and brings its own spelling of the name.
Library::Kept Library::keep(Role role)
{
    if (auto at = find(role.name)) {
        roles[*at] = std::move(role);
        return Kept::Replaced;
    }
    if (roles.size() >= MAX_ROLES)
        return Kept::Full;
    roles.push_back(std::move(role));
    return Kept::Added;
}

// Roles after the removed one move down by one, so indexes obtained earlier no longer match.
std::optional<Role> Library::remove(size_t index)
{
    if (index >= roles.size())
        return std::nullopt;
    Role removed = std::move(roles[index]);
    roles.erase(roles.begin() + static_cast<std::ptrdiff_t>(index));
    return removed;
}

} // namespace orvilan_canvas_core::roles
