// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Hashing many messages at once on one core: one block of each of 16 (AVX-512) or 8 (AVX2)
// messages in the lanes of one vector. One message runs no faster than one after another, but a
// set of them runs several times faster than the library one at a time.

#include <cstddef>
#include <memory>
#include <string>

#include "digest/Digest.h"

namespace morvell {

// kShaNi: four SHA256 messages interleaved with the SHA extensions, for large files beside a
// vector's lanes (LargeFileLanes); never what DetectedLaneInstructions gives.
enum class LaneInstructions { kNone, kAvx2, kAvx512, kShaNi };

// What the CPU offers (asked once); MORVELL_LANES=none|avx2|avx512 in the environment may lower it
// (never raise it above what the CPU has).
LaneInstructions DetectedLaneInstructions();
// The lanes for large files of `algorithm` beside `set`'s, where the CPU has them and they are
// faster than one stream (measured): kShaNi for SHA256 on a CPU with the SHA extensions; else
// kNone.
LaneInstructions LargeFileLanes(DigestAlgorithm algorithm, LaneInstructions set);
// Whether `algorithm` has lanes on `set` and they are the faster way here (false for kNone, MD2,
// SHA384, SHA512, and for algorithms whose kernels are not there or lose to the library).
bool HasLanes(DigestAlgorithm algorithm, LaneInstructions set);
int LaneCount(LaneInstructions set);  // 16, 8, 4, 0

// Bytes a second on one core: the library's one stream, and the lanes all busy at once. A vector's
// lane costs the same step whether the others hold a message or not, so a lane alone runs at
// lanes / laneCount (kShaNi's idle lanes cost nothing, so that is the least it runs at).
struct HashSpeeds {
    double oneStream = 0;
    double lanes = 0;
    int laneCount = 0;
    double PerLane() const { return laneCount > 0 ? lanes / laneCount : 0; }
};
// Both measured on this CPU, once per algorithm and set (a few milliseconds: the best of several
// runs of each, taken in turn), then kept for the process. HasLanes must hold.
HashSpeeds MeasuredHashSpeeds(DigestAlgorithm algorithm, LaneInstructions set);

class LaneDigester {
  public:
    LaneDigester(DigestAlgorithm algorithm, LaneInstructions set);  // HasLanes must hold
    ~LaneDigester();
    LaneDigester(const LaneDigester&) = delete;
    LaneDigester& operator=(const LaneDigester&) = delete;

    int Lanes() const;
    enum class LaneState { kIdle, kHasInput, kWantsInput, kFinished };
    LaneState State(int lane) const;
    // A new message in an idle or finished lane (drops any old one).
    void Start(int lane);
    // The lane's next bytes. Not copied (except a tail shorter than a block): they must stay valid
    // and unchanged until the lane leaves kHasInput. `last`: these end the message (then padding
    // is added as the algorithm defines it). Only in kWantsInput (after Start too).
    void Feed(int lane, const unsigned char* data, std::size_t size, bool last);
    // Hashes all lanes in kHasInput until at least one of them has used up its bytes (then it is
    // kWantsInput, or kFinished when fed `last`). Nothing when no lane has input.
    void Run();
    // The finished lane's digest as upper-case hex (same text as DigestBytes); the lane becomes
    // kIdle.
    std::string TakeText(int lane);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace morvell
