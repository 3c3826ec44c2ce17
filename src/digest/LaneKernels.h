// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Compression functions that hash one 64-byte block of several messages at once, one message in
// each 32-bit lane of a vector register. Only the driver (LaneDigester) calls them, and only after
// the CPU has said it has the instructions a kernel needs.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace morvell::lanes {

// Lanes of each instruction set.
inline constexpr int kAvx512Lanes = 16;
inline constexpr int kAvx2Lanes = 8;
inline constexpr int kShaNiLanes = 4;

// Hashes `blocks` consecutive 64-byte blocks of every lane whose bit is set in `active`: lane l
// reads data[l][0 .. 64 * blocks). Lanes whose bit is clear are neither read nor changed (their
// data pointer may be null). `state` holds the chaining values word-major and is 64-byte aligned:
// state[w * lanes + l] is word w of lane l (4 words for MD4 and MD5, 5 for SHA1, 8 for SHA256), as
// the algorithm defines them (host order numbers, not bytes).
using LaneKernel = void (*)(std::uint32_t* state, const unsigned char* const* data,
                            std::size_t blocks, std::uint32_t active);

void Md5Avx512(std::uint32_t* state, const unsigned char* const* data, std::size_t blocks,
               std::uint32_t active);
void Md5Avx2(std::uint32_t* state, const unsigned char* const* data, std::size_t blocks,
             std::uint32_t active);
void Md4Avx512(std::uint32_t* state, const unsigned char* const* data, std::size_t blocks,
               std::uint32_t active);
void Md4Avx2(std::uint32_t* state, const unsigned char* const* data, std::size_t blocks,
             std::uint32_t active);
void Sha1Avx512(std::uint32_t* state, const unsigned char* const* data, std::size_t blocks,
                std::uint32_t active);
void Sha1Avx2(std::uint32_t* state, const unsigned char* const* data, std::size_t blocks,
              std::uint32_t active);
void Sha256Avx512(std::uint32_t* state, const unsigned char* const* data, std::size_t blocks,
                  std::uint32_t active);
void Sha256Avx2(std::uint32_t* state, const unsigned char* const* data, std::size_t blocks,
                std::uint32_t active);
// SHA256 with the SHA extensions, kShaNiLanes messages interleaved on one core.
void Sha256ShaNi(std::uint32_t* state, const unsigned char* const* data, std::size_t blocks,
                 std::uint32_t active);

// Helpers of the kernels: message loading, constants, step ordering. In a namespace of its own so
// that a kernel file's own helpers of the same name do not clash.
namespace kernel {

// Where each lane reads its blocks. An idle lane reads a busy lane's bytes in place of its own
// (its result is never stored), so that every lane moves on by the same offset and the idle
// lane's pointer is never used. False when no lane is busy.
inline bool StartRows(const unsigned char* const* data, std::uint32_t active, int lanes,
                      const unsigned char** row) {
    const unsigned char* standIn = nullptr;
    for (int l = 0; l < lanes && !standIn; ++l)
        if ((active >> l) & 1) standIn = data[l];
    for (int l = 0; l < lanes; ++l) row[l] = (active >> l) & 1 ? data[l] : standIn;
    return standIn != nullptr;
}

// What an idle lane of a SHA kernel reads instead of its (possibly null) data pointer.
alignas(64) inline constexpr unsigned char kZeroBlock[64] = {};

// Where each lane of a SHA kernel reads its next block: a busy lane walks its data a block at a
// time, an idle lane reads one block of zeros that never moves (its result is never stored).
template <int kLanes>
class BlockRows {
  public:
    BlockRows(const unsigned char* const* data, std::uint32_t active) {
        for (int l = 0; l < kLanes; ++l) {
            const bool on = (active >> l & 1u) != 0;
            row[l] = on ? data[l] : kZeroBlock;
            step_[l] = on ? 64 : 0;
        }
    }

