// Bit rows: 64 columns per word, used by the dense kernels of threshold and
// morphology to turn column masks into runs.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kyvision/core/region.hpp"

namespace ky {

// Emits the run boundaries in the low n bits of m (bit i = column x + i).
// `in` says whether a run is open before bit 0 and is updated; a run still
// open after bit n-1 stays open.
inline void emitMask(uint64_t m, int n, int32_t x, int32_t y, bool& in, int32_t& start, Runs& out) {
    uint64_t t = m ^ ((m << 1) | (in ? 1u : 0u));
    if (n < 64) t &= (uint64_t(1) << n) - 1;
    while (t) {
        int p = __builtin_ctzll(t);
        t &= t - 1;
        if (!in)
            start = x + p;
        else
            out.push_back({y, start, x + p - 1});
        in = !in;
    }
}

// Sets bits s..e (inclusive).
inline void fillBits(uint64_t* w, int64_t s, int64_t e) {
    int64_t ws = s >> 6, we = e >> 6;
    uint64_t ms = ~uint64_t(0) << (s & 63), me = ~uint64_t(0) >> (63 - (e & 63));
    if (ws == we) {
        w[ws] |= ms & me;
        return;
    }
    w[ws] |= ms;
    for (int64_t k = ws + 1; k < we; ++k) w[k] = ~uint64_t(0);
    w[we] |= me;
}

// Sets bits s..e (inclusive) without data-dependent branches for spans that
// touch at most four words: the four words from s's word on are always
// written (w must have three spare words past e's word).
inline void fillBitsFast(uint64_t* w, int64_t s, int64_t e) {
    const int64_t ws = s >> 6;
    if ((e >> 6) - ws > 3) {
        fillBits(w, s, e);
        return;
    }
    const int64_t eRel = e - (ws << 6);  // 0 .. 255
    uint64_t* p = w + ws;
    for (int k = 0; k < 4; ++k) {
        // bits 0..ek of word k: (2 << ek) - 1 with ek clamped to 0..63,
        // nothing when the span ends before the word
        const int64_t ek = eRel - 64 * k;
        const int64_t c = std::min<int64_t>(std::max<int64_t>(ek, 0), 63);
        uint64_t m = ((uint64_t(1) << c) << 1) - 1;
        m &= uint64_t(0) - static_cast<uint64_t>(ek >= 0);
        if (k == 0) m &= ~uint64_t(0) << (s & 63);
        p[k] |= m;
    }
}

}  // namespace ky
