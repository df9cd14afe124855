// Counting where two frames differ, for tests that hold a repaint against a frame drawn whole.
#pragma once

#include <QImage>

#include <functional>

namespace gui::test {

/// Pixels that differ between two images of one size and format, leaving out those `skip` names; -1 for
/// images of another size or format. Rows are compared whole first: most are equal, and only a row that
/// differs is read pixel by pixel.
int pixels_unlike(const QImage& shown, const QImage& fresh, const std::function<bool(int, int)>& skip = {});

} // namespace gui::test
