// The inspector's named actions. The application shell binds their keys; the inspector window answers
// all five, so they are declared here, below both.
#pragma once

#include "gui/input/action.hpp"

#include <string_view>

namespace app {

struct ToggleInspector : gui::Action<ToggleInspector> {
    static constexpr std::string_view NAME = "orvilan_desktop::ToggleInspector";
};
struct ExitInspector : gui::Action<ExitInspector> {
    static constexpr std::string_view NAME = "orvilan_desktop::ExitInspector";
};
struct CopyInspector : gui::Action<CopyInspector> {
    static constexpr std::string_view NAME = "orvilan_desktop::CopyInspector";
};
struct MoveInspector : gui::Action<MoveInspector> {
    static constexpr std::string_view NAME = "orvilan_desktop::MoveInspector";
};
struct ToggleInspectorPin : gui::Action<ToggleInspectorPin> {
    static constexpr std::string_view NAME = "orvilan_desktop::ToggleInspectorPin";
};

} // namespace app
