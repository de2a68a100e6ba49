/* ostrelalib: conversion of stored sample units to float32. */
#define _GNU_SOURCE
#define OSTRELALIB_BUILD
#include "ostrelalib_internal.h"

#include <string.h>

/* ------------------------------------------------------------------------ */
/* Conversion of stored units to float32                                     */

#define SCALE_2_7 (1.0f / 128.0f)
#define SCALE_2_15 (1.0f / 32768.0f)
#define SCALE_2_31 (1.0f / 2147483648.0f)

/* Whole groups first: fixed trip counts let the compiler vectorise them
 * without a scalar epilogue; the rest goes unit by unit. */
#define GROUP_8BIT 16
#define GROUP_16BIT 8
#define GROUP_24BIT 8
#define GROUP_32BIT 4

static void convert_s8(size_t count, const uint8_t* src, float* dst)
{
    size_t i = 0;
    for (; i + GROUP_8BIT <= count; i += GROUP_8BIT)
        for (size_t k = 0; k < GROUP_8BIT; ++k)
            dst[i + k] = (float)(int8_t)src[i + k] * SCALE_2_7;
    for (; i < count; ++i)
        dst[i] = (float)(int8_t)src[i] * SCALE_2_7;
}

static void convert_u8(size_t count, const uint8_t* src, float* dst)
{
    size_t i = 0;
    for (; i + GROUP_8BIT <= count; i += GROUP_8BIT)
        for (size_t k = 0; k < GROUP_8BIT; ++k)
            dst[i + k] = (float)src[i + k] * SCALE_2_7 - 1.0f;
    for (; i < count; ++i)
        dst[i] = (float)src[i] * SCALE_2_7 - 1.0f;
}

static inline int16_t load_s16(const uint8_t* p)
{
    int16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

static void convert_s16(size_t count, const uint8_t* src, float* dst)
{
    size_t i = 0;
    for (; i + GROUP_16BIT <= count; i += GROUP_16BIT) {
        int16_t v[GROUP_16BIT];
        memcpy(v, src + 2 * i, sizeof v);
        for (size_t k = 0; k < GROUP_16BIT; ++k)
            dst[i + k] = (float)v[k] * SCALE_2_15;
    }
    for (; i < count; ++i)
        dst[i] = (float)load_s16(src + 2 * i) * SCALE_2_15;
}

/* b0 b1 b2 placed in the upper three bytes of a 32-bit integer. */
static inline float s24_value(const uint8_t* p)
{
    uint32_t u = ((uint32_t)p[0] << 8) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 24);
    return (float)(int32_t)u * SCALE_2_31;
}

static void convert_s24(size_t count, const uint8_t* src, float* dst)
{
    size_t i = 0;
    for (; i + GROUP_24BIT <= count; i += GROUP_24BIT)
        for (size_t k = 0; k < GROUP_24BIT; ++k)
            dst[i + k] = s24_value(src + 3 * (i + k));
    for (; i < count; ++i)
        dst[i] = s24_value(src + 3 * i);
}

static void convert_s32(size_t count, const uint8_t* src, float* dst)
{
    size_t i = 0;
    for (; i + GROUP_32BIT <= count; i += GROUP_32BIT) {
        int32_t v[GROUP_32BIT];
        memcpy(v, src + 4 * i, sizeof v);
        for (size_t k = 0; k < GROUP_32BIT; ++k)
            dst[i + k] = (float)v[k] * SCALE_2_31;
    }
    for (; i < count; ++i) {
        int32_t v;
        memcpy(&v, src + 4 * i, sizeof v);
        dst[i] = (float)v * SCALE_2_31;
    }
}

/* Four 18-bit values in 9 bytes: the upper 16 bits of value k in bytes 2k and
 * 2k+1, the two low bits of every value in byte 8 (value 0 in bits 7-6). The
 * value sits in bits 6..23 of a 32-bit integer with half a step (bit 5) added. */
