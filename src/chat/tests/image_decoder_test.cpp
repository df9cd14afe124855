// The decoder of attached images over real files: the four formats it takes, told by their content, and
// each way a file cannot be read, with the sentence the composer shows for it.
#include "chat/image_decoder.hpp"

#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace chat::image_decoder;

// Pictures are made while the test runs, so the size a case expects is simply the size asked for
// here. A format that cannot be written only marks the test as failed and lets it go on with
// whatever bytes came out.
std::string encoded(int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 240, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes into the byte array without owning it, so the array is declared first and
    // outlives it.
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format << " is written by Qt's image plugins";
    // The length is passed because encoded images contain zero bytes, and a string built from the
    // pointer alone would end at the first one.
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// A 1 × 1 GIF: Qt reads GIF but cannot write it.
const std::string GIF("GIF89a\x01\x00\x01\x00\x80\x00\x00\xc8\xf0\x00\xff\xff\xff\x2c\x00\x00\x00\x00\x01\x00"
                      "\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    35);

// The stream is a temporary that closes at the end of the statement, so the bytes are on file
// before the decoder opens it. Binary mode keeps newline bytes from being translated.
void put(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// One file and its outcome. An empty mime sends the row down the refusal branch, where width and
// height are not looked at; an accepted row never reads refusal or code, so it can leave them out.
struct Expected {
    const char* name;
    std::string bytes; // what the file holds
    std::string mime; // empty: refused
    uint32_t width = 0, height = 0;
    std::string refusal = {};
    // The default serves the unsupported and damaged rows; only the oversized picture names
    // another code.
    chat::ChatErrorCode code = chat::ChatErrorCode::InvalidImageAttachment;
};

TEST(ImageDecoder, TakesTheFourFormatsByTheirContentAndSaysWhyOthersCannotBeRead)
{
    platform::TempFolder folder;
    const std::string png = encoded(3, 2, "PNG");
    const std::string not_an_image = "Only the notes, not a picture.\n";
    const std::string unsupported = "Only PNG, JPEG, GIF and WebP images can be attached.";
    const std::string damaged = "The image could not be read: it is damaged or cut short.";
    // The 9000 × 1 banner has only 9000 pixels in all, far below 32 megapixels, so it is the side
    // limit of 8192 alone that refuses it.
    const std::string too_large = "The image is larger than 8192 pixels on a side or 32 megapixels in all.";
    const Expected cases[] = {
        { "shot.png", png, "image/png", 3, 2 },
        { "photo.jpg", encoded(4, 4, "JPEG"), "image/jpeg", 4, 4 },
        { "sticker.webp", encoded(5, 3, "WEBP"), "image/webp", 5, 3 },
        // A GIF is sent as its first frame in PNG.
        { "wave.gif", GIF, "image/png", 1, 1 },
        // The name says nothing: the content does.
        { "really-a-png.jpeg", png, "image/png", 3, 2 },
        { "notes.png", not_an_image, "", 0, 0, unsupported },
        { "old.bmp", encoded(2, 2, "BMP"), "", 0, 0, unsupported },
        { "cut.png", png.substr(0, png.size() / 2), "", 0, 0, damaged },
        { "banner.png", encoded(9000, 1, "PNG"), "", 0, 0, too_large,
            chat::ChatErrorCode::ImagePayloadTooLarge },
    };
    for (const Expected& c : cases) {
        const fs::path path = folder.path() / c.name;
        put(path, c.bytes);
        const Decoded decoded = decode_file(path);
        if (c.mime.empty()) {
            // Fatal, because taking the wrong alternative out of the variant in the next lines
            // would throw.
            ASSERT_TRUE(std::holds_alternative<chat::ChatImageError>(decoded)) << c.name;
            EXPECT_EQ(std::get<chat::ChatImageError>(decoded).message, c.refusal) << c.name;
            EXPECT_EQ(std::get<chat::ChatImageError>(decoded).code, c.code) << c.name;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<chat::ChatImageAttachment>(decoded)) << c.name;
        const auto& attachment = std::get<chat::ChatImageAttachment>(decoded);
        EXPECT_EQ(attachment.name, c.name);
        EXPECT_EQ(attachment.mime_type, c.mime) << c.name;
        EXPECT_EQ(attachment.width, c.width) << c.name;
        EXPECT_EQ(attachment.height, c.height) << c.name;
        ASSERT_TRUE(attachment.bytes) << c.name;
        // A GIF is encoded anew, so its bytes cannot be compared with the file and only the PNG
        // signature is checked. Every other accepted format must come through byte for byte.
        if (std::string_view(c.name).ends_with(".gif"))
            EXPECT_TRUE(attachment.bytes->starts_with("\x89PNG")) << "the first frame, encoded as PNG";
        else
            EXPECT_EQ(*attachment.bytes, c.bytes) << c.name << ": sent as it was read";
    }

    // A pasted image is decoded the same way.
    const Decoded pasted = decode_bytes("Pasted image", png);
    ASSERT_TRUE(std::holds_alternative<chat::ChatImageAttachment>(pasted));
    EXPECT_EQ(std::get<chat::ChatImageAttachment>(pasted).name, "Pasted image");
}

TEST(ImageDecoder, FilesThatCannotBeReadAreNamedForWhatStandsInTheWay)
{
    platform::TempFolder folder;
    // Turns an unexpected success into a text no refusal uses, so the comparison fails with a
    // readable message instead of an exception.
    auto refusal = [](const Decoded& decoded) {
        const auto* error = std::get_if<chat::ChatImageError>(&decoded);
        return error ? error->message : std::string("<decoded>");
    };
    EXPECT_EQ(refusal(decode_file(folder.path() / "gone.png")), "The image file is no longer there.");
    // The folder bears an image's name and does exist, so neither the extension nor a missing path
    // can explain the refusal.
    fs::create_directory(folder.path() / "album.png");
    EXPECT_EQ(refusal(decode_file(folder.path() / "album.png")), "Only image files can be attached.");
    // Past the byte limit it is not read at all (the file is sparse: nothing is written).
    const fs::path huge = folder.path() / "huge.png";
    put(huge, encoded(1, 1, "PNG"));
    // The file starts as a valid PNG and is then stretched to one byte past the limit, so only its
    // size can be the reason for refusing it.
    fs::resize_file(huge, MAX_BYTES + 1);
    const Decoded big = decode_file(huge);
    EXPECT_EQ(refusal(big), "The image is larger than 20 MB.");
    EXPECT_EQ(std::get<chat::ChatImageError>(big).code, chat::ChatErrorCode::ImagePayloadTooLarge);
    // Bytes in memory obey the same limit. Zeros are no image either, so getting the size sentence
    // shows that size is judged before content.
    EXPECT_EQ(refusal(decode_bytes("Pasted image", std::string(MAX_BYTES + 1, '\0'))),
        "The image is larger than 20 MB.");
    const fs::path locked = folder.path() / "locked.png";
    put(locked, encoded(1, 1, "PNG"));
    fs::permissions(locked, fs::perms::none);
    // The superuser reads files whatever their mode.
    if (platform::files::try_read_bytes(locked, 16).error) {
        EXPECT_EQ(refusal(decode_file(locked)), "The image file could not be read.");
    }
}

} // namespace
