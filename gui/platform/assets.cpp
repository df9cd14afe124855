/*
 * Serves files of the Qt resource tree as byte spans that stay valid as long as the source. Each
 * file is read on its first load and kept in a map under a mutex, so later loads of the path
 * return the same bytes. Listing walks the tree afresh and touches only the root, which is fixed
 * at construction, so it takes no lock.
 */
#include "gui/platform/assets.hpp"

#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace gui {

AssetSource::AssetSource()
{
    // Counting up before use gives the first source 1; the atomic keeps serials distinct when
    // threads create sources together.
    static std::atomic<uint64_t> made { 0 };
    m_serial = ++made;
}

struct QtResourceAssetSource::Impl {
    std::string root;
    std::mutex mutex;
    std::unordered_map<std::string, QByteArray> loaded; // kept: callers hold spans into them
};

QtResourceAssetSource::QtResourceAssetSource(std::string root)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->root = std::move(root);
}

QtResourceAssetSource::~QtResourceAssetSource() = default;

std::optional<std::span<const std::byte>> QtResourceAssetSource::load(std::string_view path)
{
    std::lock_guard lock(m_impl->mutex);
    std::string key(path);
    auto found = m_impl->loaded.find(key);
    if (found == m_impl->loaded.end()) {
        QFile file(QString::fromStdString(m_impl->root + key));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // Growth of the map never moves its elements, so spans handed out earlier survive new
        // entries.
        found = m_impl->loaded.emplace(key, file.readAll()).first;
    }
    const QByteArray& bytes = found->second;
    return std::span<const std::byte>(
        reinterpret_cast<const std::byte*>(bytes.constData()), size_t(bytes.size()));
}

std::vector<std::string> QtResourceAssetSource::list(std::string_view prefix)
{
    std::vector<std::string> paths;
    QDirIterator it(QString::fromStdString(m_impl->root), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Cutting off the root turns ":/assets/icons/close.svg" into "icons/close.svg", the form
        // `load` takes.
        std::string path = it.next().toStdString().substr(m_impl->root.size());
        if (path.starts_with(prefix))
            paths.push_back(std::move(path));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace gui
