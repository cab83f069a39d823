// The one place that picks the variant of each vectorised kernel: the
// pointers start at the baseline variants and are moved to faster ones once,
// while the library is loaded, by what the processor reports.
#include "kyvision/core/simd.hpp"

namespace ky::simd {

PixelSumsFn pixelSums = pixelSumsScalar;
RowEdgesFn rowEdges = rowEdgesScalar;
EdgesToRunsFn edgesToRuns = edgesToRunsScalar;
ShiftStepFn shiftStep = shiftStepScalar;
WordsFn orWords = orWordsScalar;
WordsFn andWords = andWordsScalar;

namespace {

#if defined(__x86_64__)
bool choose() {
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool bmiPopcnt = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
    const bool avx512f = __builtin_cpu_supports("avx512f");
    const bool avx512dq = avx512f && __builtin_cpu_supports("avx512dq");
    const bool avx512vbmi2 = avx512f && __builtin_cpu_supports("avx512vbmi2");
    const bool avx512bw = avx512f && __builtin_cpu_supports("avx512bw");

    if (avx512dq) pixelSums = pixelSumsAvx512;
    if (avx512bw && avx512vbmi2 && bmiPopcnt) {
        rowEdges = rowEdgesAvx512;
        edgesToRuns = edgesToRunsAvx512;
    } else if (avx2 && bmiPopcnt) {
        rowEdges = rowEdgesAvx2;
    }
    if (avx512vbmi2) shiftStep = shiftStepAvx512;
    if (avx2) {
        orWords = orWordsAvx2;
        andWords = andWordsAvx2;
    }
    return true;
}
#else
bool choose() { return true; }
#endif

[[maybe_unused]] const bool g_chosen = choose();

}  // namespace

}  // namespace ky::simd
