// IEEE binary16 (numpy's float16) held as its bits, so every compiler and
// target has it: conversions round to nearest, ties to even, and keep
// infinities, NaN and subnormals.
#pragma once

#include <bit>
#include <cstdint>

namespace float16 {

constexpr std::uint16_t to_bits(float value)
{
    const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    const std::uint32_t magnitude = x & 0x7fffffffu;
    if (magnitude >= 0x7f800000u)  // infinity or NaN (quiet, payload kept where it fits)
        return sign | 0x7c00u | (magnitude > 0x7f800000u ? 0x200u | ((magnitude >> 13) & 0x3ffu) : 0u);
    if (magnitude >= 0x477ff000u)  // 65520 and above round to infinity
        return sign | 0x7c00u;
    if (magnitude < 0x38800000u) {  // below 2^-14: a subnormal or zero
        if (magnitude < 0x33000000u)
            return sign;
        const std::uint32_t exponent = magnitude >> 23;
        const std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
        const std::uint32_t shift = 126 - exponent;
        std::uint32_t units = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (units & 1u)))
            ++units;
        return static_cast<std::uint16_t>(sign | units);
    }
    const std::uint32_t rebiased = magnitude - 0x38000000u;
    return static_cast<std::uint16_t>(sign | ((rebiased + 0xfffu + ((rebiased >> 13) & 1u)) >> 13));
}

constexpr float from_bits(std::uint16_t bits)
{
    const std::uint32_t sign = (std::uint32_t(bits) & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1fu;
    const std::uint32_t mantissa = bits & 0x3ffu;
    if (exponent == 0x1f)
        return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    if (exponent == 0) {
        const float value = static_cast<float>(mantissa) * 0x1p-24f;
        return sign ? -value : value;
    }
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

struct Half {
    std::uint16_t bits;

    Half() = default;
    constexpr explicit Half(float value) : bits(to_bits(value)) {}
    constexpr explicit operator float() const { return from_bits(bits); }
};
static_assert(sizeof(Half) == 2);

} // namespace float16
