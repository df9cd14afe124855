/*
 * Wraps OpenSSL's SHA-256 and secure random source for callers that hold bytes in strings. Hashing
 * and drawing random bytes both run the one-time library start-up first. A failed hash aborts the
 * process, while a failed draw returns an error carrying OpenSSL's reason. Tokens are random bytes
 * in base64, with the raw bytes wiped after encoding.
 */
#include "platform/crypto.hpp"

#include "platform/encoding.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace platform::crypto {

namespace {

std::string openssl_reason()
{
    // Takes the oldest queued error, then empties the queue so that leftovers are not blamed for a
    // later failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "no reason given";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

void init_openssl()
{
    [[maybe_unused]] static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

Sha256Digest sha256(std::string_view bytes)
{
    init_openssl();
    Sha256Digest digest {};
    unsigned int length = 0;
    // Fails only when OpenSSL cannot allocate its context; nothing sensible can go on from there.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1
        || length != digest.size()) {
        std::fprintf(stderr, "SHA-256 failed: %s\n", openssl_reason().c_str());
        std::abort();
    }
    return digest;
}

std::string sha256_hex(std::string_view bytes)
{
    return encoding::hex_encode(sha256(bytes));
}

Result<std::string> random_bytes(size_t count)
{
    init_openssl();
    std::string bytes(count, '\0');
    for (size_t done = 0; done < count;) {
        // RAND_bytes takes an int count, so a request above INT_MAX is drawn in several chunks.
        const int chunk = static_cast<int>(std::min<size_t>(count - done, INT_MAX));
        if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data() + done), chunk) != 1) {
            OPENSSL_cleanse(bytes.data(), bytes.size());
            return Error("the secure random source failed", Error(openssl_reason()));
        }
        done += static_cast<size_t>(chunk);
    }
    return bytes;
}

Result<std::string> random_token(size_t byte_count)
{
    std::string bytes = ORVILAN_TRY(random_bytes(byte_count));
    std::string token = encoding::base64_encode(bytes, encoding::Base64::UrlNoPad);
    // A plain clear could be optimised away, as the string is not read again.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return token;
}

} // namespace platform::crypto
