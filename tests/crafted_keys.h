// Keys as someone who aims at a hash table would pick them, beside random
// keys of the same kind. The standard library's hash has a fixed seed:
// - member names whose hash has its low 20 bits below 512 are found offline,
//   and they fall into one run of slots of any table of up to 2^20 slots
//   that masks that hash;
// - libstdc++ hashes bytes with steps that can each be undone (a multiply by
//   an odd constant, a word xored with itself shifted right by 47), so a
//   double, or a text's last 8 bytes after any prefix of whole 8-byte words,
//   is solved for any wanted hash: texts of one hash, doubles whose hashes
//   are multiples of a table's bucket count.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace crafted_keys {

// libstdc++'s _Hash_bytes, run backwards
namespace undo {
constexpr std::uint64_t MUL = 0xc6a4a7935bd1e995ULL;
constexpr std::uint64_t SEED = 0xc70f6907ULL;
constexpr std::uint64_t inverse(std::uint64_t odd)
{
    std::uint64_t x = odd;  // Newton's steps double the bits that are right
    for (int i = 0; i < 6; ++i)
        x *= 2 - odd * x;
    return x;
}
constexpr std::uint64_t MUL_INV = inverse(MUL);
static_assert(MUL * MUL_INV == 1);
// its own inverse: 2 * 47 >= 64
constexpr std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }
constexpr std::uint64_t word_part(std::uint64_t word) { return shift_mix(word * MUL) * MUL; }
constexpr std::uint64_t word_of_part(std::uint64_t part) { return shift_mix(part * MUL_INV) * MUL_INV; }
// The state after the last word, from the hash.
constexpr std::uint64_t before_finish(std::uint64_t hash) { return shift_mix(shift_mix(hash) * MUL_INV); }

// The last word of `len` bytes whose words before it leave `state`, for `hash`.
constexpr std::uint64_t last_word(std::uint64_t state, std::uint64_t hash)
{
    return word_of_part((before_finish(hash) * MUL_INV) ^ state);
}
}  // namespace undo

// A double whose std::hash is `hash`, unless its bits are a NaN or zero.
inline std::optional<double> double_of_hash(std::uint64_t hash)
{
    const double value = std::bit_cast<double>(undo::last_word(undo::SEED ^ (8 * undo::MUL), hash));
    if (value != value || value == 0)
        return std::nullopt;
    return value;
}

// `prefix` (whole 8-byte words) and 8 bytes more, of std::hash `hash`.
inline std::string text_of_hash(std::string_view prefix, std::uint64_t hash)
{
    std::uint64_t state = undo::SEED ^ ((prefix.size() + 8) * undo::MUL);
    for (std::size_t at = 0; at + 8 <= prefix.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, prefix.data() + at, 8);
        state = (state ^ undo::word_part(word)) * undo::MUL;
    }
    const std::uint64_t last = undo::last_word(state, hash);
    std::string text(prefix);
    text.append(reinterpret_cast<const char*>(&last), 8);
    return text;
}

inline char numbered_letter(std::uint64_t n)
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    return letters[n & 63];
}

// "<tag, 7 bytes>:<n in 8 letters>", 16 bytes
inline std::string numbered(std::string_view tag, std::uint64_t n)
{
    std::string text(tag.substr(0, 7));
    text.resize(7, ' ');
    text += ':';
    for (int i = 0; i < 8; ++i)
        text += numbered_letter(n >> (6 * i));
    return text;
}

// `count` texts of printable ASCII, 24 bytes each, whose std::hash is one
// value: numbered(tag, n) and 8 solved bytes, the tries whose bytes are not
// printable passed over (about 2900 tries a text, made without a string).
inline std::vector<std::string> texts_of_one_hash(std::size_t count, std::string_view tag)
{
    const std::uint64_t hash = std::hash<std::string_view>{}("the one hash");
    const auto word = [](std::string_view bytes) {
        std::uint64_t w = 0;
        std::memcpy(&w, bytes.data(), 8);
        return w;
    };
    const std::string first = numbered(tag, 0);
    const std::uint64_t after_tag = ((undo::SEED ^ (24 * undo::MUL)) ^ undo::word_part(word(first))) * undo::MUL;
    const auto printable = [](std::uint64_t w) {
        for (int i = 0; i < 8; ++i, w >>= 8)
            if ((w & 0xff) < 0x20 || (w & 0xff) >= 0x7f)
                return false;
        return true;
    };
    std::vector<std::string> texts;
    for (std::uint64_t n = 0; texts.size() < count; ++n) {
        std::uint64_t letters = 0;
        for (int i = 0; i < 8; ++i)
            letters |= std::uint64_t(static_cast<unsigned char>(numbered_letter(n >> (6 * i)))) << (8 * i);
        const std::uint64_t last = undo::last_word((after_tag ^ undo::word_part(letters)) * undo::MUL, hash);
        if (printable(last))
            texts.push_back(text_of_hash(numbered(tag, n), hash));
    }
    return texts;
}

// Random texts of the same form.
inline std::vector<std::string> random_texts(std::size_t count, std::string_view tag)
{
    std::mt19937_64 random(11);
    std::uniform_int_distribution<int> printable(0x20, 0x7e);
    std::vector<std::string> texts;
    for (std::size_t n = 0; n < count; ++n) {
        std::string text = numbered(tag, n);
        for (int i = 0; i < 8; ++i)
            text += static_cast<char>(printable(random));
        texts.push_back(std::move(text));
    }
    return texts;
}

// `count` doubles in [low, high) (powers of two) whose std::hash is a
// multiple of `buckets`: one bucket of a table of that many. About
// 4096 / log2(high / low) tries a value (sign and exponent are 12 bits).
inline std::vector<double> doubles_in_one_bucket(std::size_t count, std::uint64_t buckets, double low, double high)
{
    std::mt19937_64 random(13);
    std::vector<double> values;
    while (values.size() < count) {
        const auto value = double_of_hash(buckets * (random() / buckets));
        if (value && *value >= low && *value < high)
            values.push_back(*value);
    }
    return values;
}

// `count` random doubles in [low, high).
inline std::vector<double> random_doubles(std::size_t count, double low, double high)
{
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> in(low, high);
    std::vector<double> values;
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(in(random));
    return values;
}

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
