// SPDX-License-Identifier: GPL-3.0-or-later
// SHA256 compression over 16 (AVX-512) or 8 (AVX2) messages at once, one message per 32-bit lane.
// Each kernel loads one block of every lane, turns the lane-major bytes into word-major vectors
// (word t of every lane in one register), expands the schedule and runs the 64 rounds on all lanes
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

#define MORVELL_SHA256_AVX512 \
    [[gnu::target("avx512f,avx512vl,avx512bw"), gnu::always_inline]] inline
#define MORVELL_SHA256_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

alignas(64) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// ---- AVX-512: 16 lanes ----------------------------------------------------------------------

MORVELL_SHA256_AVX512 __m512i Add(__m512i x, __m512i y) {
    return _mm512_add_epi32(x, y);
}

// Ternary-logic selectors: x ^ y ^ z, x ? y : z, majority of x, y, z.
constexpr int kXor3 = 0x96;
constexpr int kChoose = 0xCA;
constexpr int kMajority = 0xE8;

MORVELL_SHA256_AVX512 __m512i BigSigma0(__m512i x) {
    return _mm512_ternarylogic_epi32(_mm512_ror_epi32(x, 2), _mm512_ror_epi32(x, 13),
                                     _mm512_ror_epi32(x, 22), kXor3);
}
MORVELL_SHA256_AVX512 __m512i BigSigma1(__m512i x) {
    return _mm512_ternarylogic_epi32(_mm512_ror_epi32(x, 6), _mm512_ror_epi32(x, 11),
                                     _mm512_ror_epi32(x, 25), kXor3);
}
MORVELL_SHA256_AVX512 __m512i SmallSigma0(__m512i x) {
    return _mm512_ternarylogic_epi32(_mm512_ror_epi32(x, 7), _mm512_ror_epi32(x, 18),
                                     _mm512_srli_epi32(x, 3), kXor3);
}
MORVELL_SHA256_AVX512 __m512i SmallSigma1(__m512i x) {
    return _mm512_ternarylogic_epi32(_mm512_ror_epi32(x, 17), _mm512_ror_epi32(x, 19),
                                     _mm512_srli_epi32(x, 10), kXor3);
}

// One round; the caller renames the eight registers instead of moving them: d becomes the new e
// and h the new a.
MORVELL_SHA256_AVX512 void Round(__m512i a, __m512i b, __m512i c, __m512i& d, __m512i e, __m512i f,
                                 __m512i g, __m512i& h, const __m512i& w, std::uint32_t k) {
    const __m512i t1 = Add(Add(Add(h, Add(w, _mm512_set1_epi32(static_cast<int>(k)))),
                               _mm512_ternarylogic_epi32(e, f, g, kChoose)),
                           BigSigma1(e));
    d = Add(d, t1);
    h = Add(t1, Add(BigSigma0(a), _mm512_ternarylogic_epi32(a, b, c, kMajority)));
}

// Schedule word i of a run of 16 rounds in the 16-word window w: the loaded word in the first run,
// expanded in place in the later ones. Kept to 16 words so that they stay in registers.
MORVELL_SHA256_AVX512 __m512i Word(__m512i* w, int i, bool expand) {
    if (expand)
        w[i] = Add(Add(w[i], SmallSigma0(w[(i + 1) & 15])),
                   Add(w[(i + 9) & 15], SmallSigma1(w[(i + 14) & 15])));
    return w[i];
}

// ---- AVX2: 8 lanes ----------------------------------------------------------------------------

MORVELL_SHA256_AVX2 __m256i Add(__m256i x, __m256i y) {
    return _mm256_add_epi32(x, y);
}
MORVELL_SHA256_AVX2 __m256i Xor(__m256i x, __m256i y) {
    return _mm256_xor_si256(x, y);
}

