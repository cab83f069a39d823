// Loop bodies shared by several variants of a kernel (simd_*.cpp only):
// each variant compiles the same loop for its own instruction set.
#pragma once

#include <cstdint>

#include "kyvision/core/region.hpp"

// Integer sums over runs: a plain loop the compiler vectorises.
#define KY_PIXEL_SUMS_BODY                                                         \
    int64_t a = 0, b = 0, c = 0;                                                   \
    for (size_t i = 0; i < count; ++i) {                                           \
        const int64_t k = static_cast<int64_t>(runs[i].ce) - runs[i].cb + 1;       \
        a += k;                                                                    \
        b += k * runs[i].r;                                                        \
        c += k * (static_cast<int64_t>(runs[i].cb) + runs[i].ce);                  \
    }                                                                              \
    n = a;                                                                         \
    sr = b;                                                                        \
    sc2 = c;

// 8-bit rows are scanned in two steps. A vector loop turns 64 pixels into a
// mask (lo <= v <= hi as (v - lo) <= (hi - lo) on unsigned bytes) and the
// mask's transitions into column edges. Four edge slots are written for
// every block whether it has edges or not (slots past the count are
// overwritten later): no branch depends on the picture unless a block holds
// more than four edges. The edges, alternately run starts and ends, then
// become runs.
#define KY_ROW_EDGES(MASK64, CTZ)                                                            \
    const uint8_t range = static_cast<uint8_t>(hi - lo);                                   \
    int32_t n = 0, x = 0;                                                                  \
    uint64_t carry = 0;                                                                    \
    for (; x + 64 <= w; x += 64) {                                                         \
        const uint64_t m = MASK64(p + x);                                                  \
        uint64_t t = m ^ ((m << 1) | carry);                                               \
        carry = m >> 63;                                                                   \
        const int c = __builtin_popcountll(t);                                             \
        e[n] = x + CTZ(t);                                                                 \
        t &= t - 1;                                                                        \
        e[n + 1] = x + CTZ(t);                                                             \
        t &= t - 1;                                                                        \
        e[n + 2] = x + CTZ(t);                                                             \
        t &= t - 1;                                                                        \
        e[n + 3] = x + CTZ(t);                                                             \
        t &= t - 1;                                                                        \
        for (int k = n + 4; t; ++k) {                                                      \
            e[k] = x + CTZ(t);                                                             \
            t &= t - 1;                                                                    \
        }                                                                                  \
        n += c;                                                                            \
    }                                                                                      \
    KY_ROW_EDGES_TAIL

// The pixels after the last whole block of 64, one by one.
#define KY_ROW_EDGES_TAIL                                                                  \
    for (; x < w; ++x) {                                                                   \
        const uint64_t b = static_cast<uint8_t>(p[x] - lo) <= range;                       \
        if (b != carry) e[n++] = x;                                                        \
        carry = b;                                                                         \
    }                                                                                      \
    if (carry) e[n++] = w;                                                                 \
    return n;

namespace ky::simd {

// Edge pairs i.. of row y into runs, one by one.
static inline void edgePairsToRuns(const int32_t* e, int32_t i, int32_t n, int32_t y, Run* r) {
    for (; i < n; i += 2) *r++ = {y, e[i], e[i + 1] - 1};
}

}  // namespace ky::simd