    // Every lane on to its next block, and the data four blocks past it asked for: 16 (or 8)
    // streams at once are more than the hardware prefetcher follows well. A hint never faults,
    // so running past the end of a lane's data is harmless; the address is made as an integer
    // for the same reason.
    __attribute__((always_inline)) void Next() {
        for (int l = 0; l < kLanes; ++l) {
            row[l] += step_[l];
            _mm_prefetch(
                reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(row[l]) + 256),
                _MM_HINT_T0);
        }
    }

    const unsigned char* row[kLanes];

  private:
    std::size_t step_[kLanes];
};

// Round constants repeated across the lanes, to be added straight from memory.
template <int Lanes, int Count>
struct SpreadWords {
    alignas(64) std::uint32_t word[Count][Lanes];
};

template <int Lanes, int Count>
consteval SpreadWords<Lanes, Count> Spread(const std::uint32_t (&words)[Count]) {
    SpreadWords<Lanes, Count> spread{};
    for (int i = 0; i < Count; ++i)
        for (int l = 0; l < Lanes; ++l) spread.word[i][l] = words[i];
    return spread;
}

// The table's address, hidden from the optimiser: otherwise GCC rebuilds every repeated constant
// from an immediate (a move and a broadcast) in place of one load.
template <typename Vector, typename Table>
inline const Vector* Opaque(const Table& table) {
    const Vector* vectors = reinterpret_cast<const Vector*>(&table);
    __asm__("" : "+r"(vectors));
    return vectors;
}

// A value the optimiser must take as it is: a sum that is ready early stays one value, not
// re-associated into the chain of steps that waits for the step before.
inline __attribute__((always_inline, target("avx512f,avx512vl,avx512bw"))) __m512i Settled(
    __m512i v) {
    __asm__("" : "+v"(v));
    return v;
}
inline __attribute__((always_inline, target("avx2"))) __m256i Settled(__m256i v) {
    __asm__("" : "+x"(v));
    return v;
}

// The block at `offset` of 16 lanes: m[w] holds message word w (host order) of every lane.
inline __attribute__((always_inline, target("avx512f,avx512vl,avx512bw"))) void LoadWords16(
    const unsigned char* const* row, std::size_t offset, __m512i* m) {
    __m512i r[16];
#pragma GCC unroll 16
    for (int l = 0; l < 16; ++l) r[l] = _mm512_loadu_si512(row[l] + offset);
    __m512i a[16];
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        a[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
        a[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
    }
    // r[4g + j]: of lanes 4g .. 4g + 3, words j, j + 4, j + 8, j + 12 in its four 128-bit parts.
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        r[4 * g + 0] = _mm512_unpacklo_epi64(a[4 * g], a[4 * g + 2]);
        r[4 * g + 1] = _mm512_unpackhi_epi64(a[4 * g], a[4 * g + 2]);
        r[4 * g + 2] = _mm512_unpacklo_epi64(a[4 * g + 1], a[4 * g + 3]);
        r[4 * g + 3] = _mm512_unpackhi_epi64(a[4 * g + 1], a[4 * g + 3]);
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const __m512i c0 = _mm512_shuffle_i32x4(r[j], r[4 + j], 0x88);
        const __m512i c1 = _mm512_shuffle_i32x4(r[j], r[4 + j], 0xDD);
        const __m512i c2 = _mm512_shuffle_i32x4(r[8 + j], r[12 + j], 0x88);
        const __m512i c3 = _mm512_shuffle_i32x4(r[8 + j], r[12 + j], 0xDD);
        m[j] = _mm512_shuffle_i32x4(c0, c2, 0x88);
        m[j + 4] = _mm512_shuffle_i32x4(c1, c3, 0x88);
        m[j + 8] = _mm512_shuffle_i32x4(c0, c2, 0xDD);
        m[j + 12] = _mm512_shuffle_i32x4(c1, c3, 0xDD);
    }
}

