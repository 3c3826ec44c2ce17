// SPDX-License-Identifier: GPL-3.0-or-later
// SHA1 compression over 16 (AVX-512) or 8 (AVX2) messages at once, one message per 32-bit lane.
// Each kernel loads one block of every lane, turns the lane-major bytes into word-major vectors
// (word t of every lane in one register), expands the schedule and runs the 80 rounds on all lanes
// together. Lanes that sit out hash a zero block and their chaining value is never written back.

// GCC 12 reports the deliberately undefined source operand inside its own AVX-512 intrinsics as
// maybe uninitialised once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "digest/LaneKernels.h"

namespace morvell::lanes {
namespace {

#define MORVELL_SHA1_AVX512 [[gnu::target("avx512f,avx512vl,avx512bw"), gnu::always_inline]] inline
#define MORVELL_SHA1_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

// Round constants of the four groups of 20 rounds.
constexpr int kRound0 = 0x5a827999;
constexpr int kRound1 = 0x6ed9eba1;
constexpr int kRound2 = static_cast<int>(0x8f1bbcdcu);
constexpr int kRound3 = static_cast<int>(0xca62c1d6u);

// ---- AVX-512: 16 lanes ----------------------------------------------------------------------

MORVELL_SHA1_AVX512 __m512i Add(__m512i x, __m512i y) {
    return _mm512_add_epi32(x, y);
}

// Ternary-logic selectors of the round functions: x ? y : z, x ^ y ^ z, majority of x, y, z.
constexpr int kChoose = 0xCA;
constexpr int kParity = 0x96;
constexpr int kMajority = 0xE8;

// One round; the caller renames the five registers instead of moving them: e becomes the new a.
// `wk` is the schedule word plus the round constant. The rotated a is added last: it is the only
// term that waits for the previous round.
template <int kFunction>
MORVELL_SHA1_AVX512 void Round(__m512i a, __m512i& b, __m512i c, __m512i d, __m512i& e,
                               __m512i wk) {
    e = Add(Add(Add(e, wk), _mm512_ternarylogic_epi32(b, c, d, kFunction)), _mm512_rol_epi32(a, 5));
    b = _mm512_rol_epi32(b, 30);
}

// Schedule word t in the 16-word window w: the loaded word for the first 16 rounds, expanded in
// place after that. Kept to 16 words so that they stay in registers.
MORVELL_SHA1_AVX512 __m512i Word(__m512i* w, int t) {
    if (t >= 16)
        w[t & 15] = _mm512_rol_epi32(
            _mm512_xor_si512(_mm512_ternarylogic_epi32(w[(t - 3) & 15], w[(t - 8) & 15],
                                                       w[(t - 14) & 15], kParity),
                             w[t & 15]),
            1);
    return w[t & 15];
}

// Rounds first .. first + 19, of one function; fully unrolled so that every window index is a
// constant.
template <int kFunction>
MORVELL_SHA1_AVX512 void Rounds20(__m512i& a, __m512i& b, __m512i& c, __m512i& d, __m512i& e,
                                  __m512i* w, int first, __m512i k) {
#pragma GCC unroll 4
    for (int t = first; t < first + 20; t += 5) {
        Round<kFunction>(a, b, c, d, e, Add(Word(w, t), k));
        Round<kFunction>(e, a, b, c, d, Add(Word(w, t + 1), k));
        Round<kFunction>(d, e, a, b, c, Add(Word(w, t + 2), k));
        Round<kFunction>(c, d, e, a, b, Add(Word(w, t + 3), k));
        Round<kFunction>(b, c, d, e, a, Add(Word(w, t + 4), k));
    }
}

// ---- AVX2: 8 lanes ----------------------------------------------------------------------------

MORVELL_SHA1_AVX2 __m256i Add(__m256i x, __m256i y) {
    return _mm256_add_epi32(x, y);
}
MORVELL_SHA1_AVX2 __m256i Xor(__m256i x, __m256i y) {
    return _mm256_xor_si256(x, y);
}
MORVELL_SHA1_AVX2 __m256i And(__m256i x, __m256i y) {
    return _mm256_and_si256(x, y);
}
MORVELL_SHA1_AVX2 __m256i Or(__m256i x, __m256i y) {
    return _mm256_or_si256(x, y);
}

MORVELL_SHA1_AVX2 __m256i Rotl1(__m256i x) {
    return Or(_mm256_slli_epi32(x, 1), _mm256_srli_epi32(x, 31));
}
MORVELL_SHA1_AVX2 __m256i Rotl5(__m256i x) {
    return Or(_mm256_slli_epi32(x, 5), _mm256_srli_epi32(x, 27));
}
MORVELL_SHA1_AVX2 __m256i Rotl30(__m256i x) {
    return Or(_mm256_slli_epi32(x, 30), _mm256_srli_epi32(x, 2));
}

// The round functions named by the same selectors, in plain logic.
template <int kFunction>
MORVELL_SHA1_AVX2 __m256i Mix(__m256i b, __m256i c, __m256i d) {
    if constexpr (kFunction == kChoose) return Xor(d, And(b, Xor(c, d)));
    if constexpr (kFunction == kParity) return Xor(Xor(b, c), d);
    return Or(And(b, c), And(d, Or(b, c)));
}

template <int kFunction>
MORVELL_SHA1_AVX2 void Round(__m256i a, __m256i& b, __m256i c, __m256i d, __m256i& e, __m256i wk) {
    e = Add(Add(e, wk), Add(Rotl5(a), Mix<kFunction>(b, c, d)));
    b = Rotl30(b);
}

// The same window; with 16 registers in all, part of it lives on the stack, but expanding each
// word next to its round still beats a separate pass.
MORVELL_SHA1_AVX2 __m256i Word(__m256i* w, int t) {
    if (t >= 16)
        w[t & 15] =
            Rotl1(Xor(Xor(w[(t - 3) & 15], w[(t - 8) & 15]), Xor(w[(t - 14) & 15], w[t & 15])));
    return w[t & 15];
}

template <int kFunction>
MORVELL_SHA1_AVX2 void Rounds20(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i& e,
                                __m256i* w, int first, __m256i k) {
#pragma GCC unroll 4
    for (int t = first; t < first + 20; t += 5) {
        Round<kFunction>(a, b, c, d, e, Add(Word(w, t), k));
        Round<kFunction>(e, a, b, c, d, Add(Word(w, t + 1), k));
        Round<kFunction>(d, e, a, b, c, Add(Word(w, t + 2), k));
        Round<kFunction>(c, d, e, a, b, Add(Word(w, t + 3), k));
        Round<kFunction>(b, c, d, e, a, Add(Word(w, t + 4), k));
    }
}

#undef MORVELL_SHA1_AVX512
#undef MORVELL_SHA1_AVX2

}  // namespace

__attribute__((target("avx512f,avx512vl,avx512bw"))) void Sha1Avx512(
    std::uint32_t* state, const unsigned char* const* data, std::size_t blocks,
    std::uint32_t active) {
    kernel::BigEndianBlocks16<5, 16>(
        state, data, blocks, active, [](__m512i* v, __m512i* w) MORVELL_LANES_AVX512 {
            Rounds20<kChoose>(v[0], v[1], v[2], v[3], v[4], w, 0, _mm512_set1_epi32(kRound0));
            Rounds20<kParity>(v[0], v[1], v[2], v[3], v[4], w, 20, _mm512_set1_epi32(kRound1));
            Rounds20<kMajority>(v[0], v[1], v[2], v[3], v[4], w, 40, _mm512_set1_epi32(kRound2));
            Rounds20<kParity>(v[0], v[1], v[2], v[3], v[4], w, 60, _mm512_set1_epi32(kRound3));
        });
}

__attribute__((target("avx2"))) void Sha1Avx2(std::uint32_t* state,
                                              const unsigned char* const* data, std::size_t blocks,
                                              std::uint32_t active) {
    kernel::BigEndianBlocks8<5, 16>(
        state, data, blocks, active, [](__m256i* v, __m256i* w) MORVELL_LANES_AVX2 {
            Rounds20<kChoose>(v[0], v[1], v[2], v[3], v[4], w, 0, _mm256_set1_epi32(kRound0));
            Rounds20<kParity>(v[0], v[1], v[2], v[3], v[4], w, 20, _mm256_set1_epi32(kRound1));
            Rounds20<kMajority>(v[0], v[1], v[2], v[3], v[4], w, 40, _mm256_set1_epi32(kRound2));
            Rounds20<kParity>(v[0], v[1], v[2], v[3], v[4], w, 60, _mm256_set1_epi32(kRound3));
        });
}

}  // namespace morvell::lanes
