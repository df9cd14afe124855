// SHA-256 digests and the system's secure random source.
#pragma once

#include "platform/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::crypto {

/// Starts OpenSSL for the rest of the process, without the clean-up it would otherwise run at exit:
/// detached workers may still be closing TLS connections then. The first OpenSSL call in the process
/// decides, so every user of OpenSSL calls this before anything else of it.
void init_openssl();

using Sha256Digest = std::array<uint8_t, 32>;

/// The SHA-256 digest of `bytes`.
Sha256Digest sha256(std::string_view bytes);
/// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

/// `count` bytes from the system's secure random source (OpenSSL's DRBG, seeded by the kernel).
Result<std::string> random_bytes(size_t count);
/// `byte_count` secure random bytes written in URL-safe Base64 without padding: 32 bytes give 43
/// characters of A-Z, a-z, 0-9, "-" and "_". The raw bytes are wiped after encoding.
Result<std::string> random_token(size_t byte_count);

} // namespace platform::crypto
