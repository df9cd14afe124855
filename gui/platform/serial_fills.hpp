// Qt's raster fills on the UI thread run on the UI thread alone.
#pragma once

namespace gui::detail {

/// Links the answer below into the program and looks up Qt's own for every other thread; called once at
/// start.
void keep_fills_on_ui_thread();

} // namespace gui::detail
