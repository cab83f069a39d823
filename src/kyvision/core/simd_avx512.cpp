// AVX-512 variants of the vectorised kernels.
#if defined(__x86_64__)
#include <immintrin.h>

#include "kyvision/core/simd.hpp"
#include "kyvision/core/simd_loops.hpp"

namespace ky::simd {

// The run sums: the plain loop built for AVX-512.
__attribute__((target("avx512f,avx512dq"))) void pixelSumsAvx512(const Run* runs, size_t count, int64_t& n,
                                                                 int64_t& sr, int64_t& sc2) {
    KY_PIXEL_SUMS_BODY
}

// With AVX-512 the row mask is one compare, and the edge columns of a block
// are packed by one compress (up to 16 per block without a branch).
alignas(64) static const uint8_t kLane[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                              16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
                                              32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                                              48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

// (GCC's intrinsic headers build the narrowing casts from deliberately
// undefined vectors and then warn about them)
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,popcnt"))) int32_t rowEdgesAvx512(const uint8_t* p, int32_t w,
                                                                                            uint8_t lo, uint8_t hi,
                                                                                            int32_t* e) {
    const __m512i vlo = _mm512_set1_epi8(static_cast<char>(lo));
    const __m512i vr = _mm512_set1_epi8(static_cast<char>(hi - lo));
    const __m512i lane = _mm512_load_si512(kLane);
    const uint8_t range = static_cast<uint8_t>(hi - lo);
    int32_t n = 0, x = 0;
    uint64_t carry = 0;
    // beyond 16 edges in a block the rest are written one by one
    auto rest = [&](uint64_t t, int32_t at, int32_t base) {
        for (int k = 0; k < 16; ++k) t &= t - 1;
        for (; t; t &= t - 1) e[at++] = base + __builtin_ctzll(t);
    };
    // two blocks per step: their compresses do not wait for each other
    for (; x + 128 <= w; x += 128) {
        const uint64_t m0 = _mm512_cmple_epu8_mask(_mm512_sub_epi8(_mm512_loadu_si512(p + x), vlo), vr);
        const uint64_t m1 = _mm512_cmple_epu8_mask(_mm512_sub_epi8(_mm512_loadu_si512(p + x + 64), vlo), vr);
        const uint64_t t0 = m0 ^ ((m0 << 1) | carry);
        const uint64_t t1 = m1 ^ ((m1 << 1) | (m0 >> 63));
        carry = m1 >> 63;
        const int c0 = static_cast<int>(_mm_popcnt_u64(t0)), c1 = static_cast<int>(_mm_popcnt_u64(t1));
        const __m512i p0 = _mm512_maskz_compress_epi8(t0, lane), p1 = _mm512_maskz_compress_epi8(t1, lane);
        _mm512_storeu_si512(e + n, _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(p0)), _mm512_set1_epi32(x)));
        if (c0 > 16) rest(t0, n + 16, x);
        _mm512_storeu_si512(e + n + c0, _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(p1)),
                                                          _mm512_set1_epi32(x + 64)));
        if (c1 > 16) rest(t1, n + c0 + 16, x + 64);
        n += c0 + c1;
    }
    for (; x + 64 <= w; x += 64) {
        const uint64_t m = _mm512_cmple_epu8_mask(_mm512_sub_epi8(_mm512_loadu_si512(p + x), vlo), vr);
        const uint64_t t = m ^ ((m << 1) | carry);
        carry = m >> 63;
        const int c = static_cast<int>(_mm_popcnt_u64(t));
        const __m512i packed = _mm512_maskz_compress_epi8(t, lane);
        _mm512_storeu_si512(e + n, _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(packed)),
                                                     _mm512_set1_epi32(x)));
        if (c > 16) rest(t, n + 16, x);
        n += c;
    }
    KY_ROW_EDGES_TAIL
}

// Pairs of edges (start, end + 1) into runs (row, start, end), eight runs
// per step: two permutes place the row and the edges, one subtraction makes
// the ends inclusive.
__attribute__((target("avx512f"))) void edgesToRunsAvx512(const int32_t* e, int32_t n, int32_t y, Run* out) {
    static_assert(sizeof(Run) == 12, "runs are three packed 32-bit values");
    // index < 16 takes an edge, 16 takes the row (second source)
    const __m512i lo = _mm512_setr_epi32(16, 0, 1, 16, 2, 3, 16, 4, 5, 16, 6, 7, 16, 8, 9, 16);
    const __m512i hi = _mm512_setr_epi32(10, 11, 16, 12, 13, 16, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i one = _mm512_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1);
    const __m512i row = _mm512_set1_epi32(y);
    int32_t i = 0;
    auto* dst = reinterpret_cast<int32_t*>(out);
    for (; i + 16 <= n; i += 16, dst += 24) {
        const __m512i ed = _mm512_sub_epi32(_mm512_loadu_si512(e + i), one);
        _mm512_storeu_si512(dst, _mm512_permutex2var_epi32(ed, lo, row));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16),
                            _mm512_castsi512_si256(_mm512_permutex2var_epi32(ed, hi, row)));
    }
    edgePairsToRuns(e, i, n, y, out + i / 2);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Bit-row shift step, eight words per step with the double shifts.
__attribute__((target("avx512f,avx512vbmi2"))) void shiftStepAvx512(const uint64_t* x, uint64_t* out, size_t n, int d,
                                                                    bool dilate) {
    const __m512i dv = _mm512_set1_epi64(d);
    for (size_t i = 0; i < n; i += 8) {
        const __m512i c = _mm512_loadu_si512(x + i);
        const __m512i up = _mm512_shldv_epi64(c, _mm512_loadu_si512(x + i - 1), dv);
        const __m512i dn = _mm512_shrdv_epi64(c, _mm512_loadu_si512(x + i + 1), dv);
        _mm512_storeu_si512(out + i, dilate ? _mm512_or_si512(c, _mm512_or_si512(up, dn))
                                            : _mm512_and_si512(c, _mm512_and_si512(up, dn)));
    }
}

}  // namespace ky::simd
#endif
