#include "main.hpp"

#include <cstdio>

namespace orvilan_desktop {

int main(int, char**)
{
    std::fputs("orvilan-desktop: the main window is not available yet\n", stderr);
    return 4;
}

} // namespace orvilan_desktop
