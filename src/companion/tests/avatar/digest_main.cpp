// Prints the avatar digest, for the cross-process determinism test.
#include "companion/tests/avatar/digest.hpp"

#include <cstdio>

int main()
{
    std::printf("%s\n", avatar::testing::avatar_digest().c_str());
    return 0;
}
