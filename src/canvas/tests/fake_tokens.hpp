// A token store in memory, which can be made to fail like a locked keyring.
#pragma once

#include "canvas/access.hpp"

#include <utility>

namespace canvas::access::testing {

class FakeTokens final : public TokenStore {
public:
    std::optional<std::string> kept;
    bool broken = false;
    int writes = 0;
    /// A locked keyring reads as if it held nothing: `kept` is not read while Waiting.
    Kept state = Kept::Known;
    std::function<void()> changed;
    /// A write that fails after it answered, as the keyring's worker tells it.
    std::optional<Error> late;

    std::optional<Error> failed() override { return std::exchange(late, std::nullopt); }
    Kept keeping() const override { return state; }
    void on_change(std::function<void()> wake) override { changed = std::move(wake); }
    void settle(Kept now)
    {
        state = now;
        if (changed)
            changed();
    }

    Result<std::optional<std::string>> read() override
    {
        if (broken)
            return Error("the keyring is locked");
        if (state == Kept::Waiting)
            return std::optional<std::string>();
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
