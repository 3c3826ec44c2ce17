// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ScanState.h"
#include "digest/FileDigest.h"
#include "digest/LaneDigester.h"

namespace morvell {

// Files digested ahead of the job at most: bounds what waits to be taken while the job's thread
// is held up (by a large file, by the window, or by its listing). A result waiting costs little
// (its digest text and stamp), and the job takes what is done only every few milliseconds: the
// window has to hold more small files than the threads digest meanwhile.
inline constexpr int kDigestWindow = 4096;
// Files opened ahead of the digests at most (each holds a descriptor until its digest starts).
inline constexpr int kPrefetchFiles = 256;
// Descriptors a pool may hold at once: this share of those the process may still open when it
// starts (the files opened ahead, each lane's file, a large file waiting for its thread's lanes to
// empty). The rest stays for the listing, the external tool and the rest of the program.
inline constexpr int kDescriptorShareDivisor = 2;
// Files of at least this size within the window are started before the others, largest first, so
// that the threads finish together instead of one of them ending alone on the largest file.
inline constexpr std::uint64_t kLargeFileFirstBytes = 64ull << 20;
// Bytes asked of the device ahead of the digests at most (files opened and their reading started
// before a digest thread reaches them), and the most of any one file: the rest of a larger file is
// read as its digest goes.
inline constexpr std::uint64_t kPrefetchBytes = 64ull << 20;
inline constexpr std::uint64_t kPrefetchFileBytes = 8ull << 20;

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

// Threads for digesting files: `requested` when above 0, else one per core the process may run on.
int DigestThreadCount(int requested);

// True when `path` lies on a device that says it is rotational (a spinning disk, where reads from
// several places at once cost seeks). False when that cannot be told.
bool OnRotationalDisk(const std::string& path);

// True when reads of an opened file from places far apart take as long as a spinning disk's
// seeks: reads then go faster one file at a time. Reads past the page cache (a few blocks).
bool SeeksAreSlow(const OpenedFile& file);

// Digests the listed files on a pool of threads, at most a window ahead of the job, and hands the
// results back in listing order: the job sees exactly what it would see digesting them one after
// another. Each file is digested whole by one thread. Within the window the large files go first,
// except on one thread, which keeps to the listing order. One more thread opens the window's files
// in listing order ahead of the digests and has the device start reading them (at most
// `prefetchBytes` ahead), so that a device's wait overlaps the hashing of files read before, and
// the device gets many reads at once to order as suits it.
// With one thread (or one file) nothing runs ahead: Take digests the file on the caller's thread.
// Once `stop` is requested no thread starts another file; those already started run to their end.
class DigestPool {
  public:
    // How a pool digests.
    struct Params {
        FileDigestSettings settings;  // each file's digest
        int threads = 1;
        int window = kDigestWindow;                       // files it may run ahead of the job
        std::uint64_t largeFirst = kLargeFileFirstBytes;  // files this large go first
        const StopRequest* stop = nullptr;
        std::uint64_t prefetchBytes = kPrefetchBytes;  // bytes the device is asked for ahead
    };

    // A pool for files still being listed: Add hands it each folder's files as the listing finds
    // them, and the threads digest them meanwhile (the first window of them: the job is busy
    // listing); EndOfList gives the whole list, which must then stay in place for entries not yet
    // taken (the caller may reuse taken ones).
    explicit DigestPool(Params params);
    void Add(const std::string* paths, std::size_t count);
    void EndOfList(const std::vector<std::string>& paths);
    ~DigestPool();
    DigestPool(const DigestPool&) = delete;
    DigestPool& operator=(const DigestPool&) = delete;

    // The result of file `index`; files are taken in order 0, 1, 2, ... The size of a file that
    // takes the slow path is handed to `onSlowFile` on the caller's thread as soon as its digest
    // starts, before the
    // result is there, as digesting it on the caller's thread would.
    // Only for a pool made without a stop request.
    FileDigestResult Take(int index, const std::function<void(std::uint64_t size)>& onSlowFile);
    // The same, for a pool with a stop request: nothing when the stop was requested before file
    // `index` was started (it never will be then). A file already started is waited for.
    std::optional<FileDigestResult> TakeUnlessStopped(
        int index, const std::function<void(std::uint64_t size)>& onSlowFile);

    int Threads() const { return static_cast<int>(threads_.size()); }

  private:
    struct Slot {
        FileDigestResult result;
        std::optional<std::uint64_t> slowFileSize;
        bool noteShown = false;
        bool done = false;
        bool started = false;
        int sizedIndex = -1;  // the file whose size `size` is
        std::int64_t size = 0;
        std::exception_ptr error;
        // Opened ahead by the prefetching thread, for the digest thread that starts the file.
        bool opening = false;
        bool opened = false;
        std::uint64_t prefetched = 0;  // bytes asked for ahead
        OpenedFile file;
    };

