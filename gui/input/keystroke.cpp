/*
 * Converts keystrokes between text and a key with modifiers, and works out the text a US keyboard
 * would type. Keystroke::parse strips modifier prefixes one at a time, checks that the remainder
 * is a key name, then derives the typed text if no command-like modifier is held. Checking and
 * typing share the same tables, so a symbol refused as a key name is one that the shifted typing
 * can produce.
 */
#include "gui/input/keystroke.hpp"

#include "platform/quote.hpp"

#include <QList>
#include <QString>

#include <array>
#include <charconv>
#include <cstring>

namespace gui {

namespace {

constexpr std::array NAMED_KEYS = { "escape", "enter", "tab", "backspace", "delete", "insert", "space",
    "left", "right", "up", "down", "home", "end", "pageup", "pagedown" };

// A US keyboard: each symbol typed with shift, after the key that types it.
constexpr std::string_view UNSHIFTED = "`1234567890-=[]\\;',./";
// Paired with UNSHIFTED by position: both strings must keep the same length and order, since an
// index found in one is used in the other.
constexpr std::string_view SHIFTED = "~!@#$%^&*()_+{}|:\"<>?";

bool is_function_key(std::string_view name)
{
    // The zero test refuses "f01". A lone "f" is too short and is left to be treated as an
    // ordinary character key.
    if (name.size() < 2 || name[0] != 'f' || name[1] == '0')
        return false;
    int number = 0;
    auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), number);
    // The whole name must be consumed, so "f1x" fails, as does "f25" by range.
    return error == std::errc() && end == name.data() + name.size() && number >= 1 && number <= 24;
}

bool is_named_key(std::string_view name)
{
    for (const char* key : NAMED_KEYS)
        if (name == key)
            return true;
    return is_function_key(name);
}

/// The single character of `text`, when it holds exactly one.
std::optional<char32_t> single_character(std::string_view text)
{
    // Counts code points rather than bytes: "é" may take two bytes and still be one character, but
    // a letter followed by a separate combining mark is two.
    QList<uint> characters = QString::fromUtf8(text.data(), qsizetype(text.size())).toUcs4();
    if (characters.size() != 1)
        return std::nullopt;
    return char32_t(characters.front());
}

std::string utf8_of(char32_t character)
{
    return QString::fromUcs4(&character, 1).toStdString();
}

/// Why `name` is not a key name, or nothing when it is one.
std::optional<std::string> key_name_problem(std::string_view name)
{
    // Named keys come first because the checks below accept single characters only.
    if (is_named_key(name))
        return std::nullopt;
    auto character = single_character(name);
    if (!character || *character <= 0x20 || *character == 0x7f)
        return "unknown key name " + quoted(name);
    // The range test must precede the cast to char: U+0121 could otherwise be cut down to 0x21,
    // which is "!". For "!" itself the message suggests "shift-1".
    if (*character < 0x80 && us_unshifted_key(char(*character)))
        return "key " + quoted(name) + " is typed with shift: write "
            + quoted("shift-" + std::string(1, *us_unshifted_key(char(*character))));
    if (QChar::isUpper(*character))
        return "key " + quoted(name) + " is upper case: write "
            + quoted("shift-" + utf8_of(QChar::toLower(*character)));
    return std::nullopt;
}

struct ModifierName {
    std::string_view name;
    bool Modifiers::*flag;
};
// Several spellings share one flag, so parsing forgets which was written. Matching is
// case-sensitive.
constexpr ModifierName MODIFIER_NAMES[] = {
    { "ctrl", &Modifiers::control },
    { "control", &Modifiers::control },
    { "cmd", &Modifiers::control },
    { "secondary", &Modifiers::control },
    { "alt", &Modifiers::alt },
    { "shift", &Modifiers::shift },
    { "super", &Modifiers::platform },
    { "platform", &Modifiers::platform },
    { "fn", &Modifiers::function },
};

} // namespace

bool is_key_name(std::string_view name)
{
    return !key_name_problem(name);
}

std::optional<char> us_unshifted_key(char symbol)
{
    size_t at = SHIFTED.find(symbol);
    if (symbol == 0 || at == std::string_view::npos)
        return std::nullopt;
    return UNSHIFTED[at];
}

std::optional<std::string> us_typed_text(std::string_view key, bool shift)
{
    // Must come before the named-key test, which would otherwise report that the space key types
    // nothing.
    if (key == "space")
        return " ";
    if (is_named_key(key))
        return std::nullopt;
    auto character = single_character(key);
    if (!character)
        return std::nullopt;
    if (!shift)
        return std::string(key);
    // Symbols and digits use the table, so "1" gives "!"; letters are not in it and fall through
    // to toUpper, so "a" gives "A".
    if (*character < 0x80) {
        size_t at = UNSHIFTED.find(char(*character));
        if (at != std::string_view::npos)
            return std::string(1, SHIFTED[at]);
    }
    return utf8_of(QChar::toUpper(*character));
}

Result<Keystroke> Keystroke::parse(std::string_view text)
{
    if (text.empty())
        return Error("empty keystroke");
    Keystroke keystroke;
    std::string_view rest = text;
    // A trailing "-" after a separator is the minus key itself ("ctrl--").
    while (true) {
        size_t dash = rest.find('-');
        // For "ctrl--" the first pass takes "ctrl" and leaves "-", whose only dash is last, so the
        // loop ends with the minus key. "ctrl-" stops at once and fails below as an unknown key
        // name.
        if (dash == std::string_view::npos || dash + 1 == rest.size())
            break;
        if (dash == 0)
            return Error("keystroke " + quoted(text) + " has an empty modifier");
        std::string_view name = rest.substr(0, dash);
        const ModifierName* modifier = nullptr;
        for (const ModifierName& candidate : MODIFIER_NAMES)
            if (candidate.name == name)
                modifier = &candidate;
        if (!modifier)
            return Error("unknown modifier " + quoted(name) + " in keystroke " + quoted(text));
        // Repeating a modifier, or mixing its aliases, just sets the same flag again.
        keystroke.modifiers.*(modifier->flag) = true;
        rest = rest.substr(dash + 1);
    }
    if (auto problem = key_name_problem(rest))
        return Error(*problem + " in keystroke " + quoted(text));
    keystroke.key = std::string(rest);
    const Modifiers& held = keystroke.modifiers;
    // Shift and fn do not suppress typed text: "shift-a" gets "A", while "ctrl-a" gets none.
    if (!held.control && !held.alt && !held.platform)
        keystroke.key_char = us_typed_text(keystroke.key, held.shift);
    return keystroke;
}

// The fixed order makes equal keystrokes read alike: "shift-cmd-q" comes back as "ctrl-shift-q".
std::string Keystroke::unparse() const
{
    std::string text;
    if (modifiers.control)
        text += "ctrl-";
    if (modifiers.alt)
        text += "alt-";
    if (modifiers.shift)
        text += "shift-";
    if (modifiers.platform)
        text += "super-";
    if (modifiers.function)
        text += "fn-";
    return text + key;
}

bool Keystroke::is_typing() const
{
    return key_char && !modifiers.control && !modifiers.alt && !modifiers.platform;
}

} // namespace gui
