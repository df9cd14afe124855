// The reference scene of the frame benchmarks: a 1280×720 window of about 2,000 elements.
#pragma once

#include "gui/test/test_app.hpp"

namespace gui::bench {

/// 300 rows (hover-styled row, 16 px tinted icon, a truncated title, a detail text, a bordered rounded
/// chip), a title bar, a scroll container and two deferred overlays. Texts are made once, as a view's
/// model would hold them.
test::TestWindow open_reference_scene(test::TestApp& app);

} // namespace gui::bench
