// SPDX-License-Identifier: GPL-3.0-or-later
// MD4 (RFC 1320) over 16 or 8 messages at once, one message in each 32-bit lane.

// GCC 12 takes the undefined merge source inside the AVX-512 intrinsics for a value used
// uninitialised; it is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "digest/LaneKernels.h"

namespace morvell::lanes {

#define MORVELL_AVX512 __attribute__((target("avx512f,avx512vl,avx512bw")))
#define MORVELL_AVX2 __attribute__((target("avx2")))

// The 48 steps: STEP(function, a, b, c, d, message word, rotation).
#define MD4_STEPS(STEP)          \
    STEP(F, a, b, c, d, 0, 3);   \
    STEP(F, d, a, b, c, 1, 7);   \
    STEP(F, c, d, a, b, 2, 11);  \
    STEP(F, b, c, d, a, 3, 19);  \
    STEP(F, a, b, c, d, 4, 3);   \
    STEP(F, d, a, b, c, 5, 7);   \
    STEP(F, c, d, a, b, 6, 11);  \
    STEP(F, b, c, d, a, 7, 19);  \
    STEP(F, a, b, c, d, 8, 3);   \
    STEP(F, d, a, b, c, 9, 7);   \
    STEP(F, c, d, a, b, 10, 11); \
    STEP(F, b, c, d, a, 11, 19); \
    STEP(F, a, b, c, d, 12, 3);  \
    STEP(F, d, a, b, c, 13, 7);  \
    STEP(F, c, d, a, b, 14, 11); \
    STEP(F, b, c, d, a, 15, 19); \
    STEP(G, a, b, c, d, 0, 3);   \
    STEP(G, d, a, b, c, 4, 5);   \
    STEP(G, c, d, a, b, 8, 9);   \
    STEP(G, b, c, d, a, 12, 13); \
    STEP(G, a, b, c, d, 1, 3);   \
    STEP(G, d, a, b, c, 5, 5);   \
    STEP(G, c, d, a, b, 9, 9);   \
    STEP(G, b, c, d, a, 13, 13); \
    STEP(G, a, b, c, d, 2, 3);   \
    STEP(G, d, a, b, c, 6, 5);   \
    STEP(G, c, d, a, b, 10, 9);  \
    STEP(G, b, c, d, a, 14, 13); \
    STEP(G, a, b, c, d, 3, 3);   \
    STEP(G, d, a, b, c, 7, 5);   \
    STEP(G, c, d, a, b, 11, 9);  \
    STEP(G, b, c, d, a, 15, 13); \
    STEP(H, a, b, c, d, 0, 3);   \
    STEP(H, d, a, b, c, 8, 9);   \
    STEP(H, c, d, a, b, 4, 11);  \
    STEP(H, b, c, d, a, 12, 15); \
    STEP(H, a, b, c, d, 2, 3);   \
    STEP(H, d, a, b, c, 10, 9);  \
    STEP(H, c, d, a, b, 6, 11);  \
    STEP(H, b, c, d, a, 14, 15); \
    STEP(H, a, b, c, d, 1, 3);   \
    STEP(H, d, a, b, c, 9, 9);   \
    STEP(H, c, d, a, b, 5, 11);  \
    STEP(H, b, c, d, a, 13, 15); \
    STEP(H, a, b, c, d, 3, 3);   \
    STEP(H, d, a, b, c, 11, 9);  \
    STEP(H, c, d, a, b, 7, 11);  \
    STEP(H, b, c, d, a, 15, 15)

// The round functions as truth tables of (b, c, d), and each round's constant added to the word.
#define MD4_F512(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0xCA)  // b ? c : d
#define MD4_G512(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0xE8)  // majority
#define MD4_H512(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0x96)  // b ^ c ^ d
#define MD4_WORD_F512(x) m[x]
#define MD4_WORD_G512(x) _mm512_add_epi32(m[x], k2)
#define MD4_WORD_H512(x) _mm512_add_epi32(m[x], k3)

// a + word + constant does not wait for the step before; only the rest is the chain.
#define MD4_STEP512(f, a, b, c, d, x, s)                            \
    a = kernel::Settled(_mm512_add_epi32(a, MD4_WORD_##f##512(x))); \
    a = _mm512_rol_epi32(_mm512_add_epi32(a, MD4_##f##512(b, c, d)), s)

// b is the newest value: what needs only c and d comes first, off the chain of steps.
#define MD4_F256(b, c, d) _mm256_xor_si256(_mm256_and_si256(_mm256_xor_si256(c, d), b), d)
#define MD4_G256(b, c, d) \
    _mm256_or_si256(_mm256_and_si256(b, _mm256_or_si256(c, d)), _mm256_and_si256(c, d))
#define MD4_H256(b, c, d) _mm256_xor_si256(b, _mm256_xor_si256(c, d))
#define MD4_WORD_F256(x) m[x]
#define MD4_WORD_G256(x) _mm256_add_epi32(m[x], k2)
#define MD4_WORD_H256(x) _mm256_add_epi32(m[x], k3)

#define MD4_STEP256(f, a, b, c, d, x, s)                            \
    a = kernel::Settled(_mm256_add_epi32(a, MD4_WORD_##f##256(x))); \
    a = _mm256_add_epi32(a, MD4_##f##256(b, c, d));                 \
    a = _mm256_or_si256(_mm256_slli_epi32(a, s), _mm256_srli_epi32(a, 32 - s))

// The constants of the second and third rounds.
constexpr std::uint32_t kMd4Constants[2] = {0x5a827999, 0x6ed9eba1};
constexpr auto kMd4Constants16 = kernel::Spread<16>(kMd4Constants);
constexpr auto kMd4Constants8 = kernel::Spread<8>(kMd4Constants);

MORVELL_AVX512 void Md4Avx512(std::uint32_t* state, const unsigned char* const* data,
                              std::size_t blocks, std::uint32_t active) {
    const __m512i* k = kernel::Opaque<__m512i>(kMd4Constants16);
    const __m512i k2 = _mm512_load_si512(k), k3 = _mm512_load_si512(k + 1);
    kernel::LittleEndianBlocks16(
        state, data, blocks, active,
        [&](__m512i& a, __m512i& b, __m512i& c, __m512i& d, const __m512i* m)
            MORVELL_LANES_AVX512 { MD4_STEPS(MD4_STEP512); });
}

MORVELL_AVX2 void Md4Avx2(std::uint32_t* state, const unsigned char* const* data,
                          std::size_t blocks, std::uint32_t active) {
    const __m256i* k = kernel::Opaque<__m256i>(kMd4Constants8);
    const __m256i k2 = _mm256_load_si256(k), k3 = _mm256_load_si256(k + 1);
    kernel::LittleEndianBlocks8(
        state, data, blocks, active,
        [&](__m256i& a, __m256i& b, __m256i& c, __m256i& d, const __m256i* m)
            MORVELL_LANES_AVX2 { MD4_STEPS(MD4_STEP256); });
}

}  // namespace morvell::lanes
