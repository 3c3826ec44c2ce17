// SPDX-License-Identifier: GPL-3.0-or-later
// MD5 (RFC 1321) over 16 or 8 messages at once, one message in each 32-bit lane.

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

// Gives the kernel entry points AVX-512 code generation without forcing it on the rest of the
// build. Unlike MORVELL_LANES_AVX512, it does not force inlining, so each kernel stays a function
// that the driver can call through a LaneKernel pointer.
#define MORVELL_AVX512 __attribute__((target("avx512f,avx512vl,avx512bw")))
#define MORVELL_AVX2 __attribute__((target("avx2")))

// The constant of each step: floor(2^32 * |sin(i + 1)|).
constexpr std::uint32_t kMd5Constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Each of the 64 constants is repeated across 16 lanes, so step i's row is exactly one aligned
// 64-byte vector at k + i. The table is 64 rows of 64 bytes, 4096 bytes in all.
constexpr auto kMd5Constants16 = kernel::Spread<16>(kMd5Constants);
// Rows of 8 words, 32 bytes each. The table's alignas(64) also meets the 32-byte alignment that
// _mm256_load_si256 needs.
constexpr auto kMd5Constants8 = kernel::Spread<8>(kMd5Constants);

// The 64 steps: STEP(function, a, b, c, d, message word, rotation, step number).
#define MD5_STEPS(STEP)              \
    STEP(F, a, b, c, d, 0, 7, 0);    \
    STEP(F, d, a, b, c, 1, 12, 1);   \
    STEP(F, c, d, a, b, 2, 17, 2);   \
    STEP(F, b, c, d, a, 3, 22, 3);   \
    STEP(F, a, b, c, d, 4, 7, 4);    \
    STEP(F, d, a, b, c, 5, 12, 5);   \
    STEP(F, c, d, a, b, 6, 17, 6);   \
    STEP(F, b, c, d, a, 7, 22, 7);   \
    STEP(F, a, b, c, d, 8, 7, 8);    \
    STEP(F, d, a, b, c, 9, 12, 9);   \
    STEP(F, c, d, a, b, 10, 17, 10); \
    STEP(F, b, c, d, a, 11, 22, 11); \
    STEP(F, a, b, c, d, 12, 7, 12);  \
    STEP(F, d, a, b, c, 13, 12, 13); \
    STEP(F, c, d, a, b, 14, 17, 14); \
    STEP(F, b, c, d, a, 15, 22, 15); \
    STEP(G, a, b, c, d, 1, 5, 16);   \
    STEP(G, d, a, b, c, 6, 9, 17);   \
    STEP(G, c, d, a, b, 11, 14, 18); \
    STEP(G, b, c, d, a, 0, 20, 19);  \
    STEP(G, a, b, c, d, 5, 5, 20);   \
    STEP(G, d, a, b, c, 10, 9, 21);  \
    STEP(G, c, d, a, b, 15, 14, 22); \
    STEP(G, b, c, d, a, 4, 20, 23);  \
    STEP(G, a, b, c, d, 9, 5, 24);   \
    STEP(G, d, a, b, c, 14, 9, 25);  \
    STEP(G, c, d, a, b, 3, 14, 26);  \
    STEP(G, b, c, d, a, 8, 20, 27);  \
    STEP(G, a, b, c, d, 13, 5, 28);  \
    STEP(G, d, a, b, c, 2, 9, 29);   \
    STEP(G, c, d, a, b, 7, 14, 30);  \
    STEP(G, b, c, d, a, 12, 20, 31); \
    STEP(H, a, b, c, d, 5, 4, 32);   \
    STEP(H, d, a, b, c, 8, 11, 33);  \
    STEP(H, c, d, a, b, 11, 16, 34); \
    STEP(H, b, c, d, a, 14, 23, 35); \
    STEP(H, a, b, c, d, 1, 4, 36);   \
    STEP(H, d, a, b, c, 4, 11, 37);  \
    STEP(H, c, d, a, b, 7, 16, 38);  \
    STEP(H, b, c, d, a, 10, 23, 39); \
    STEP(H, a, b, c, d, 13, 4, 40);  \
    STEP(H, d, a, b, c, 0, 11, 41);  \
    STEP(H, c, d, a, b, 3, 16, 42);  \
    STEP(H, b, c, d, a, 6, 23, 43);  \
    STEP(H, a, b, c, d, 9, 4, 44);   \
    STEP(H, d, a, b, c, 12, 11, 45); \
    STEP(H, c, d, a, b, 15, 16, 46); \
    STEP(H, b, c, d, a, 2, 23, 47);  \
    STEP(I, a, b, c, d, 0, 6, 48);   \
    STEP(I, d, a, b, c, 7, 10, 49);  \
    STEP(I, c, d, a, b, 14, 15, 50); \
    STEP(I, b, c, d, a, 5, 21, 51);  \
    STEP(I, a, b, c, d, 12, 6, 52);  \
    STEP(I, d, a, b, c, 3, 10, 53);  \
    STEP(I, c, d, a, b, 10, 15, 54); \
    STEP(I, b, c, d, a, 1, 21, 55);  \
    STEP(I, a, b, c, d, 8, 6, 56);   \
    STEP(I, d, a, b, c, 15, 10, 57); \
    STEP(I, c, d, a, b, 6, 15, 58);  \
    STEP(I, b, c, d, a, 13, 21, 59); \
    STEP(I, a, b, c, d, 4, 6, 60);   \
    STEP(I, d, a, b, c, 11, 10, 61); \
    STEP(I, c, d, a, b, 2, 15, 62);  \
    STEP(I, b, c, d, a, 9, 21, 63)

