/*
 * Turns attached files and pasted bytes into chat attachments, or into an error with a sentence
 * for the user. The batch function picks the entry for each source, and the file entry reads the
 * bytes and passes them to the in-memory one, so both kinds meet the same checks. Those run from
 * cheap to costly: byte count, format, declared size, then the decode itself. PNG, JPEG and WebP
 * keep their original bytes, and the decoded picture serves only to prove them readable and to
 * measure them.
 */
#include "chat/image_decoder.hpp"

#include "chat/app/native_chat.hpp"
#include "platform/files.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cerrno>
#include <memory>
#include <string_view>

namespace chat::image_decoder {

namespace {

ChatImageError refused(std::string_view message, ChatErrorCode code = ChatErrorCode::InvalidImageAttachment)
{
    return ChatImageError { std::string(message), code };
}

// An empty result means the format is not accepted, which the caller turns into a refusal.
std::string mime_of(const QByteArray& format)
{
    if (format == "png")
        return "image/png";
    if (format == "jpeg" || format == "jpg")
        return "image/jpeg";
    if (format == "webp")
        return "image/webp";
    if (format == "gif")
        return "image/gif";
    return {};
}

} // namespace

Decoded decode_bytes(std::string name, std::string bytes)
{
    if (bytes.size() > MAX_BYTES)
        return refused("The image is larger than 20 MB.", ChatErrorCode::ImagePayloadTooLarge);
    // Wraps the bytes without copying them, so `bytes` must stay alive and unmoved while the
    // reader uses the buffer.
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // By content, not by name: a ".png" that holds something else is refused for what it is.
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Asked before read(), because the reader may no longer report a format afterwards.
    std::string mime = mime_of(reader.format());
    if (mime.empty())
        return refused("Only PNG, JPEG, GIF and WebP images can be attached.");
    // Measured before it is decoded, so that a small file cannot unpack into gigabytes.
    const QSize declared = reader.size();
    // Works in 64 bits so the product cannot overflow. Both limits are inclusive: 8192 by 4096 is
    // exactly 33,554,432 pixels and passes, while 8192 by 8192 passes the side test but fails on
    // pixels.
    auto too_large = [](int64_t width, int64_t height) {
        return width > MAX_SIDE || height > MAX_SIDE || uint64_t(width) * uint64_t(height) > MAX_PIXELS;
    };
    if (declared.isValid() && too_large(declared.width(), declared.height()))
        return refused("The image is larger than 8192 pixels on a side or 32 megapixels in all.",
            ChatErrorCode::ImagePayloadTooLarge);
    const QImage image = reader.read();
    if (image.isNull())
        return refused("The image could not be read: it is damaged or cut short.");
    // Repeated on the decoded image, since a header that declares no valid size skips the earlier
    // test.
    if (too_large(image.width(), image.height()))
        return refused("The image is larger than 8192 pixels on a side or 32 megapixels in all.",
            ChatErrorCode::ImagePayloadTooLarge);
    ChatImageAttachment attachment;
    attachment.name = std::move(name);
    attachment.width = uint32_t(image.width());
    attachment.height = uint32_t(image.height());
    if (mime == "image/gif") {
        // The chat sends PNG, JPEG or WebP: a GIF goes as its first frame.
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        if (!image.save(&out, "PNG"))
            return refused("The image could not be read: it is damaged or cut short.");
        attachment.mime_type = "image/png";
        attachment.bytes = std::make_shared<const std::string>(png.constData(), size_t(png.size()));
    } else {
        attachment.mime_type = std::move(mime);
        // The reader is finished, so the buffer lets go before the string it points into is moved
        // away.
        buffer.close();
        attachment.bytes = std::make_shared<const std::string>(std::move(bytes));
    }
    return attachment;
}

Decoded decode_file(const std::filesystem::path& path)
{
    platform::files::RawRead read = platform::files::try_read_bytes(path, MAX_BYTES);
    // Tested ahead of the general error case, so that a folder gets the sentence about image
    // files, not the one about a failed read.
    if (read.not_regular || read.error == EISDIR)
        return refused("Only image files can be attached.");
    if (read.too_large)
        return refused("The image is larger than 20 MB.", ChatErrorCode::ImagePayloadTooLarge);
    if (read.error == ENOENT)
        return refused("The image file is no longer there.");
    if (read.error != 0)
        return refused("The image file could not be read.");
    return decode_bytes(path.filename().string(), std::move(read.bytes));
}

} // namespace chat::image_decoder

namespace app {

std::vector<ChatImageResult> decode_chat_image_batch(const ChatImageBatch& batch)
{
    std::lock_guard lock(chat_image_decode_lock());
    std::vector<ChatImageResult> results;
    // One result per source in the batch's order, paired with its id; a refused image becomes an
    // error entry and does not end the batch.
    for (const auto& [id, source] : batch.sources) {
        if (const auto* path = std::get_if<std::filesystem::path>(&source))
            results.emplace_back(id, chat::image_decoder::decode_file(*path));
        else
            results.emplace_back(id,
                chat::image_decoder::decode_bytes("Pasted image", std::get<ClipboardImage>(source).bytes));
    }
    return results;
}

} // namespace app