// Turns r[l] = 8 words of lane l into r[w] = word w of the 8 lanes.
inline __attribute__((always_inline, target("avx2"))) void Transpose8(__m256i* r) {
    __m256i a[8], b[8];
#pragma GCC unroll 4
    for (int i = 0; i < 8; i += 2) {
        a[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        a[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g) {
        b[4 * g + 0] = _mm256_unpacklo_epi64(a[4 * g], a[4 * g + 2]);
        b[4 * g + 1] = _mm256_unpackhi_epi64(a[4 * g], a[4 * g + 2]);
        b[4 * g + 2] = _mm256_unpacklo_epi64(a[4 * g + 1], a[4 * g + 3]);
        b[4 * g + 3] = _mm256_unpackhi_epi64(a[4 * g + 1], a[4 * g + 3]);
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        r[j] = _mm256_permute2x128_si256(b[j], b[4 + j], 0x20);
        r[j + 4] = _mm256_permute2x128_si256(b[j], b[4 + j], 0x31);
    }
}

// The block at `offset` of 8 lanes: m[w] holds message word w (host order) of every lane.
inline __attribute__((always_inline, target("avx2"))) void LoadWords8(
    const unsigned char* const* row, std::size_t offset, __m256i* m) {
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) {
        m[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[l] + offset));
        m[l + 8] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[l] + offset + 32));
    }
    Transpose8(m);
    Transpose8(m + 8);
}

// All ones in the 8 lanes whose bit is set in `active`: the mask of masked loads and stores.
// The block of 16 lanes of big-endian words (SHA1, SHA256): w[t] holds word t of every lane,
// in host order.
inline __attribute__((always_inline, target("avx512f,avx512vl,avx512bw"))) void
LoadBigEndianWords16(const unsigned char* const* row, __m512i* w) {
    const __m512i swap =
        _mm512_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9,
                        10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0,
                        1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    LoadWords16(row, 0, w);
#pragma GCC unroll 16
    for (int t = 0; t < 16; ++t) w[t] = _mm512_shuffle_epi8(w[t], swap);
}

// The same for 8 lanes.
inline __attribute__((always_inline, target("avx2"))) void LoadBigEndianWords8(
    const unsigned char* const* row, __m256i* w) {
    const __m256i swap = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12,
                                         13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    LoadWords8(row, 0, w);
#pragma GCC unroll 16
    for (int t = 0; t < 16; ++t) w[t] = _mm256_shuffle_epi8(w[t], swap);
}

inline __attribute__((always_inline, target("avx2"))) __m256i LaneMask8(std::uint32_t active) {
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(active)), bits),
                              bits);
}

// The attributes of a kernel's inner functions and lambdas: the kernel's instructions, and inlined
// into it, so that the working values stay in registers.
#define MORVELL_LANES_AVX512 __attribute__((always_inline, target("avx512f,avx512vl,avx512bw")))
#define MORVELL_LANES_AVX2 __attribute__((always_inline, target("avx2")))

// The one block loop of every kernel, 16 lanes: the busy lanes' kWords chaining values loaded,
// each block compressed by `compress(v, n)` into a copy of them (v: the working values, n: the
// block's number; it reads its block itself) and added back, and the values stored.
template <int kWords, typename Compress>
inline MORVELL_LANES_AVX512 void RunBlocks16(std::uint32_t* state, std::uint32_t active,
                                             std::size_t blocks, Compress&& compress) {
    const auto mask = static_cast<__mmask16>(active);
    if (blocks == 0 || mask == 0) return;
    __m512i s[kWords];
    for (int i = 0; i < kWords; ++i) s[i] = _mm512_maskz_load_epi32(mask, state + i * 16);
    for (std::size_t n = 0; n < blocks; ++n) {
        __m512i v[kWords];
        for (int i = 0; i < kWords; ++i) v[i] = s[i];
        compress(v, n);
        for (int i = 0; i < kWords; ++i) s[i] = _mm512_add_epi32(s[i], v[i]);
    }
    for (int i = 0; i < kWords; ++i) _mm512_mask_store_epi32(state + i * 16, mask, s[i]);
}