// The round functions as truth tables of (b, c, d).
#define MD5_F512(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0xCA)  // b ? c : d
// The immediate holds the function's value at index 4b + 2c + d in each bit. For example, b = 0, c
// = 1, d = 0 is index 2; d is clear, so the result is c = 1 and bit 2 is set. Bits 2, 5, 6 and 7
// give 0xE4.
#define MD5_G512(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0xE4)  // d ? b : c
#define MD5_H512(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0x96)  // b ^ c ^ d
// Same construction: indexes 0, 3, 4 and 5 give 1 (e.g. index 3: b = 0, d = 1, so b | ~d is 0 and
// the result is c = 1), giving 0x39.
#define MD5_I512(b, c, d) _mm512_ternarylogic_epi32(b, c, d, 0x39)  // c ^ (b | ~d)

// a + word + constant does not wait for the step before; only the rest is the chain.
#define MD5_STEP512(f, a, b, c, d, x, s, i)                                                     \
    a = kernel::Settled(_mm512_add_epi32(a, _mm512_add_epi32(m[x], _mm512_load_si512(k + i)))); \
    a = _mm512_add_epi32(_mm512_rol_epi32(_mm512_add_epi32(a, MD5_##f##512(b, c, d)), s), b)

// b is the newest value: what needs only c and d comes first, off the chain of steps.
#define MD5_F256(b, c, d) _mm256_xor_si256(_mm256_and_si256(_mm256_xor_si256(c, d), b), d)
// (b & d) | (c & ~d). The two terms are never both set, so OR combines them exactly. andnot(d, c)
// needs only c and d, so it can run before b is ready.
#define MD5_G256(b, c, d) _mm256_or_si256(_mm256_and_si256(b, d), _mm256_andnot_si256(d, c))
#define MD5_H256(b, c, d) _mm256_xor_si256(b, _mm256_xor_si256(c, d))
// AVX2 has no bitwise NOT, so ~d is d ^ ones, where ones is the all-ones vector captured from
// Md5Avx2.
#define MD5_I256(b, c, d) _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, ones)))

// AVX2 has no 32-bit rotate, so the rotation is two shifts joined by OR. s ranges over 4 to 23, so
// 32 - s stays within 9 to 28 and both shift counts are valid. Step 0 example: a += m[0] + k[0],
// then a += F(b, c, d), rotate left by 7, then add b.
#define MD5_STEP256(f, a, b, c, d, x, s, i)                                                     \
    a = kernel::Settled(_mm256_add_epi32(a, _mm256_add_epi32(m[x], _mm256_load_si256(k + i)))); \
    a = _mm256_add_epi32(a, MD5_##f##256(b, c, d));                                             \
    a = _mm256_add_epi32(_mm256_or_si256(_mm256_slli_epi32(a, s), _mm256_srli_epi32(a, 32 - s)), b)

// The lambda's a, b, c, d are the block loop's v[0..3]. Each STEP names them in rotated order (a b
// c d, then d a b c, …), so no values are moved between steps.
MORVELL_AVX512 void Md5Avx512(std::uint32_t* state, const unsigned char* const* data,
                              std::size_t blocks, std::uint32_t active) {
    // Hiding the table behind Opaque keeps each step's constant a single memory operand, loaded
    // from k + i, rather than a value rebuilt from an immediate.
    const __m512i* k = kernel::Opaque<__m512i>(kMd5Constants16);
    kernel::LittleEndianBlocks16(
        state, data, blocks, active,
        [&](__m512i& a, __m512i& b, __m512i& c, __m512i& d, const __m512i* m)
            MORVELL_LANES_AVX512 { MD5_STEPS(MD5_STEP512); });
}

MORVELL_AVX2 void Md5Avx2(std::uint32_t* state, const unsigned char* const* data,
                          std::size_t blocks, std::uint32_t active) {
    const __m256i* k = kernel::Opaque<__m256i>(kMd5Constants8);
    // Made once, outside the per-block lambda, and captured by reference for MD5_I256.
    const __m256i ones = _mm256_set1_epi32(-1);
    kernel::LittleEndianBlocks8(
        state, data, blocks, active,
        [&](__m256i& a, __m256i& b, __m256i& c, __m256i& d, const __m256i* m)
            MORVELL_LANES_AVX2 { MD5_STEPS(MD5_STEP256); });
}

}  // namespace morvell::lanes
