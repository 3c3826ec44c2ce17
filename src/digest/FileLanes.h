// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "digest/DirectReader.h"
#include "digest/FileDigest.h"
#include "digest/LaneDigester.h"

namespace morvell {

// Bytes of a file one lane reads at a time: what a lane holds in memory.
inline constexpr std::size_t kLaneReadBytes = std::size_t{256} << 10;
// A lane's file longer than this has the device asked for its next bytes ahead of the lane (in
// steps of this size, up to twice it ahead): each lane reads only a piece at a time, and the
// lanes' files take turns, so the system's own read-ahead of one sequential reader would fall
// behind on a cold cache. The bytes go to the page cache, not to the lane's memory.
inline constexpr std::uint64_t kLaneAdviseBytes = std::uint64_t{4} << 20;

// Digests several opened files at once on the calling thread, one in each lane of a
// LaneDigester: a lane whose file ends takes the next file, so that files of any lengths keep the
// lanes full. Each lane reads its file in pieces of kLaneReadBytes, so memory stays at that much a
// lane whatever the files' sizes, large files' included. Results are exactly FileDigest's for the
// same files (up to the tier limit: above it FileDigest takes another way).
class FileLanes {
  public:
    // `mostOpen`, when above 0, is the most files open at once (each busy lane holds its file's
    // descriptor): fewer lanes than the vector has are then used.
    // `piece`: the bytes a lane reads at a time (tests make it small to reach every edge).
    FileLanes(DigestAlgorithm algorithm, LaneInstructions set, int mostOpen = 0,
              std::size_t piece = kLaneReadBytes, DirectReads direct = {});
    FileLanes(const FileLanes&) = delete;
    FileLanes& operator=(const FileLanes&) = delete;

    int Lanes() const { return static_cast<int>(lanes_.size()); }
    int Busy() const { return busy_; }
    bool HasFreeLane() const { return busy_ < mostBusy_; }

    // Starts an opened regular file of at least one byte in a free lane; `tag` comes back with its
    // result. Its reads that have to wait for the disk take turns on `diskTurn` (none when null).
    // True when its first piece was not in memory, so that the device had to be waited for.
    bool Start(OpenedFile file, int tag, std::mutex* diskTurn);
    // Hashes until at least one file is done, and hands each done file's result to `done`. With
    // `oneRound`, returns after one round of reads (a piece a lane) even when none is done: a
    // caller with free lanes and long files in the others gets to fill the free ones.
    void Step(const std::function<void(int tag, FileDigestResult result)>& done,
              bool oneRound = false);

  private:
    struct Lane {
        OpenedFile file;
        std::uint64_t left = 0;     // bytes not yet read
        std::uint64_t advised = 0;  // asked of the device up to here (files above the step)
        int tag = -1;
        std::mutex* diskTurn = nullptr;
        bool busy = false;
        std::optional<Failure> stopped;  // why the file could not all be read
        // Declared after the file, which it reads until it stops.
        std::unique_ptr<DirectReader> direct;
    };

    // Reads the lane's next piece and hands it to the digester; or why it could not.
    Done FeedNext(int index, bool* waited = nullptr);
    void AdviseAhead(Lane& lane);
    // A reader past the page cache for the lane's file, where it is long and not in memory.
    void StartDirect(Lane& lane);
    // Feeds the reader's next piece.
    Done FeedDirect(int index);
    unsigned char* Piece(int index);
    void Finish(int index, const std::function<void(int, FileDigestResult)>& done);

    LaneDigester digester_;
    std::vector<Lane> lanes_;
    // One piece a lane, a little more than a piece apart: lanes at the same offset within a page
    // compete for the same cache sets. Left uncleared, so that a small file's lane touches only
    // the pages it reads into.
    const std::size_t piece_;
    const std::size_t stride_;
    const DirectReads directReads_;
    std::unique_ptr<unsigned char[]> buffer_;
    int busy_ = 0;
    int mostBusy_;
};

}  // namespace morvell
