// Secrets of the Web Interface: strong random bytes and their text forms,
// SHA-256 digests and comparisons that take the same time whatever differs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace remote_secrets {

// `count` bytes from the operating system's cryptographically strong source
// (OpenSSL's RAND_bytes); throws std::runtime_error when it fails.
std::string random_bytes(std::size_t count);

// Lower-case hexadecimal digits of the bytes.
std::string hex(std::string_view bytes);
// URL-safe Base64 (RFC 4648 section 5) without padding.
std::string urlsafe_base64(std::string_view bytes);
// random_bytes(count) as hexadecimal or as URL-safe Base64.
std::string random_hex(std::size_t count);
std::string random_token(std::size_t count);

// SHA-256 of the bytes, as 32 raw bytes and as 64 lower-case hex digits.
std::string sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// Whether a equals b; the time taken depends on neither text (both are
// hashed first, so not even the lengths leak).
bool constant_time_equal(std::string_view a, std::string_view b);

} // namespace remote_secrets
