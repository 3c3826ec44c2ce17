// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "digest/Descriptors.h"
#include "digest/FileLanes.h"
#include "scan/DigestPool.h"

namespace morvell {

// A digest thread with lanes: keeps its lanes filled with the files it claims, steps them, and
// digests alone, once its lanes are empty, a file above the tier limit or a large file that one
// stream ends sooner. Where the CPU has lanes for large files that beat one stream
// (LargeFileLanes: SHA256 with the SHA extensions), such a large file goes to those instead, beside
// the vector's lanes, and only waits to go alone while they are all taken. Holds the pool's lock
// except while it opens, reads or hashes.
class DigestPool::LaneWorker {
  public:
    LaneWorker(DigestPool& pool, FileLanes& lanes, int worker)
        : pool_(pool),
          worker_(worker),
          lanes_(lanes),
          settings_(pool.settings_),
          tierLimit_(settings_.tierLimit > 0 ? settings_.tierLimit : kTierLimit) {}

    void Run() {
        lock_ = std::unique_lock(pool_.mutex_);
        for (;;) {
            FillLanes();
            if (alone_ && alone_->large && LargeLaneFree()) StartInLargeLane();
            if (lanes_.Busy() > 0 || LargeBusy() > 0) {
                StepLanes();
            } else if (alone_) {
                DigestAloneFile();
            } else if (ended_) {
                return;
            }
        }
    }

  private:
    // A file claimed, and the way chosen for it when it was sized up as large before its claim.
    struct Claim {
        int index = 0;
        bool outOfTurn = false;
        std::optional<bool> inLane;
    };
    // A file to digest alone once the lanes are empty.
    struct Alone {
        int index;
        bool outOfTurn;
        OpenedFile file;
        bool large;  // counted by the schedule as a large file alone
    };

    bool IsLarge(std::uint64_t bytes) const {
        return bytes > 0 && bytes <= tierLimit_ && bytes >= pool_.schedule_.LargeFirst();
    }
    // Whether a large file goes to a lane; under the lock, so that files are chosen for in the
    // order they are claimed (the largest first). The speeds are measured once for the process,
    // the first time under this lock (some milliseconds).
    bool ChooseLane(std::uint64_t bytes) {
        return pool_.schedule_.ChooseLane(
            bytes, pool_.laneFiles_, static_cast<int>(largeInLanes_.size()),
            MeasuredHashSpeeds(pool_.settings_.algorithm, pool_.lanes_));
    }

    void FillLanes() {
        while (!ended_ && !alone_ && lanes_.HasFreeLane()) {
            const std::optional<Claim> claim = NextClaim();
            if (!claim || !StartClaimed(*claim)) break;
        }
    }

    // The file left unopened before, else the next one claimed (waiting for one only when the
    // lanes are empty). Nothing when there is none now, or no more at all (`ended_`).
    std::optional<Claim> NextClaim() {
        if (unopened_) return std::exchange(unopened_, std::nullopt);
        Claim claim;
        claim.index =
            pool_.schedule_.ClaimNextFile(lock_, worker_, claim.outOfTurn, lanes_.Busy() == 0);
        if (claim.index == FileSchedule::kNoFileNow) return std::nullopt;
        if (claim.index < 0) {
            ended_ = true;
            return std::nullopt;
        }
        const std::optional<std::uint64_t> size = pool_.schedule_.SizedUp(claim.index);
        if (size && IsLarge(*size)) claim.inLane = ChooseLane(*size);
        return claim;
    }

    // Opens the claimed file (or takes it opened ahead) and places it. False when it was left
    // unopened for want of a descriptor: it is opened once the lanes have closed some of theirs
    // (the thread waits for one only when its lanes are empty).
    bool StartClaimed(const Claim& claim) {
        std::optional<OpenedFile> opened = pool_.openAhead_.TakeOpened(lock_, claim.index);
        const bool mayWait = lanes_.Busy() == 0;
        lock_.unlock();
        const std::string& path = pool_.files_.PathOf(claim.index);
        OpenedFile file = opened    ? std::move(*opened)
                          : mayWait ? OpenForDigest(path, [this] { pool_.openAhead_.GiveBack(); })
                                    : TryOpenForDigest(path);
        if (!mayWait && OutOfDescriptors(file.error)) {
            lock_.lock();
            unopened_ = claim;
            return false;
        }
        Place(claim, std::move(file));
        return true;
    }

    // Puts an opened file in a lane, sets it aside to digest alone, or keeps the result of one
    // with nothing to hash. Called without the lock; returns with it.
    void Place(const Claim& claim, OpenedFile file) {
        const std::int64_t size = file.stamp.size;
        const bool hashable = file.file.Valid() && size > 0;
        const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
        // Files above the tier limit take the slow path, alone, as ever.
        const bool large = hashable && IsLarge(bytes);
        bool inLane = hashable && bytes <= tierLimit_;
        if (large || claim.inLane) {
            lock_.lock();
            // Sized up as large and opened as something else: counted alone for nothing.
            if (claim.inLane && !*claim.inLane && !large) pool_.schedule_.AloneEnded();
            if (large) inLane = claim.inLane ? *claim.inLane : ChooseLane(bytes);
            lock_.unlock();
        }
        if (inLane) {
            StartInLane(claim, std::move(file), large);
        } else if (hashable) {
            alone_ = Alone{claim.index, claim.outOfTurn, std::move(file), large};
            lock_.lock();
        } else {
            // Nothing to hash: no file, or zero bytes.
            const std::string& path = pool_.files_.PathOf(claim.index);
            FileDigestResult result = DigestOpenedFile(std::move(file), path, settings_);
            lock_.lock();
            pool_.KeepDone(claim.index, std::move(result), nullptr, claim.outOfTurn);
        }
    }

