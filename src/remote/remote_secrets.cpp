/*
 * Makes random secrets, writes raw bytes as text, and hashes and compares them, with OpenSSL doing
 * the cryptography. random_hex and random_token pass random_bytes through an encoder, and
 * constant_time_equal builds on sha256. The functions share no state, and a failed OpenSSL call in
 * random_bytes or sha256 throws instead of returning a buffer that was not filled.
 */
#include "remote/remote_secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace remote_secrets {

std::string random_bytes(std::size_t count)
{
    std::string bytes(count, '\0');
    // A count of 0 skips the call and gives an empty text. Without the exception the zero-filled
    // buffer would pass as random.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no secure random bytes available");
    return bytes;
}

std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Unsigned first, as a negative char would index before the table: 0xAF gives 'a' (10),
        // then 'f' (15).
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::string urlsafe_base64(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left over gives two characters, two bytes give three: 0xFF becomes 0xFF0000,
    // indexes 63 and 48, so "_w".
    if (bytes.size() - i == 1) {
        const unsigned v = at(i) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::string random_hex(std::size_t count) { return hex(random_bytes(count)); }
std::string random_token(std::size_t count) { return urlsafe_base64(random_bytes(count)); }

std::string sha256(std::string_view bytes)
{
    std::string digest(32, '\0');
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                   EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

bool constant_time_equal(std::string_view a, std::string_view b)
{
    const std::string da = sha256(a);
    const std::string db = sha256(b);
    // Both digests have 32 bytes, whatever the lengths of a and b.
    return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

} // namespace remote_secrets
