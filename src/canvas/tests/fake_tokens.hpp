// A token store in memory, which can be made to fail like a locked keyring.
#pragma once

#include "canvas/access.hpp"

namespace canvas::access::testing {

class FakeTokens final : public TokenStore {
public:
    std::optional<std::string> kept;
    bool broken = false;
    int writes = 0;

    Result<std::optional<std::string>> read() override
    {
        if (broken)
            return Error("the keyring is locked");
        return kept;
    }
    Result<void> write(std::string_view token) override
    {
        if (broken)
            return Error("the keyring is locked");
        kept = std::string(token);
        ++writes;
        return {};
    }
};

} // namespace canvas::access::testing