// The same, 8 lanes.
template <int kWords, typename Compress>
inline MORVELL_LANES_AVX2 void RunBlocks8(std::uint32_t* state, std::uint32_t active,
                                          std::size_t blocks, Compress&& compress) {
    active &= 0xFFu;
    if (blocks == 0 || active == 0) return;
    const __m256i on = LaneMask8(active);
    auto* words = reinterpret_cast<int*>(state);
    __m256i s[kWords];
    for (int i = 0; i < kWords; ++i) s[i] = _mm256_maskload_epi32(words + i * 8, on);
    for (std::size_t n = 0; n < blocks; ++n) {
        __m256i v[kWords];
        for (int i = 0; i < kWords; ++i) v[i] = s[i];
        compress(v, n);
        for (int i = 0; i < kWords; ++i) s[i] = _mm256_add_epi32(s[i], v[i]);
    }
    for (int i = 0; i < kWords; ++i) _mm256_maskstore_epi32(words + i * 8, on, s[i]);
}

// MD4 and MD5, 16 lanes: four chaining values, little-endian words, each block's words loaded and
// turned while the block before runs its `steps(a, b, c, d, m)`.
template <typename Steps>
inline MORVELL_LANES_AVX512 void LittleEndianBlocks16(std::uint32_t* state,
                                                      const unsigned char* const* data,
                                                      std::size_t blocks, std::uint32_t active,
                                                      Steps&& steps) {
    const unsigned char* row[16];
    if (blocks == 0 || !StartRows(data, active, 16, row)) return;
    __m512i words[2][16];
    LoadWords16(row, 0, words[0]);
    RunBlocks16<4>(state, active, blocks, [&](__m512i* v, std::size_t n) MORVELL_LANES_AVX512 {
        if (n + 1 < blocks) LoadWords16(row, (n + 1) * 64, words[(n + 1) & 1]);
        steps(v[0], v[1], v[2], v[3], words[n & 1]);
    });
}

// The same, 8 lanes.
template <typename Steps>
inline MORVELL_LANES_AVX2 void LittleEndianBlocks8(std::uint32_t* state,
                                                   const unsigned char* const* data,
                                                   std::size_t blocks, std::uint32_t active,
                                                   Steps&& steps) {
    const unsigned char* row[8];
    if (blocks == 0 || !StartRows(data, active, 8, row)) return;
    __m256i words[2][16];
    LoadWords8(row, 0, words[0]);
    RunBlocks8<4>(state, active, blocks, [&](__m256i* v, std::size_t n) MORVELL_LANES_AVX2 {
        if (n + 1 < blocks) LoadWords8(row, (n + 1) * 64, words[(n + 1) & 1]);
        steps(v[0], v[1], v[2], v[3], words[n & 1]);
    });
}

// SHA1 and SHA256, 16 lanes: kWords chaining values, big-endian words read into the first 16 of
// kSchedule words, the lanes' next blocks asked for ahead; `compress(v, w)` runs the rounds.
template <int kWords, int kSchedule, typename Compress>
inline MORVELL_LANES_AVX512 void BigEndianBlocks16(std::uint32_t* state,
                                                   const unsigned char* const* data,
                                                   std::size_t blocks, std::uint32_t active,
                                                   Compress&& compress) {
    BlockRows<16> rows(data, active);
    RunBlocks16<kWords>(state, active, blocks, [&](__m512i* v, std::size_t) MORVELL_LANES_AVX512 {
        __m512i w[kSchedule];
        LoadBigEndianWords16(rows.row, w);
        rows.Next();
        compress(v, w);
    });
}

// The same, 8 lanes.
template <int kWords, int kSchedule, typename Compress>
inline MORVELL_LANES_AVX2 void BigEndianBlocks8(std::uint32_t* state,
                                                const unsigned char* const* data,
                                                std::size_t blocks, std::uint32_t active,
                                                Compress&& compress) {
    BlockRows<8> rows(data, active & 0xFFu);
    RunBlocks8<kWords>(state, active, blocks, [&](__m256i* v, std::size_t) MORVELL_LANES_AVX2 {
        __m256i w[kSchedule];
        LoadBigEndianWords8(rows.row, w);
        rows.Next();
        compress(v, w);
    });
}

}  // namespace kernel

}  // namespace morvell::lanes
