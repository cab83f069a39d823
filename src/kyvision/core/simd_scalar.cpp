// Baseline variants of the vectorised kernels: plain loops the compiler
// vectorises for the baseline processor (SSE2 on x86-64, with the 8-bit
// row mask written with its intrinsics).
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kyvision/core/simd.hpp"
#include "kyvision/core/simd_loops.hpp"

namespace ky::simd {

// Provides the kernels that run on any processor and that the dispatch pointers start from. Sums,
// row edges and run building expand the shared loop bodies, with only the 64-pixel mask and the
// bit count supplied here; the shift step and the word loops are written out.
void pixelSumsScalar(const Run* runs, size_t count, int64_t& n, int64_t& sr, int64_t& sc2) { KY_PIXEL_SUMS_BODY }

// __builtin_ctzll is undefined for 0, yet the edge loop asks again after the last bit is cleared;
// 64 keeps that spare slot write harmless.
static inline int ctzOr64(uint64_t t) { return t ? __builtin_ctzll(t) : 64; }

#if defined(__x86_64__)
static inline uint64_t mask16x4(const uint8_t* q, __m128i vlo, __m128i vr) {
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
        __m128i a = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k)), vlo);
        // A byte a is at most vr exactly when min(a, vr) equals a; SSE2 compares bytes for order
        // only as signed values. Group k fills mask bits 16k to 16k + 15.
        m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(a, vr), a))))
             << (16 * k);
    }
    return m;
}
#define KY_MASK_SSE2(q) mask16x4((q), vlo, vr)
int32_t rowEdgesScalar(const uint8_t* p, int32_t w, uint8_t lo, uint8_t hi, int32_t* e) {
    const __m128i vlo = _mm_set1_epi8(static_cast<char>(lo));
    const __m128i vr = _mm_set1_epi8(static_cast<char>(hi - lo));
    KY_ROW_EDGES(KY_MASK_SSE2, ctzOr64)
}
#else
static inline uint64_t mask64(const uint8_t* q, uint8_t lo, uint8_t range) {
    uint64_t m = 0;
    // The cast back to 8 bits wraps pixels below lo to large values: with lo 100 and range 50,
    // pixel 90 becomes 246 and fails.
    for (int k = 0; k < 64; ++k) m |= static_cast<uint64_t>(static_cast<uint8_t>(q[k] - lo) <= range) << k;
    return m;
}
#define KY_MASK_PLAIN(q) mask64((q), lo, range)
int32_t rowEdgesScalar(const uint8_t* p, int32_t w, uint8_t lo, uint8_t hi, int32_t* e) {
    KY_ROW_EDGES(KY_MASK_PLAIN, ctzOr64)
}
#endif

void edgesToRunsScalar(const int32_t* e, int32_t n, int32_t y, Run* out) { edgePairsToRuns(e, 0, n, y, out); }

// d must lie in 1 to 63, as a shift by 64 is undefined, and out must not be x, whose word i - 1 is
// still read after out[i - 1] is written.
void shiftStepScalar(const uint64_t* x, uint64_t* out, size_t n, int d, bool dilate) {
    for (size_t i = 0; i < n; ++i) {
        const uint64_t up = (x[i] << d) | (x[i - 1] >> (64 - d));
        const uint64_t dn = (x[i] >> d) | (x[i + 1] << (64 - d));
        out[i] = dilate ? (x[i] | up | dn) : (x[i] & up & dn);
    }
}

void orWordsScalar(uint64_t* __restrict dst, const uint64_t* __restrict src, int64_t n) {
    for (int64_t k = 0; k < n; ++k) dst[k] |= src[k];
}
void andWordsScalar(uint64_t* __restrict dst, const uint64_t* __restrict src, int64_t n) {
    for (int64_t k = 0; k < n; ++k) dst[k] &= src[k];
}

}  // namespace ky::simd
