// Qt key and input-method events as ours. With Ctrl held Qt's text is a control character, so names come
// from key codes through one table; dead keys and compose arrive as input-method events.
#include "gui/platform/qt_window.hpp"

#include <QInputMethodEvent>
#include <QKeyEvent>

namespace gui::detail {

namespace {

struct NamedKey {
    int qt_key;
    const char* name;
};
constexpr NamedKey NAMED_KEYS[] = {
    { Qt::Key_Escape, "escape" },
    { Qt::Key_Return, "enter" },
    { Qt::Key_Enter, "enter" },
    { Qt::Key_Tab, "tab" },
    { Qt::Key_Backtab, "tab" },
    { Qt::Key_Backspace, "backspace" },
    { Qt::Key_Delete, "delete" },
    { Qt::Key_Insert, "insert" },
    { Qt::Key_Space, "space" },
    { Qt::Key_Left, "left" },
    { Qt::Key_Right, "right" },
    { Qt::Key_Up, "up" },
    { Qt::Key_Down, "down" },
    { Qt::Key_Home, "home" },
    { Qt::Key_End, "end" },
    { Qt::Key_PageUp, "pageup" },
    { Qt::Key_PageDown, "pagedown" },
};

/// The modifier a modifier key holds, or none for other keys.
std::optional<bool Modifiers::*> modifier_of_key(int key)
{
    switch (key) {
    case Qt::Key_Shift:
        return &Modifiers::shift;
    case Qt::Key_Control:
        return &Modifiers::control;
    case Qt::Key_Alt:
        return &Modifiers::alt;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return &Modifiers::platform;
    default:
        return std::nullopt;
    }
}

bool is_modifier_key(int key)
{
    return modifier_of_key(key) || key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_Hyper_L
        || key == Qt::Key_Hyper_R || key == Qt::Key_NumLock;
}

std::optional<std::string> key_name(int key, bool shift)
{
    for (const NamedKey& named : NAMED_KEYS)
        if (named.qt_key == key)
            return named.name;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return "f" + std::to_string(key - Qt::Key_F1 + 1);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return std::string(1, char('a' + (key - Qt::Key_A)));
    if (key > 0x20 && key < 0x7f) {
        // Qt names the symbol typed; a binding names the key that types it without shift.
        auto unshifted = shift ? us_unshifted_key(char(key)) : std::nullopt;
        return std::string(1, unshifted.value_or(char(key)));
    }
    if (key >= 0xa0 && key < 0x110000) {
        char32_t lower = QChar::toLower(char32_t(key));
        return QString::fromUcs4(&lower, 1).toStdString();
    }
    return std::nullopt; // media keys and the like have no name: ignored
}

bool is_printable(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            return false;
    return true;
}

} // namespace

std::optional<PlatformInput> key_event_from_qt(const QKeyEvent& event)
{
    Modifiers modifiers = modifiers_from_qt(int(event.modifiers()));
    bool press = event.type() == QEvent::KeyPress;
    int key = event.key();
    if (is_modifier_key(key)) {
        // X11 reports the state before the key; ours is the state after it.
        if (auto flag = modifier_of_key(key))
            modifiers.*(*flag) = press;
        return ModifiersChangedEvent { modifiers };
    }
    if (key == Qt::Key_Backtab)
        modifiers.shift = true;
    auto name = key_name(key, modifiers.shift);
    if (!name)
        return std::nullopt;
    Keystroke keystroke { modifiers, std::move(*name), std::nullopt };
    if (!modifiers.control && !modifiers.alt && !modifiers.platform) {
        if (keystroke.key == "space")
            keystroke.key_char = " ";
        else if (is_printable(event.text()))
            keystroke.key_char = event.text().toStdString();
    }
    if (press)
        return KeyDownEvent { std::move(keystroke), event.isAutoRepeat() };
    return KeyUpEvent { std::move(keystroke) };
}

InputMethodEvent input_method_event_from_qt(const QInputMethodEvent& event)
{
    InputMethodEvent result;
    result.commit = event.commitString().toStdString();
    result.preedit = event.preeditString().toStdString();
    result.replacement_start = event.replacementStart();
    result.replacement_length = size_t(std::max(0, event.replacementLength()));
    for (const QInputMethodEvent::Attribute& attribute : event.attributes())
        if (attribute.type == QInputMethodEvent::Cursor)
            result.preedit_cursor = size_t(std::max(0, attribute.start));
    return result;
}

} // namespace gui::detail
