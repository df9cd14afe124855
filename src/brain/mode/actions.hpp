// The Brain stage's named actions. The application binds their keys and the stage's part answers them on
// the main window's root, so they are declared here, below both.
#pragma once

#include "gui/input/action.hpp"

#include <string_view>

#define ORVILAN_STAGE_ACTION(Name)                                                                           \
    struct Name : gui::Action<Name> {                                                                        \
        static constexpr std::string_view NAME = "orvilan_desktop::" #Name;                                  \
    }

namespace app {

ORVILAN_STAGE_ACTION(Visual);
ORVILAN_STAGE_ACTION(Auditory);
ORVILAN_STAGE_ACTION(Language);
ORVILAN_STAGE_ACTION(Attention);
ORVILAN_STAGE_ACTION(Global);
ORVILAN_STAGE_ACTION(Retrigger);
ORVILAN_STAGE_ACTION(TogglePause);
ORVILAN_STAGE_ACTION(ClearActivity);
ORVILAN_STAGE_ACTION(ResetCamera);
ORVILAN_STAGE_ACTION(CycleStageModel);
ORVILAN_STAGE_ACTION(CycleStageModelBack);
ORVILAN_STAGE_ACTION(ResetSimulation);

} // namespace app

#undef ORVILAN_STAGE_ACTION
