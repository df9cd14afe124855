#include "main.hpp"

#include "gui/demo/demo.hpp"

#include <cstdio>

namespace orvilan_desktop {

/// Until the main window exists, running without arguments shows the element layer's demonstration.
int show_demo_window(int argc, char** argv)
{
    return gui::demo::run_demo(argc, argv);
}

int main(int argc, char** argv)
{
    if (argc <= 1)
        return show_demo_window(argc, argv);
    std::fputs("orvilan-desktop: the main window is not available yet\n", stderr);
    return 4;
}

} // namespace orvilan_desktop
