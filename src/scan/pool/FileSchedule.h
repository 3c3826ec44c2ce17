// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "PoolFiles.h"
#include "digest/LaneDigester.h"

namespace morvell {

// Which of the window's files to start next. `sizes` holds, from the lowest file not yet started
// on, each file's size in bytes, kStartedFile for one already started and kUnknownSize for one not
// yet looked at. The largest file of at least `largeFirst` bytes when there is one (the earliest of
// equals), else the first not started. Returns the offset into `sizes`, or -1 when all are started.
inline constexpr std::int64_t kStartedFile = -2;
inline constexpr std::int64_t kUnknownSize = -1;
int ChooseNextFile(const std::vector<std::int64_t>& sizes, std::uint64_t largeFirst);

// What a digest thread with lanes knows when it starts a large file (of at least the pool's
// large-file size, up to the tier limit).
struct LargeFileFacts {
    std::uint64_t size = 0;
    int lanes = 0;                        // lanes the thread may fill
    int largeInLanes = 0;                 // large files in its lanes now
    int largeWaiting = 0;                 // large files of the window not yet started
    std::uint64_t largeWaitingBytes = 0;  // their bytes
    int threads = 1;                      // digest threads of the pool
    bool anotherAlone = false;            // a thread digests a large file alone now
};
// Whether the file goes to a lane (true) or is digested alone on one stream once the thread's
// lanes are empty (false), by what is faster with the speeds measured on this CPU: a lane runs at
// a laneCount-th of the lanes' speed, so lanes win only when the thread can fill enough of them
// with large files (several files in lanes against one stream); and the largest file goes alone
// first, on a thread whose lanes hold no large file, when its own stream ends the work sooner
// than it would end in a lane (a lane alone is slower than the library's stream, and the largest
// file is what the others wait for).
bool LargeFileInLane(const LargeFileFacts& facts, const HashSpeeds& speeds);

// Which file each digest thread starts next, and which way a large file goes. Within the window
// the large files go first, largest first, except on one thread, which keeps to the listing order
// so that the job keeps taking results meanwhile. Files are sized up as they enter the window
// while that pays. It has no lock of its own: every call but the constructor is made under the
// pool's lock, `lock` where a call takes it.
class FileSchedule {
  public:
    FileSchedule(const PoolFiles& files, std::uint64_t largeFirst);
    // The digest threads that may take large files now: those numbered from 0 up to it (a share of
    // the cores, CoreShare); the others take only files not known to be large.
    void SetThreads(int threads) { threads_ = threads; }
    std::uint64_t LargeFirst() const { return largeFirst_; }

    // The file digest thread `worker` digests next, or -1 when it is to end. Returns with `lock`
    // held; sizes up the window's new files on the way, with the lock released. `outOfTurn` tells
    // whether it is a large file taken before files listed ahead of it. Unless `mayWait`, returns
    // kNoFileNow instead of waiting for a slot to come free or for a share of the cores.
    int ClaimNextFile(std::unique_lock<std::mutex>& lock, int worker, bool& outOfTurn,
                      bool mayWait = true);
    static constexpr int kNoFileNow = -2;
    // A file out of its turn no longer holds its thread from the listing order (it ended, or went
    // to a lane).
    void BackInTurn() { --outOfTurn_; }

    // The size of a claimed file when it was sized up before it was claimed.
    std::optional<std::uint64_t> SizedUp(int index) const;
    // Whether a large file of `bytes` goes to one of a thread's `lanes` lanes (LargeFileInLane),
    // `largeInLanes` of which hold large files; a file that goes alone is counted until AloneEnded.
    bool ChooseLane(std::uint64_t bytes, int lanes, int largeInLanes, const HashSpeeds& speeds);
    void AloneEnded() { --largeAlone_; }

    bool Started(int index) const { return SlotAt(index).started; }
    // The lowest file not started.
    int Next() const { return next_; }
    // The job took file `index`: its slot is a later file's.
    void Free(int index) { SlotAt(index) = Slot{}; }
    bool ThreadsIdle() const { return idleThreads_ > 0; }
    // A slot came free, more files were listed, or the pool ends.
    void Wake() { workReady_.notify_all(); }

  private:
    struct Slot {
        bool started = false;
        int sizedIndex = -1;  // the file whose size `size` is
        std::int64_t size = 0;
    };
    Slot& SlotAt(int index) { return slots_[files_.SlotOf(index)]; }
    const Slot& SlotAt(int index) const { return slots_[files_.SlotOf(index)]; }
    // A large file of the window, sized up and not started.
    bool IsLargeWaiting(int index) const;
    bool SizingWorthIt() const;
    // Sizes up the next batch of the window's files, the lock released meanwhile.
    void SizeUpBatch(std::unique_lock<std::mutex>& lock, int end);
    void SetSize(int index, std::int64_t size);
    // The file to start from the window ending at `end`: the largest large one while a thread may
    // still leave the listing order, else the first not started.
    int Choose(int end);
    // The first file not started that is not known to be large, or -1.
    int ChooseNotLarge(int end) const;

    const PoolFiles& files_;
    const std::uint64_t largeFirst_;
    std::vector<Slot> slots_;
    std::vector<std::int64_t> choice_;  // the window's sizes while a thread chooses
    std::condition_variable workReady_;
    int threads_ = 0;
    int next_ = 0;
    std::int64_t sizedFiles_ = 0;
    std::int64_t sizedBytes_ = 0;
    int sized_ = 0;                        // files below it are sized up, or being sized up
    int sizing_ = 0;                       // batches of files being sized up now
    int idleThreads_ = 0;                  // threads waiting for a slot to come free
    int outOfTurn_ = 0;                    // threads on a large file out of its turn
    int largeWaiting_ = 0;                 // large files of the window not started
    std::uint64_t largeWaitingBytes_ = 0;  // their bytes
    int largeAlone_ = 0;                   // threads digesting a large file alone, not in lanes
};

}  // namespace morvell
