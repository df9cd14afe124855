// Where icons and images come from: Qt resources under ":/assets/" by default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

/// A source answers the same for a path for as long as it lives: what it once lacks stays lacking.
class AssetSource {
public:
    AssetSource();
    virtual ~AssetSource() = default;
    /// Tells this source from every other made in the process, even one made at the same address.
    uint64_t serial() const { return m_serial; }
    /// The bytes of `path` (relative, "icons/close.svg"); they stay valid as long as the source.
    virtual std::optional<std::span<const std::byte>> load(std::string_view path) = 0;
    /// Every path that starts with `prefix`, sorted.
    virtual std::vector<std::string> list(std::string_view prefix) = 0;

private:
    uint64_t m_serial;
};

/// Reads the Qt resource tree under `root` (":/assets/").
class QtResourceAssetSource final : public AssetSource {
public:
    explicit QtResourceAssetSource(std::string root = ":/assets/");
    ~QtResourceAssetSource() override;
    std::optional<std::span<const std::byte>> load(std::string_view path) override;
    std::vector<std::string> list(std::string_view prefix) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace gui