    // Called without the lock; returns with it.
    void StartInLane(const Claim& claim, OpenedFile file, bool large) {
        if (claim.outOfTurn) {
            lock_.lock();
            pool_.schedule_.BackInTurn();  // a lane's file holds no thread from the listing order
            lock_.unlock();
        }
        if (large) largeInLanes_.push_back(claim.index);
        std::mutex* const turn = pool_.TurnFor(file);
        // Whether the device had to be waited for is told by the file's first read.
        const bool waited = lanes_.Start(std::move(file), claim.index, turn);
        lock_.lock();
        if (waited) pool_.openAhead_.NoteDeviceWait();
    }

    int LargeBusy() const { return large_ ? large_->Busy() : 0; }

    // Whether the lanes for large files (made the first time a large file is to go alone) have
    // room. Under the lock: the speeds are measured once for the process, the first time here.
    bool LargeLaneFree() {
        if (!largeTried_) {
            largeTried_ = true;
            const LaneInstructions set = LargeFileLanes(settings_.algorithm, pool_.lanes_);
            if (set != LaneInstructions::kNone) {
                try {
                    large_.emplace(
                        settings_.algorithm, set,
                        std::clamp(pool_.laneFiles_ / LaneCount(set), 1, LaneCount(set)));
                } catch (const std::bad_alloc&) {
                    // No memory for them: large files go alone.
                }
            }
        }
        return large_ && large_->HasFreeLane();
    }

    // The file set aside to go alone into a lane for large files. Called with the lock; returns
    // with it.
    void StartInLargeLane() {
        Alone file = std::move(*alone_);
        alone_.reset();
        // It holds no thread from the listing order; it stays counted as a large file alone (one
        // stream's worth of work) until it ends.
        if (file.outOfTurn) pool_.schedule_.BackInTurn();
        lock_.unlock();
        std::mutex* const turn = pool_.TurnFor(file.file);
        const bool waited = large_->Start(std::move(file.file), file.index, turn);
        lock_.lock();
        if (waited) pool_.openAhead_.NoteDeviceWait();
    }

    void StepLanes() {
        // Large files hold their lanes for long: free lanes are offered new files between rounds
        // instead of only when a file ends; with both kinds of lanes busy, each takes a round in
        // turn.
        const bool both = lanes_.Busy() > 0 && LargeBusy() > 0;
        const bool offer = !ended_ && !alone_;
        const bool mainRound = both || (offer && !largeInLanes_.empty() && lanes_.HasFreeLane());
        const bool largeRound = both || (offer && large_ && large_->HasFreeLane());
        lock_.unlock();
        if (lanes_.Busy() > 0)
            lanes_.Step(
                [this](int index, FileDigestResult result) {
                    std::erase(largeInLanes_, index);
                    done_.emplace_back(index, std::move(result));
                },
                mainRound);
        int largeEnded = 0;
        if (LargeBusy() > 0)
            large_->Step(
                [&](int index, FileDigestResult result) {
                    ++largeEnded;
                    done_.emplace_back(index, std::move(result));
                },
                largeRound);
        lock_.lock();
        for (auto& [index, result] : done_)
            pool_.KeepDone(index, std::move(result), nullptr, false);
        done_.clear();
        for (; largeEnded > 0; --largeEnded) pool_.schedule_.AloneEnded();
    }

    void DigestAloneFile() {
        lock_.unlock();
        pool_.DigestAlone(lock_, alone_->index, std::move(alone_->file), alone_->outOfTurn,
                          settings_);
        if (alone_->large) pool_.schedule_.AloneEnded();
        alone_.reset();
    }

    DigestPool& pool_;
    const int worker_;  // the thread's number in the pool
    FileLanes& lanes_;
    FileDigestSettings settings_;
    const std::uint64_t tierLimit_;
    std::unique_lock<std::mutex> lock_;
    std::optional<Alone> alone_;
    std::optional<Claim> unopened_;
    std::vector<std::pair<int, FileDigestResult>> done_;
    std::vector<int> largeInLanes_;   // the large files in this thread's lanes
    std::optional<FileLanes> large_;  // the lanes for large files, where the CPU has them
    bool largeTried_ = false;         // whether large_ was looked for
    bool ended_ = false;
};

void DigestPool::WorkInLanes(int worker) {
    std::optional<FileLanes> lanes;
    try {
        lanes.emplace(settings_.algorithm, lanes_, laneFiles_);
    } catch (const std::bad_alloc&) {
        Work(worker);  // no memory for the lanes: one file at a time
        return;
    }
    LaneWorker(*this, *lanes, worker).Run();
}

}  // namespace morvell
