// The emoji catalogue of these tests reads the program's bundled assets, as the chat view has it do.
#include "chat/emoji/catalog.hpp"
#include "ui/activity.hpp"

namespace {

const bool BUNDLED = [] {
    emoji::set_catalog_assets([](std::string_view path) -> std::optional<std::string_view> {
        ui::activity::ActivityAssets assets;
        auto bytes = assets.load(path);
        if (!bytes)
            return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    });
    return true;
}();

} // namespace
