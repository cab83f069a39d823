// Vectorised kernels of the region code. Each kernel has a plain variant
// (built for the baseline processor) and, on x86-64, variants for AVX2 and
// AVX-512 in files of their own. simd_dispatch.cpp checks the processor
// once, when the library is loaded, and points the kernel pointers below at
// the best variant; the algorithms call only the pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kyvision/core/region.hpp"

namespace ky::simd {

// Pixel count, row sum and twice the column sum (which keeps the run means
// exact) over `count` runs.
using PixelSumsFn = void (*)(const Run* runs, size_t count, int64_t& n, int64_t& sr, int64_t& sc2);
// Column edges of the pixels lo <= v <= hi in an 8-bit row of w pixels,
// alternately run starts and ends + 1; returns their number. `e` needs room
// for w + 72 entries.
using RowEdgesFn = int32_t (*)(const uint8_t* p, int32_t w, uint8_t lo, uint8_t hi, int32_t* e);
// Pairs of edges (start, end + 1) of row y into runs; n is even.
using EdgesToRunsFn = void (*)(const int32_t* e, int32_t n, int32_t y, Run* out);
// One step of a bit-row shift: out[i] = x[i] together with x shifted d
// columns either way (or for dilation, and for erosion). x[-1] and x[n]
// must be readable; n is a multiple of 8.
using ShiftStepFn = void (*)(const uint64_t* x, uint64_t* out, size_t n, int d, bool dilate);
// dst |= src, dst &= src over n words.
using WordsFn = void (*)(uint64_t* __restrict dst, const uint64_t* __restrict src, int64_t n);

// The chosen variants (simd_dispatch.cpp).
extern PixelSumsFn pixelSums;
extern RowEdgesFn rowEdges;
extern EdgesToRunsFn edgesToRuns;
extern ShiftStepFn shiftStep;
extern WordsFn orWords;
extern WordsFn andWords;

// ------------------------------------------------------------- variants
// baseline (simd_scalar.cpp)
void pixelSumsScalar(const Run* runs, size_t count, int64_t& n, int64_t& sr, int64_t& sc2);
int32_t rowEdgesScalar(const uint8_t* p, int32_t w, uint8_t lo, uint8_t hi, int32_t* e);
void edgesToRunsScalar(const int32_t* e, int32_t n, int32_t y, Run* out);
void shiftStepScalar(const uint64_t* x, uint64_t* out, size_t n, int d, bool dilate);
void orWordsScalar(uint64_t* __restrict dst, const uint64_t* __restrict src, int64_t n);
void andWordsScalar(uint64_t* __restrict dst, const uint64_t* __restrict src, int64_t n);

#if defined(__x86_64__)
// AVX2 with BMI and POPCNT (simd_avx2.cpp)
int32_t rowEdgesAvx2(const uint8_t* p, int32_t w, uint8_t lo, uint8_t hi, int32_t* e);
void orWordsAvx2(uint64_t* __restrict dst, const uint64_t* __restrict src, int64_t n);
void andWordsAvx2(uint64_t* __restrict dst, const uint64_t* __restrict src, int64_t n);

// AVX-512 (simd_avx512.cpp); each needs the features named at its use in
// simd_dispatch.cpp
void pixelSumsAvx512(const Run* runs, size_t count, int64_t& n, int64_t& sr, int64_t& sc2);
int32_t rowEdgesAvx512(const uint8_t* p, int32_t w, uint8_t lo, uint8_t hi, int32_t* e);
void edgesToRunsAvx512(const int32_t* e, int32_t n, int32_t y, Run* out);
void shiftStepAvx512(const uint64_t* x, uint64_t* out, size_t n, int d, bool dilate);
#endif

}  // namespace ky::simd
