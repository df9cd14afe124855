// The modifier keys held with a key or pointer event.
#pragma once

namespace gui {

/// Qt's Control is `control`, Meta (Super) is `platform`; the application's Command is `control` on Linux.
struct Modifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false;
    bool function = false;
    bool operator==(const Modifiers&) const = default;
    /// Where the application says Command.
    bool secondary() const { return control; }
    bool modified() const { return control || alt || shift || platform || function; }
};

} // namespace gui
