// Prints the digest of every generated brain geometry, for the cross-process determinism test.
#include "brain/tests/standin/geometry_digest.hpp"

#include <cstdio>

int main()
{
    std::printf("%s\n", standin::testing::geometry_digest().c_str());
    return 0;
}
