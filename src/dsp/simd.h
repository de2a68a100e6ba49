// Vectors of the compilers' vector extension for loops that the compiler
// does not vectorise by itself, and their loads and stores. Sample arrays are
// aligned to their elements only: every access goes through memcpy, which
// compilers turn into unaligned moves (an alignment lowered on a vector type
// is not honoured by every compiler, which then makes aligned moves).
#pragma once

#include <cstring>

namespace simd {

using v4d = double __attribute__((vector_size(32)));  // two complex doubles
using v2d = double __attribute__((vector_size(16)));
using v4f = float __attribute__((vector_size(16)));  // two complex floats
using v8f = float __attribute__((vector_size(32)));  // four complex floats

// By reference: a 32-byte vector passed by value changes the ABI without AVX.
template <typename V, typename T>
[[gnu::always_inline]] inline void load(V& v, const T* p)
{
    std::memcpy(&v, p, sizeof v);
}

template <typename V, typename T>
[[gnu::always_inline]] inline void store(T* p, const V& v)
{
    std::memcpy(p, &v, sizeof v);
}

}  // namespace simd