static void convert_packed18(size_t count, const uint8_t* src, float* dst)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* unit = src + 9 * i;
        int16_t upper[4];
        memcpy(upper, unit, sizeof upper);
        const uint32_t low = unit[8];
        for (int k = 0; k < 4; ++k) {
            const int32_t bits = (int32_t)((low >> (6 - 2 * k)) & 3u);
            const int32_t v = (int32_t)upper[k] * 256 + bits * 64 + 32;
            dst[4 * i + (size_t)k] = (float)v * SCALE_2_31;
        }
    }
}

static void convert_f64(size_t count, const uint8_t* src, float* dst)
{
    size_t i = 0;
    for (; i + GROUP_32BIT <= count; i += GROUP_32BIT) {
        double v[GROUP_32BIT];
        memcpy(v, src + 8 * i, sizeof v);
        for (size_t k = 0; k < GROUP_32BIT; ++k)
            dst[i + k] = (float)v[k];
    }
    for (; i < count; ++i) {
        double v;
        memcpy(&v, src + 8 * i, sizeof v);
        dst[i] = (float)v;
    }
}

#if HAVE_AVX2_KERNELS
#include <cpuid.h>

/* AVX2 present and its register state enabled by the operating system. */
int or_cpu_has_avx2(void)
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return 0;
    unsigned xcr0, xcr0_high;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & 6u) != 6u)
        return 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return 0;
    return (b & bit_AVX2) != 0;
}


AVX2 static size_t avx2_s8(size_t count, const uint8_t* src, float* dst)
{
    const __m256 scale = _mm256_set1_ps(SCALE_2_7);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = _mm256_cvtepi8_epi32(_mm_loadl_epi64((const __m128i*)(src + i)));
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
    }
    return i;
}

AVX2 static size_t avx2_u8(size_t count, const uint8_t* src, float* dst)
{
    const __m256 scale = _mm256_set1_ps(SCALE_2_7);
    const __m256 one = _mm256_set1_ps(1.0f);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(src + i)));
        _mm256_storeu_ps(dst + i, _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(v), scale), one));
    }
    return i;
}

AVX2 static size_t avx2_s16(size_t count, const uint8_t* src, float* dst)
{
    const __m256 scale = _mm256_set1_ps(SCALE_2_15);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i raw = _mm256_loadu_si256((const __m256i*)(src + 2 * i));
        const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(raw));
        const __m256i hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(raw, 1));
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(lo), scale));
        _mm256_storeu_ps(dst + i + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(hi), scale));
    }
    return i;
}

/* Eight 3-byte units per step, taken as two 16-byte loads of four units
 * each; the second load reaches 4 bytes past the group, so the loop stops
 * while two more units remain. */
