// Member names as someone who aims at a hash table's index would pick them:
// the standard library's string hash has a fixed seed, so keys whose hash
// has its low 20 bits below 512 are found offline, and they fall into one
// run of slots of any table of up to 2^20 slots that masks that hash. Beside
// them, random names of the same length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace crafted_keys {

inline std::string name_of(std::uint64_t n)
{
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = "k";
    for (int i = 0; i < 10; ++i, n /= 36)
        name += digits[n % 36];
    return name;
}

inline bool aimed(std::string_view name) { return (std::hash<std::string_view>{}(name) & 0xfffff) < 512; }

inline std::vector<std::string> aimed_keys(std::size_t count)
{
    std::vector<std::string> keys;
    for (std::uint64_t n = 0; keys.size() < count; ++n)
        if (std::string name = name_of(n); aimed(name))
            keys.push_back(std::move(name));
    return keys;
}

inline std::vector<std::string> random_keys(std::size_t count)
{
    std::mt19937_64 random(7);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i)
        keys.push_back(name_of(random()));
    return keys;
}

// {"<key>": <i>, ...} in the keys' order
inline std::string object_text(const std::vector<std::string>& keys)
{
    std::string text = "{";
    for (std::size_t i = 0; i < keys.size(); ++i)
        text += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
    return text + "}";
}

}  // namespace crafted_keys