// x >> n ^ x << (32 - n) for the three amounts of each sigma, shifts written out because the
// amounts must be immediates.
MORVELL_SHA256_AVX2 __m256i BigSigma0(__m256i x) {
    const __m256i right =
        Xor(Xor(_mm256_srli_epi32(x, 2), _mm256_srli_epi32(x, 13)), _mm256_srli_epi32(x, 22));
    const __m256i left =
        Xor(Xor(_mm256_slli_epi32(x, 30), _mm256_slli_epi32(x, 19)), _mm256_slli_epi32(x, 10));
    return Xor(right, left);
}
MORVELL_SHA256_AVX2 __m256i BigSigma1(__m256i x) {
    const __m256i right =
        Xor(Xor(_mm256_srli_epi32(x, 6), _mm256_srli_epi32(x, 11)), _mm256_srli_epi32(x, 25));
    const __m256i left =
        Xor(Xor(_mm256_slli_epi32(x, 26), _mm256_slli_epi32(x, 21)), _mm256_slli_epi32(x, 7));
    return Xor(right, left);
}
MORVELL_SHA256_AVX2 __m256i SmallSigma0(__m256i x) {
    const __m256i right =
        Xor(Xor(_mm256_srli_epi32(x, 7), _mm256_srli_epi32(x, 18)), _mm256_srli_epi32(x, 3));
    return Xor(right, Xor(_mm256_slli_epi32(x, 25), _mm256_slli_epi32(x, 14)));
}
MORVELL_SHA256_AVX2 __m256i SmallSigma1(__m256i x) {
    const __m256i right =
        Xor(Xor(_mm256_srli_epi32(x, 17), _mm256_srli_epi32(x, 19)), _mm256_srli_epi32(x, 10));
    return Xor(right, Xor(_mm256_slli_epi32(x, 15), _mm256_slli_epi32(x, 13)));
}

// One round as above, without c: `bc` carries b ^ c in and leaves a ^ b, which is the next round's
// b ^ c, so the majority costs three operations: b ^ ((a ^ b) & (b ^ c)).
MORVELL_SHA256_AVX2 void Round(__m256i a, __m256i b, __m256i& d, __m256i e, __m256i f, __m256i g,
                               __m256i& h, const __m256i& w, std::uint32_t k, __m256i& bc) {
    const __m256i choose = Xor(g, _mm256_and_si256(e, Xor(f, g)));
    const __m256i t1 =
        Add(Add(Add(h, Add(w, _mm256_set1_epi32(static_cast<int>(k)))), choose), BigSigma1(e));
    const __m256i ab = Xor(a, b);
    const __m256i majority = Xor(b, _mm256_and_si256(ab, bc));
    bc = ab;
    d = Add(d, t1);
    h = Add(t1, Add(BigSigma0(a), majority));
}

// Schedule words t .. t + 7 of the whole block, each made just before its round so that the
// expansion and the rounds share the ports (16 registers cannot hold the window here).
MORVELL_SHA256_AVX2 void Expand8(__m256i* w, int t) {
#pragma GCC unroll 8
    for (int i = t; i < t + 8; ++i)
        w[i] = Add(Add(w[i - 16], SmallSigma0(w[i - 15])), Add(w[i - 7], SmallSigma1(w[i - 2])));
}

#undef MORVELL_SHA256_AVX512
#undef MORVELL_SHA256_AVX2

// With the SHA extensions each message keeps its state as two registers (ABEF and CDGH, the order
// their round instruction takes) and its schedule as four; the messages' rounds are interleaved,
// since each round waits on the one before it in its own message only.
#define MORVELL_SHA_NI [[gnu::target("sha,sse4.1,ssse3"), gnu::always_inline]] inline

struct ShaNiState {
    __m128i abef;
    __m128i cdgh;
};

