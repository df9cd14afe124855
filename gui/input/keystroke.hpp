// Keystrokes: a key name with its modifiers and the text it types, written and parsed as "ctrl-shift-e".
#pragma once

#include "gui/input/modifiers.hpp"
#include "platform/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace gui {

/// Key names are lower case: "escape", "enter", "tab", "backspace", "delete", "insert", "space", "left",
/// "right", "up", "down", "home", "end", "pageup", "pagedown", "f1"–"f24"; any other key is the character
/// it types without shift ("a", "1", ",", "é").
struct Keystroke {
    Modifiers modifiers;
    std::string key;
    /// The text the key types ("A" with shift); absent with control, alt or the platform key held.
    std::optional<std::string> key_char;

    /// "cmd-" and "secondary-" read as control, so "cmd-q" and "ctrl-q" are one keystroke. The typed text
    /// is a US keyboard's. An unknown key or modifier is an error naming it.
    static Result<Keystroke> parse(std::string_view text);
    /// The canonical text: modifiers in the order ctrl, alt, shift, super, fn, then the key.
    std::string unparse() const;
    bool operator==(const Keystroke&) const = default;

    /// Types a character: it has a typed text and none of control, alt and the platform key.
    bool is_typing() const;
    /// Same key and modifiers: what a key binding compares.
    bool same_key(const Keystroke& other) const { return modifiers == other.modifiers && key == other.key; }
};

/// "escape", "f12", or one character that is its own unshifted key.
bool is_key_name(std::string_view name);
/// The text a US keyboard types for `key` with or without shift; none for keys that type nothing.
std::optional<std::string> us_typed_text(std::string_view key, bool shift);
/// The key a US keyboard types `symbol` with while shift is held ('!' → '1'), if it is such a symbol.
std::optional<char> us_unshifted_key(char symbol);

struct KeyDownEvent {
    Keystroke keystroke;
    bool is_held = false; // a repeat while the key stays down
    bool prefer_character_input = false; // never set on Linux
};
struct KeyUpEvent {
    Keystroke keystroke;
};
/// What keystroke interceptors see: every key press of the application, before its window dispatches it.
struct KeystrokeEvent {
    Keystroke keystroke;
};
/// A modifier key went down or up; `modifiers` are those held now.
struct ModifiersChangedEvent {
    Modifiers modifiers;
};

/// Composition from an input method, in the UTF-16 units input methods count in. `commit` replaces the
/// text being composed (or, when a replacement is given, that range relative to the caret); `preedit` is
/// the new composition, empty when it ends.
struct InputMethodEvent {
    std::string commit;
    std::string preedit;
    std::optional<size_t> preedit_cursor;
    long replacement_start = 0;
    size_t replacement_length = 0;
};

} // namespace gui
