// Build number of a release build. A build configured without
// OSTRELA_BUILD_NUMBER (or with one that is no integer) is a development build.
#pragma once

#include <optional>
#include <string_view>

namespace svnversion {

// Reads a build number text as Python's int() would for plain decimal text:
// blanks around it, an optional sign, digits. Anything else reads as none.
constexpr std::optional<long long> parse(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

#ifdef OSTRELA_BUILD_NUMBER
inline constexpr std::optional<long long> version = parse(OSTRELA_BUILD_NUMBER);
#else
inline constexpr std::optional<long long> version = std::nullopt;
#endif

} // namespace svnversion
