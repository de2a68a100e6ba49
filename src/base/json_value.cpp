#include "base/json_value.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace json_value {

namespace {

// SipHash's key, drawn from the system's randomness once a process.
const std::array<unsigned char, crypto_shorthash_KEYBYTES>& member_hash_key()
{
    static const auto key = [] {
        if (sodium_init() < 0)
            throw std::runtime_error("the system's random source cannot be read");
        std::array<unsigned char, crypto_shorthash_KEYBYTES> drawn{};
        randombytes_buf(drawn.data(), drawn.size());
        return drawn;
    }();
    return key;
}

}  // namespace

std::size_t member_hash(std::string_view key)
{
    std::array<unsigned char, crypto_shorthash_BYTES> out{};
    crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), member_hash_key().data());
    std::uint64_t hash = 0;
    std::memcpy(&hash, out.data(), sizeof hash);
    return static_cast<std::size_t>(hash);
}

}  // namespace json_value