// Lane `lane` of word-major `state` (kShaNiLanes lanes) in the instructions' order.
MORVELL_SHA_NI ShaNiState LoadShaNi(const std::uint32_t* state, int lane) {
    alignas(16) std::uint32_t h[8];
    for (int w = 0; w < 8; ++w) h[w] = state[w * kShaNiLanes + lane];
    const __m128i dcba =
        _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
    const __m128i efgh =
        _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    return {_mm_alignr_epi8(dcba, efgh, 8), _mm_blend_epi16(efgh, dcba, 0xF0)};
}

MORVELL_SHA_NI void StoreShaNi(const ShaNiState& s, std::uint32_t* state, int lane) {
    const __m128i feba = _mm_shuffle_epi32(s.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xB1);
    alignas(16) std::uint32_t h[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_store_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
    for (int w = 0; w < 8; ++w) state[w * kShaNiLanes + lane] = h[w];
}

// `blocks` blocks of each of N messages, their rounds interleaved.
template <int N>
[[gnu::target("sha,sse4.1,ssse3")]] void ShaNiBlocks(ShaNiState* s, const unsigned char** row,
                                                     std::size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    for (std::size_t b = 0; b < blocks; ++b) {
        ShaNiState saved[N];
        __m128i w[N][4];
        for (int n = 0; n < N; ++n) saved[n] = s[n];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g));
#pragma GCC unroll 4
            for (int n = 0; n < N; ++n) {
                __m128i words;
                if (g < 4) {
                    words = _mm_shuffle_epi8(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row[n] + 16 * g)),
                        byteSwap);
                } else {
                    // Words 4g..4g+3 of the schedule from the four before them.
                    const __m128i partial =
                        _mm_add_epi32(_mm_sha256msg1_epu32(w[n][g & 3], w[n][(g + 1) & 3]),
                                      _mm_alignr_epi8(w[n][(g + 3) & 3], w[n][(g + 2) & 3], 4));
                    words = _mm_sha256msg2_epu32(partial, w[n][(g + 3) & 3]);
                }
                w[n][g & 3] = words;
                const __m128i sum = _mm_add_epi32(words, k);
                s[n].cdgh = _mm_sha256rnds2_epu32(s[n].cdgh, s[n].abef, sum);
                s[n].abef =
                    _mm_sha256rnds2_epu32(s[n].abef, s[n].cdgh, _mm_shuffle_epi32(sum, 0x0E));
            }
        }
        for (int n = 0; n < N; ++n) {
            s[n].abef = _mm_add_epi32(s[n].abef, saved[n].abef);
            s[n].cdgh = _mm_add_epi32(s[n].cdgh, saved[n].cdgh);
            row[n] += 64;
        }
    }
}

#undef MORVELL_SHA_NI

}  // namespace

__attribute__((target("avx512f,avx512vl,avx512bw"))) void Sha256Avx512(
    std::uint32_t* state, const unsigned char* const* data, std::size_t blocks,
    std::uint32_t active) {
    kernel::BigEndianBlocks16<8, 16>(
        state, data, blocks, active, [](__m512i* v, __m512i* w) MORVELL_LANES_AVX512 {
            __m512i a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
#pragma GCC unroll 4
            for (int t = 0; t < 64; t += 16) {
                Round(a, b, c, d, e, f, g, h, Word(w, 0, t > 0), kRound[t + 0]);
                Round(h, a, b, c, d, e, f, g, Word(w, 1, t > 0), kRound[t + 1]);
                Round(g, h, a, b, c, d, e, f, Word(w, 2, t > 0), kRound[t + 2]);
                Round(f, g, h, a, b, c, d, e, Word(w, 3, t > 0), kRound[t + 3]);
                Round(e, f, g, h, a, b, c, d, Word(w, 4, t > 0), kRound[t + 4]);
                Round(d, e, f, g, h, a, b, c, Word(w, 5, t > 0), kRound[t + 5]);
                Round(c, d, e, f, g, h, a, b, Word(w, 6, t > 0), kRound[t + 6]);
                Round(b, c, d, e, f, g, h, a, Word(w, 7, t > 0), kRound[t + 7]);
                Round(a, b, c, d, e, f, g, h, Word(w, 8, t > 0), kRound[t + 8]);
                Round(h, a, b, c, d, e, f, g, Word(w, 9, t > 0), kRound[t + 9]);
                Round(g, h, a, b, c, d, e, f, Word(w, 10, t > 0), kRound[t + 10]);
                Round(f, g, h, a, b, c, d, e, Word(w, 11, t > 0), kRound[t + 11]);
                Round(e, f, g, h, a, b, c, d, Word(w, 12, t > 0), kRound[t + 12]);
                Round(d, e, f, g, h, a, b, c, Word(w, 13, t > 0), kRound[t + 13]);
                Round(c, d, e, f, g, h, a, b, Word(w, 14, t > 0), kRound[t + 14]);
                Round(b, c, d, e, f, g, h, a, Word(w, 15, t > 0), kRound[t + 15]);
            }
            v[0] = a, v[1] = b, v[2] = c, v[3] = d, v[4] = e, v[5] = f, v[6] = g, v[7] = h;
        });
}

