/* What the parts of ostrelalib share: checked arithmetic, the reader
 * limits and the conversion of stored units, chosen once per CPU. */
#pragma once

#include "ostrelalib.h"

#include <stddef.h>
#include <stdint.h>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "ostrelalib reads little-endian samples with native loads"
#endif

#define MAX_BUFFERS 16
#define INVALID_FD (-1)

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define HAVE_AVX2_KERNELS 1
#define AVX2 __attribute__((target("avx2")))
/* AVX2 present and its register state enabled by the operating system. */
int or_cpu_has_avx2(void);
#endif

/* ------------------------------------------------------------------------ */
/* Checked arithmetic                                                        */

static inline int mul_size(size_t a, size_t b, size_t* result)
{
    return !__builtin_mul_overflow(a, b, result);
}

static inline int add_u64(uint64_t a, uint64_t b, uint64_t* result)
{
    return !__builtin_add_overflow(a, b, result);
}

static inline void set_status(uint32_t* status, uint32_t code)
{
    if (status)
        *status = code;
}

/* Vector kernels chosen once per handle at open. */
typedef struct or_convert {
    int avx2;
} or_convert;

or_convert or_convert_for_this_cpu(void);

/* Converts count stored units; returns the floats written, 0 for an
 * unsupported pair (nothing written then). The vector kernels take the bulk
 * and the portable loops the rest, with the same values. */
size_t or_copy_data(or_convert how, uint8_t value_type, uint8_t value_size, size_t count, const uint8_t* src,
                    float* dst);