    void Start(int threads);
    const std::string& PathOf(int index) const;
    void Work();
    // Work on a thread that digests many files at once in the lanes of one core's vectors; a
    // large file (one that would go first) is digested alone once the lanes are empty.
    void WorkInLanes();
    // The disk turn a file's reads take: none for a file the prefetching thread asks for whole
    // (those reach the device ahead, many at once, which lets the device order them); the pool's
    // turn, if any, for a larger file, so that a spinning disk streams one large file at a time.
    std::mutex* TurnFor(const OpenedFile& file);
    // Digests one file alone on the calling thread, `lock` released, and keeps its result with
    // `lock` taken again.
    void DigestAlone(std::unique_lock<std::mutex>& lock, int index, OpenedFile file, bool outOfTurn,
                     FileDigestSettings& settings);
    // Tells the job of the slow file of `slot` as soon as its digest starts.
    std::function<void(std::uint64_t)> SlowFileNote(Slot& slot);
    // Keeps the result of file `index`, done on a digest thread. Called with the lock held.
    void KeepDone(int index, FileDigestResult result, std::exception_ptr error,
                  bool outOfTurn);  // The prefetching thread: opens the window's files in listing
                                    // order and starts their reads.
    void Prefetch();
    // The file a digest thread has started, opened ahead if it was. Called with `lock` held.
    std::optional<OpenedFile> TakeOpened(std::unique_lock<std::mutex>& lock, Slot& slot);
    // A digest thread opens a file itself, waiting for a descriptor when none is free (the files
    // opened ahead are given back first); `waited` tells whether its bytes were not in memory,
    // so that the device has to be waited for.
    // `opened` counts the files the calling thread opened itself.
    OpenedFile OpenHere(int index, bool& waited, int& opened);
    // Out of descriptors: closes the files opened ahead and not yet started (their digests open
    // them again), and halves how many may be opened ahead. Called without the lock.
    void GiveBackAhead();
    // A digest had to wait for the device: the prefetching thread goes on. Called with the lock.
    void NoteDeviceWait();
    Slot& SlotOf(int index) { return slots_[static_cast<std::size_t>(index) % slots_.size()]; }
    // A large file of the window, sized up and not started. Called with the lock held.
    bool IsLargeWaiting(const Slot& slot, int index) const;
    void SetSize(int index, std::int64_t size);
    bool SizingWorthIt() const;
    // The file this thread digests next, or -1 when it is to end. Called and returns with `lock`
    // held; sizes up the window's new files on the way, with the lock released.
    // `outOfTurn` tells whether it is a large file taken before files listed ahead of it.
    // Unless `mayWait`, returns kNoFileNow instead of waiting for a slot to come free.
    int ClaimNextFile(std::unique_lock<std::mutex>& lock, bool& outOfTurn, bool mayWait = true);
    static constexpr int kNoFileNow = -2;

    // The paths: the caller's; while it is still listing, copies of the first files it found, in
    // room set aside at the start, so that they never move while a thread reads one and the
    // listing adds more.
    const std::vector<std::string>* paths_;
    std::vector<std::string> early_;
    int count_ = 0;         // files that may be started
    bool listing_ = false;  // more may come
    const FileDigestSettings settings_;
    const int window_;
    const std::uint64_t largeFirst_;
    const StopRequest* const stopRequest_;
    const std::uint64_t prefetchBytes_;
    // Descriptors the pool may hold (kDescriptorShareDivisor), set when it is made.
    const int descriptors_;
    LaneInstructions lanes_ = LaneInstructions::kNone;  // none: one file at a time a thread
    int laneFiles_ = 0;  // files a thread holds open in its lanes at most
    std::vector<Slot> slots_;
    std::vector<std::int64_t> choice_;  // the window's sizes while a thread chooses
    std::mutex mutex_;
    std::condition_variable workReady_;     // a slot came free, or stop
    std::condition_variable resultReady_;   // a slow-file note came in
    std::condition_variable openDone_;      // a file opened ahead is ready
    std::condition_variable prefetchRoom_;  // the prefetching thread may go further, or stop
    int next_ = 0;                          // the lowest file not started
    std::int64_t sizedFiles_ = 0;
    std::int64_t sizedBytes_ = 0;
    int runningThreads_ = 0;               // set once all have started; 0 until then
    int outOfTurn_ = 0;                    // threads on a large file out of its turn
    int largeWaiting_ = 0;                 // large files of the window not started
    std::uint64_t largeWaitingBytes_ = 0;  // their bytes
    int largeAlone_ = 0;                   // threads digesting a large file alone, not in lanes
    int sized_ = 0;                        // files below it are sized up, or being sized up
    int sizing_ = 0;                       // batches of files being sized up now
    int consumed_ = 0;                     // files taken by the job
    int idleThreads_ = 0;                  // threads waiting for a slot to come free
    int ahead_ = 0;                        // the next file the prefetching thread looks at
    std::uint64_t aheadBytes_ = 0;         // asked for ahead and not yet started on
    std::once_flag turnDecided_;
    bool turnsHelp_ = false;  // the device's seeks are slow: large files' reads take turns
    int aheadFiles_ = 0;      // opened ahead and not yet started on
    int mostAheadFiles_ = kPrefetchFiles;
    int inMemoryRun_ = 0;           // files in a row the prefetching thread found in memory
    bool prefetchResting_ = false;  // it found them all in memory lately
    bool prefetchWaiting_ = false;
    bool stop_ = false;
    std::vector<std::thread> threads_;
    std::thread prefetcher_;
    // Set once the prefetching thread runs; read by digest threads without the lock (the thread
    // object itself is assigned while they run).
    std::atomic<bool> prefetching_{false};
};

}  // namespace morvell
