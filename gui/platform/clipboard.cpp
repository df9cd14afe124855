/*
 * Translates between our clipboard items and Qt's MIME data. Writing folds all entries of an item
 * into one MIME object, so a single copy can offer text, an image and files at once. Reading goes
 * the other way and yields at most one entry per kind, in the order text, image, paths. Strings
 * cross as UTF-8 in both directions.
 */
#include "gui/platform/clipboard.hpp"

#include "gui/core/app.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace gui {

namespace {

constexpr const char* PNG_MIME = "image/png";

QByteArray bytes_of(const std::string& text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::vector<uint8_t> png_of(const QMimeData& data)
{
    // PNG data already on offer is taken byte for byte; only without it is the image decoded and
    // encoded again.
    QByteArray bytes = data.data(PNG_MIME);
    if (bytes.isEmpty() && data.hasImage()) {
        // Another program offered an image in some other format: hand it on as PNG.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The buffer writes straight into `bytes`. An image that cannot be encoded leaves it
        // empty, which the reader takes as no image.
        qvariant_cast<QImage>(data.imageData()).save(&buffer, "PNG");
    }
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Web links among the URLs are skipped, so a list with only such links gives no paths.
std::vector<std::filesystem::path> local_paths(const QMimeData& data)
{
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile())
            paths.emplace_back(url.toLocalFile().toStdString());
    return paths;
}

} // namespace

ClipboardItem ClipboardItem::text(std::string text, std::optional<std::string> metadata_json)
{
    ClipboardEntry entry;
    entry.text = std::move(text);
    entry.metadata_json = std::move(metadata_json);
    return { { std::move(entry) } };
}

ClipboardItem ClipboardItem::png(std::vector<uint8_t> bytes)
{
    ClipboardEntry entry;
    entry.kind = ClipboardEntry::Kind::Image;
    entry.png = std::move(bytes);
    return { { std::move(entry) } };
}

ClipboardItem ClipboardItem::paths(std::vector<std::filesystem::path> paths)
{
    ClipboardEntry entry;
    entry.kind = ClipboardEntry::Kind::Paths;
    entry.paths = std::move(paths);
    return { { std::move(entry) } };
}

// The pointer leads into `entries` and holds only until that vector changes or the item goes away.
const ClipboardEntry* ClipboardItem::find(ClipboardEntry::Kind kind) const
{
    for (const ClipboardEntry& entry : entries)
        if (entry.kind == kind)
            return &entry;
    return nullptr;
}

void App::write_to_clipboard(const ClipboardItem& item)
{
    // MIME data holds one value per format: of two text entries, the later one's text replaces the
    // earlier one's.
    auto* data = new QMimeData();
    for (const ClipboardEntry& entry : item.entries) {
        switch (entry.kind) {
        case ClipboardEntry::Kind::Text:
            data->setText(QString::fromStdString(entry.text));
            if (entry.metadata_json)
                data->setData(CLIPBOARD_METADATA_MIME, bytes_of(*entry.metadata_json));
            break;
        case ClipboardEntry::Kind::Image:
            data->setData(PNG_MIME,
                QByteArray(reinterpret_cast<const char*>(entry.png.data()), qsizetype(entry.png.size())));
            break;
        case ClipboardEntry::Kind::Paths: {
            QList<QUrl> urls;
            for (const auto& path : entry.paths)
                urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
            data->setUrls(urls);
            break;
        }
        }
    }
    QGuiApplication::clipboard()->setMimeData(data); // the clipboard owns it
}

std::optional<ClipboardItem> App::read_from_clipboard() const
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return std::nullopt;
    ClipboardItem item;
    // Text counts as present by its format, so an empty string still makes an entry, while an
    // empty image or path list makes none.
    if (data->hasFormat("text/plain")) {
        ClipboardEntry entry;
        entry.text = data->text().toStdString();
        // Metadata is read only beside text, since it describes that text; alone on the clipboard
        // it is ignored.
        if (data->hasFormat(CLIPBOARD_METADATA_MIME))
            entry.metadata_json = data->data(CLIPBOARD_METADATA_MIME).toStdString();
        item.entries.push_back(std::move(entry));
    }
    if (auto png = png_of(*data); !png.empty())
        item.entries.push_back(ClipboardItem::png(std::move(png)).entries.front());
    if (auto paths = local_paths(*data); !paths.empty())
        item.entries.push_back(ClipboardItem::paths(std::move(paths)).entries.front());
    // Nothing we understand is the same answer as no data, so a returned item has at least one
    // entry.
    if (item.entries.empty())
        return std::nullopt;
    return item;
}

} // namespace gui
