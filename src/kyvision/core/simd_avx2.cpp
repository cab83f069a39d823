// AVX2 variants of the vectorised kernels (with BMI and POPCNT).
#if defined(__x86_64__)
#include <immintrin.h>

#include "kyvision/core/simd.hpp"
#include "kyvision/core/simd_loops.hpp"

namespace ky::simd {

// 64 pixels into a mask with two 32-byte compares.
#define KY_MASK_AVX2(q)                                                                                             \
    (static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(                                                \
         _mm256_min_epu8(_mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), vlo), vr),      \
         _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), vlo)))) |                        \
     (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(                         \
          _mm256_min_epu8(_mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>((q) + 32)), vlo), vr), \
          _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>((q) + 32)), vlo)))))                 \
      << 32))

// Finds where an 8-bit row enters and leaves the range lo to hi, 64 pixels at a time, and combines
// word arrays with OR and AND. The target attribute on each function limits the AVX2 code to that
// function, so these are reached only after the processor check in simd_dispatch.cpp.
__attribute__((target("avx2,bmi,popcnt"))) int32_t rowEdgesAvx2(const uint8_t* p, int32_t w, uint8_t lo, uint8_t hi,
                                                                   int32_t* e) {
    const __m256i vlo = _mm256_set1_epi8(static_cast<char>(lo));
    const __m256i vr = _mm256_set1_epi8(static_cast<char>(hi - lo));
    // _tzcnt_u64 gives 64 for a zero mask, which the four unconditional slot writes rely on: a
    // block without edges stores x + 64 four times, n stays put and later edges overwrite the
    // slots.
    KY_ROW_EDGES(KY_MASK_AVX2, _tzcnt_u64)
}

// The __restrict pointers promise that dst and src do not overlap, so the loop can be vectorised
// without an overlap test.
__attribute__((target("avx2"))) void orWordsAvx2(uint64_t* __restrict dst, const uint64_t* __restrict src, int64_t n) {
    for (int64_t k = 0; k < n; ++k) dst[k] |= src[k];
}
__attribute__((target("avx2"))) void andWordsAvx2(uint64_t* __restrict dst, const uint64_t* __restrict src, int64_t n) {
    for (int64_t k = 0; k < n; ++k) dst[k] &= src[k];
}

}  // namespace ky::simd
#endif
