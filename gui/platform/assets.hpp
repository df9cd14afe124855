// Where icons and images come from: Qt resources under ":/assets/" by default.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

class AssetSource {
public:
    virtual ~AssetSource() = default;
    /// The bytes of `path` (relative, "icons/close.svg"); they stay valid as long as the source.
    virtual std::optional<std::span<const std::byte>> load(std::string_view path) = 0;
    /// Every path that starts with `prefix`, sorted.
    virtual std::vector<std::string> list(std::string_view prefix) = 0;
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