__attribute__((target("avx2"))) void Sha256Avx2(std::uint32_t* state,
                                                const unsigned char* const* data,
                                                std::size_t blocks, std::uint32_t active) {
    kernel::BigEndianBlocks8<8, 64>(
        state, data, blocks, active, [](__m256i* v, __m256i* w) MORVELL_LANES_AVX2 {
            __m256i a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
            __m256i bc = Xor(b, c);
            for (int t = 0; t < 64; t += 8) {
                if (t >= 16) Expand8(w, t);
                Round(a, b, d, e, f, g, h, w[t], kRound[t], bc);
                Round(h, a, c, d, e, f, g, w[t + 1], kRound[t + 1], bc);
                Round(g, h, b, c, d, e, f, w[t + 2], kRound[t + 2], bc);
                Round(f, g, a, b, c, d, e, w[t + 3], kRound[t + 3], bc);
                Round(e, f, h, a, b, c, d, w[t + 4], kRound[t + 4], bc);
                Round(d, e, g, h, a, b, c, w[t + 5], kRound[t + 5], bc);
                Round(c, d, f, g, h, a, b, w[t + 6], kRound[t + 6], bc);
                Round(b, c, e, f, g, h, a, w[t + 7], kRound[t + 7], bc);
            }
            v[0] = a, v[1] = b, v[2] = c, v[3] = d, v[4] = e, v[5] = f, v[6] = g, v[7] = h;
        });
}

// Only the busy lanes are hashed: an idle lane costs nothing here, unlike in a vector's lanes.
[[gnu::target("sha,sse4.1,ssse3")]] void Sha256ShaNi(std::uint32_t* state,
                                                     const unsigned char* const* data,
                                                     std::size_t blocks, std::uint32_t active) {
    int busy[kShaNiLanes];
    const unsigned char* row[kShaNiLanes];
    ShaNiState s[kShaNiLanes];
    int n = 0;
    for (int l = 0; l < kShaNiLanes; ++l) {
        if (!((active >> l) & 1u)) continue;
        busy[n] = l;
        row[n] = data[l];
        s[n] = LoadShaNi(state, l);
        ++n;
    }
    // The interleaving for each number of busy lanes.
    using Blocks = void (*)(ShaNiState*, const unsigned char**, std::size_t);
    constexpr Blocks kBlocksOf[kShaNiLanes + 1] = {nullptr, ShaNiBlocks<1>, ShaNiBlocks<2>,
                                                   ShaNiBlocks<3>, ShaNiBlocks<4>};
    if (n == 0) return;
    kBlocksOf[n](s, row, blocks);
    for (int i = 0; i < n; ++i) StoreShaNi(s[i], state, busy[i]);
}

}  // namespace morvell::lanes
