// Hashed tables whose keys may come from outside the program (files, station
// lists, logs, messages, names): the standard library's hash has a fixed
// seed, so whoever writes such keys can pick ones that fall into one bucket
// and make every insert and lookup walk all of them. Here the hash is
// SipHash-2-4 (libsodium's crypto_shorthash) under a key drawn at random once
// a process, the same key for every table. Every hashed table of the program
// is a keyed_hash::map or keyed_hash::set (scripts/check-layers refuses
// std::unordered_* and QHash/QSet elsewhere); an ordered structure is the
// other choice.
//
// Keys: texts (found by std::string_view too), integers, enums, pointers,
// float and double (-0.0 and 0.0 one key, every NaN one key), pairs, tuples,
// optionals, chrono durations and time points, and a struct with a
// `fields()` member answering std::tie of what makes it a key.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace keyed_hash {

// `size` bytes at `data` hashed under this process's key.
std::size_t bytes(const void* data, std::size_t size);

// The parts' hashes hashed once more in their order.
inline std::size_t combine(std::initializer_list<std::size_t> parts)
{
    return bytes(parts.begin(), parts.size() * sizeof(std::size_t));
}

template <class T>
struct Hash;

template <class T>
std::size_t hash(const T& value)
{
    return Hash<std::remove_cvref_t<T>>{}(value);
}

template <>
struct Hash<std::string_view> {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return bytes(text.data(), text.size()); }
};
template <>
struct Hash<std::string> : Hash<std::string_view> {};

template <class T>
    requires std::is_integral_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>
struct Hash<T> {
    std::size_t operator()(T value) const noexcept { return bytes(&value, sizeof value); }
};

template <class T>
    requires std::same_as<T, float> || std::same_as<T, double>
struct Hash<T> {
    std::size_t operator()(T value) const noexcept
    {
        if (value == 0)
            value = 0;
        else if (value != value)
            value = std::numeric_limits<T>::quiet_NaN();
        return bytes(&value, sizeof value);
    }
};

template <class... T>
struct Hash<std::tuple<T...>> {
    std::size_t operator()(const std::tuple<T...>& key) const
    {
        return std::apply([](const auto&... part) { return combine({hash(part)...}); }, key);
    }
};

template <class A, class B>
struct Hash<std::pair<A, B>> {
    std::size_t operator()(const std::pair<A, B>& key) const { return combine({hash(key.first), hash(key.second)}); }
};

template <class T>
struct Hash<std::optional<T>> {
    std::size_t operator()(const std::optional<T>& key) const
    {
        return key ? combine({1, hash(*key)}) : combine({0});
    }
};

template <class Rep, class Period>
struct Hash<std::chrono::duration<Rep, Period>> {
    std::size_t operator()(std::chrono::duration<Rep, Period> key) const { return hash(key.count()); }
};

template <class Clock, class Duration>
struct Hash<std::chrono::time_point<Clock, Duration>> {
    std::size_t operator()(std::chrono::time_point<Clock, Duration> key) const { return hash(key.time_since_epoch()); }
};

template <class T>
    requires requires(const T& key) { key.fields(); }
struct Hash<T> {
    std::size_t operator()(const T& key) const { return hash(key.fields()); }
};

// ==, but every NaN is one key (as it hashes)
template <class T>
struct Equal : std::equal_to<T> {};
template <>
struct Equal<std::string> : std::equal_to<> {};
template <class T>
    requires std::floating_point<T>
struct Equal<T> {
    bool operator()(T a, T b) const noexcept { return a == b || (a != a && b != b); }
};

template <class K, class V>
using map = std::unordered_map<K, V, Hash<K>, Equal<K>>;
template <class K>
using set = std::unordered_set<K, Hash<K>, Equal<K>>;

}  // namespace keyed_hash