AVX2 static size_t avx2_s24(size_t count, const uint8_t* src, float* dst)
{
    const __m256 scale = _mm256_set1_ps(SCALE_2_31);
    const __m256i place = _mm256_setr_epi8(
        -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,
        -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    size_t i = 0;
    for (; i + 10 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128((const __m128i*)(src + 3 * i));
        const __m128i b = _mm_loadu_si128((const __m128i*)(src + 3 * i + 12));
        const __m256i v = _mm256_shuffle_epi8(_mm256_set_m128i(b, a), place);
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
    }
    return i;
}

/* Two packed units (eight values) per step from two 16-byte loads; the
 * second reaches 7 bytes past the pair, so the loop stops while one more
 * unit remains. Upper words go to bits 8..23 sign-extended, the low bits of
 * value k are shifted up by 2k into bits 6..7, and bit 5 is the half step. */
AVX2 static size_t avx2_packed18(size_t count, const uint8_t* src, float* dst)
{
    const __m256 scale = _mm256_set1_ps(SCALE_2_31);
    const __m256i upper_bytes = _mm256_setr_epi8(
        -1, -1, 0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, 6, 7,
        -1, -1, 0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, 6, 7);
    const __m256i low_byte = _mm256_setr_epi8(
        8, -1, -1, -1, 8, -1, -1, -1, 8, -1, -1, -1, 8, -1, -1, -1,
        8, -1, -1, -1, 8, -1, -1, -1, 8, -1, -1, -1, 8, -1, -1, -1);
    const __m256i low_shift = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i low_mask = _mm256_set1_epi32(0xC0);
    const __m256i half = _mm256_set1_epi32(32);
    size_t i = 0;
    for (; i + 3 <= count; i += 2) {
        const __m128i a = _mm_loadu_si128((const __m128i*)(src + 9 * i));
        const __m128i b = _mm_loadu_si128((const __m128i*)(src + 9 * i + 9));
        const __m256i raw = _mm256_set_m128i(b, a);
        const __m256i upper = _mm256_srai_epi32(_mm256_shuffle_epi8(raw, upper_bytes), 8);
        const __m256i low = _mm256_and_si256(
            _mm256_sllv_epi32(_mm256_shuffle_epi8(raw, low_byte), low_shift), low_mask);
        const __m256i v = _mm256_or_si256(_mm256_or_si256(upper, low), half);
        _mm256_storeu_ps(dst + 4 * i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
    }
    return i;
}
#endif

/* Whether the pair converts, and the floats one unit yields (0: unsupported). */
static size_t floats_per_unit(uint8_t value_type, uint8_t value_size)
{
    switch (value_type) {
    case OR_VALUE_SIGNED:
        return (value_size >= 1 && value_size <= 4) ? 1 : 0;
    case OR_VALUE_UNSIGNED:
        return value_size == 1 ? 1 : value_size == 9 ? 4 : 0;
    case OR_VALUE_FLOAT:
        return value_size == 4 ? 1 : 0;
    case OR_VALUE_DOUBLE:
        return value_size == 8 ? 1 : 0;
    default:
        return 0;
    }
}

or_convert or_convert_for_this_cpu(void)
{
    or_convert c = {0};
#if HAVE_AVX2_KERNELS
    c.avx2 = or_cpu_has_avx2();
#endif
    return c;
}

size_t or_copy_data(or_convert how, uint8_t value_type, uint8_t value_size, size_t count,
                    const uint8_t* src, float* dst)
{
    const size_t per_unit = floats_per_unit(value_type, value_size);
    if (per_unit == 0 || count == 0)
        return 0;
    size_t done = 0;
    const int kind = value_type * 16 + value_size;
#if HAVE_AVX2_KERNELS
    if (how.avx2) {
        switch (kind) {
        case OR_VALUE_SIGNED * 16 + 1: done = avx2_s8(count, src, dst); break;
        case OR_VALUE_SIGNED * 16 + 2: done = avx2_s16(count, src, dst); break;
        case OR_VALUE_SIGNED * 16 + 3: done = avx2_s24(count, src, dst); break;
        case OR_VALUE_UNSIGNED * 16 + 1: done = avx2_u8(count, src, dst); break;
        case OR_VALUE_UNSIGNED * 16 + 9: done = avx2_packed18(count, src, dst); break;
        default: break;
        }
    }
#else
    (void)how;
#endif
    const size_t rest = count - done;
    src += done * value_size;
    dst += done * per_unit;
    switch (kind) {
    case OR_VALUE_SIGNED * 16 + 1: convert_s8(rest, src, dst); break;
    case OR_VALUE_SIGNED * 16 + 2: convert_s16(rest, src, dst); break;
    case OR_VALUE_SIGNED * 16 + 3: convert_s24(rest, src, dst); break;
    case OR_VALUE_SIGNED * 16 + 4: convert_s32(rest, src, dst); break;
    case OR_VALUE_UNSIGNED * 16 + 1: convert_u8(rest, src, dst); break;
    case OR_VALUE_UNSIGNED * 16 + 9: convert_packed18(rest, src, dst); break;
    case OR_VALUE_FLOAT * 16 + 4: memcpy(dst, src, rest * sizeof(float)); break;
    case OR_VALUE_DOUBLE * 16 + 8: convert_f64(rest, src, dst); break;
    default: return 0;
    }
    return count * per_unit;
}
