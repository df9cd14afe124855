// The pictures' entry: draws every picture into ORVILAN_PICTURES_DIR, or compares two such folders.
//   orvilan_pictures [gtest options]        with ORVILAN_PICTURES_DIR set
//   orvilan_pictures --compare BEFORE AFTER
#include "pictures.hpp"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace pictures {

namespace {

// Empty when the variable is unset or set to nothing; `save` turns that into a test failure.
std::filesystem::path folder()
{
    const char* dir = std::getenv("ORVILAN_PICTURES_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// Reads only the folder itself, not those below it, so the marked copies in `differences/` are not
// taken for pictures. The set keeps the names sorted, which gives the comparison a steady order. A
// missing folder makes the iterator throw.
std::set<std::string> names_in(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".png")
            names.insert(entry.path().filename().string());
    return names;
}

// Every picture of either folder: how many pixels differ and the box they lie in, and a copy of the after
// picture, dimmed, with those pixels in red, in AFTER/differences/. A picture missing from one side, or
// of another size, counts as differing whole.
int compare(const std::filesystem::path& before, const std::filesystem::path& after)
{
    std::set<std::string> names = names_in(before);
    // A name found in both folders stays in the set once, so each picture is compared and counted
    // once.
    names.merge(names_in(after));
    size_t same = 0, differing = 0;
    for (const std::string& name : names) {
        QImage a(QString::fromStdString((before / name).string()));
        QImage b(QString::fromStdString((after / name).string()));
        if (a.isNull() || b.isNull()) {
            std::printf("%s: only %s\n", name.c_str(), a.isNull() ? "after" : "before");
            ++differing;
            continue;
        }
        if (a.size() != b.size()) {
            std::printf("%s: %dx%d before, %dx%d after\n", name.c_str(), a.width(), a.height(), b.width(),
                b.height());
            ++differing;
            continue;
        }
        // Both get the same 32-bit format, so that the rows can be read as `QRgb` and compared
        // pixel by pixel, however the files were stored.
        a = a.convertToFormat(QImage::Format_ARGB32);
        b = b.convertToFormat(QImage::Format_ARGB32);
        QImage marked = b.copy();
        size_t pixels = 0;
        // The box starts inside out, so the first differing pixel sets all four sides. Pixels at
        // (10, 5) and (12, 9) give x 10-12 and y 5-9, both ends included.
        int left = a.width(), top = a.height(), right = -1, bottom = -1;
        for (int y = 0; y < a.height(); ++y) {
            const auto* row_a = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* row_b = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            auto* row_marked = reinterpret_cast<QRgb*>(marked.scanLine(y));
            for (int x = 0; x < a.width(); ++x) {
                if (row_a[x] == row_b[x]) {
                    // A third of each channel is at most 85, so an unchanged pixel can't be
                    // mistaken for the full red of a changed one.
                    row_marked[x] = qRgb(qRed(row_b[x]) / 3, qGreen(row_b[x]) / 3, qBlue(row_b[x]) / 3);
                    continue;
                }
                row_marked[x] = qRgb(255, 0, 0);
                ++pixels;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        // Leaves before the folder is created, so a run without changed pixels adds nothing to the
        // after folder.
        if (pixels == 0) {
            ++same;
            continue;
        }
        ++differing;
        std::filesystem::create_directories(after / "differences");
        marked.save(QString::fromStdString((after / "differences" / name).string()), "PNG");
        std::printf("%s: %zu pixels differ, within x %d-%d, y %d-%d\n", name.c_str(), pixels, left, right,
            top, bottom);
    }
    std::printf("%zu pictures: %zu identical, %zu differ\n", names.size(), same, differing);
    // Succeeds only if at least one picture was compared and none differ. Two folders without
    // pictures give 1, so an empty run does not pass for an unchanged one.
    return differing == 0 && !names.empty() ? 0 : 1;
}

} // namespace

// A failed `ASSERT` returns from this function only; the calling test is marked as failed but goes
// on to its next picture.
void save(gui::test::TestWindow& window, std::string_view name)
{
    const std::filesystem::path dir = folder();
    ASSERT_FALSE(dir.empty()) << "ORVILAN_PICTURES_DIR names the folder the pictures go to";
    // The fixed scale of 1 keeps the picture's size from following a display's scale, which
    // `compare` would count as a difference.
    QImage image = window.render_image(1);
    image.setDevicePixelRatio(1);
    const std::filesystem::path path = dir / (std::string(name) + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
}

} // namespace pictures

int main(int argc, char** argv)
{
    // Handled before Qt and the test library start, as comparing images needs no application
    // object. It takes exactly two folders; with another count the arguments go on to the tests.
    if (argc == 4 && std::string(argv[1]) == "--compare")
        return pictures::compare(argv[2], argv[3]);
    // Has to come before the application object, which picks its platform when constructed. The
    // last argument replaces a value already in the environment, so no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Lives until the tests have run. It and the test library each take their own options out of
    // `argv`.
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
