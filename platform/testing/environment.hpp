// Environment variables changed for the life of a test object and put back afterwards.
#pragma once

#include "platform/process.hpp"

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

/// Sets (or, with none, unsets) environment variables for the life of the object. Both changes hold
/// the launch lock: a worker that a test left running may be copying the environment for a child.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values)
    {
        const auto launching = platform::process::launch_lock();
        for (const auto& [name, value] : values) {
            const char* current = std::getenv(name);
            m_saved.emplace_back(name, current ? std::optional<std::string>(current) : std::nullopt);
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        const auto launching = platform::process::launch_lock();
        for (auto saved = m_saved.rbegin(); saved != m_saved.rend(); ++saved) {
            if (saved->second)
                ::setenv(saved->first.c_str(), saved->second->c_str(), 1);
            else
                ::unsetenv(saved->first.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace platform::testing
