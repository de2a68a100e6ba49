/*
 * Turns a run of bytes into a table hash with SipHash, under a key made on first use and kept
 * until the process ends.
 */
#include "base/keyed_hash.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace keyed_hash {

namespace {

// SipHash's key, drawn from the system's randomness once a process.
const std::array<unsigned char, crypto_shorthash_KEYBYTES>& process_key()
{
    // A static local is initialised once even when several threads get here together.
    static const auto key = [] {
        // sodium_init answers 1 when it has already run, so just a negative result is a failure.
        if (sodium_init() < 0)
            throw std::runtime_error("the system's random source cannot be read");
        std::array<unsigned char, crypto_shorthash_KEYBYTES> drawn{};
        randombytes_buf(drawn.data(), drawn.size());
        return drawn;
    }();
    return key;
}

}  // namespace

std::size_t bytes(const void* data, std::size_t size)
{
    std::array<unsigned char, crypto_shorthash_BYTES> out{};
    crypto_shorthash(out.data(), static_cast<const unsigned char*>(data), size, process_key().data());
    std::uint64_t hash = 0;
    std::memcpy(&hash, out.data(), sizeof hash);
    return static_cast<std::size_t>(hash);
}

}  // namespace keyed_hash
