// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
#include "pool/CoreShare.h"
#include "pool/FileSchedule.h"
#include "pool/OpenAhead.h"
#include "pool/PoolFiles.h"
#include "pool/ResultWindow.h"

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
// before a digest thread reaches them).
inline constexpr std::uint64_t kPrefetchBytes = 64ull << 20;

// Threads for digesting files: `requested` when above 0, else one per core the process may run on.
int DigestThreadCount(int requested);

// True when `path` lies on a device that says it is rotational (a spinning disk, where reads from
// several places at once cost seeks). False when that cannot be told.
bool OnRotationalDisk(const std::string& path);

// True when reads of an opened file from places far apart take as long as a spinning disk's
// seeks: reads then go faster one file at a time. Reads past the page cache (a few blocks).
bool SeeksAreSlow(const OpenedFile& file);
// SeeksAreSlow of the file's device, asked until it answers no, then no for the rest of the
// process: asked by one job while another reads from the device, it would time that job's reads
// too (a busy disk that says it is rotational then looks like one that seeks).
bool SeeksAreSlowOnDevice(const OpenedFile& file);

// Digests the listed files on a pool of threads, at most a window ahead of the job, and hands the
// results back in listing order: the job sees exactly what it would see digesting them one after
// another. Each file is digested whole by one thread. Within the window the large files go first,
// except on one thread, which keeps to the listing order. One more thread opens the window's files
// in listing order ahead of the digests and has the device start reading them (at most
// `prefetchBytes` ahead), so that a device's wait overlaps the hashing of files read before, and
// the device gets many reads at once to order as suits it.
// With one thread (or one file) nothing runs ahead: Take digests the file on the caller's thread.
// Once `stop` is requested no thread starts another file; those already started run to their end.
// Its parts: FileSchedule chooses each thread's next file, OpenAhead opens files ahead,
// ResultWindow holds the results until the job takes them, over the PoolFiles they share.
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
        // The pool holds at most this share of the descriptors the process may still open when it
        // starts: 1 / descriptorShare (two pools at once take half as much each).
        int descriptorShare = kDescriptorShareDivisor;
        // The cores it shares with other jobs' pools running at once (none: it has them all).
        std::shared_ptr<CoreShare> cores = nullptr;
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
    class LaneWorker;

    void Start(int threads, std::uint64_t prefetchBytes);
    // The threads that may work now, of those running (all but for a share of the cores).
    int Working() const;
    // Another job sharing the cores ended: more of the threads may work.
    void Widen();
    // Work on digest thread `worker` (0, 1, ...), which digests one file at a time.
    void Work(int worker);
    // Work on a thread that digests many files at once in the lanes of one core's vectors; a
    // large file is digested alone once the lanes are empty when one stream ends it sooner.
    void WorkInLanes(int worker);
    // The disk turn a file's reads take: none for a file read ahead whole (those reach the device
    // ahead, many at once, which lets the device order them); the pool's turn, if any, for a
    // larger file, so that a spinning disk streams one large file at a time.
    std::mutex* TurnFor(const OpenedFile& file);
    // Digests one file alone on the calling thread, `lock` released, and keeps its result with
    // `lock` taken again.
    void DigestAlone(std::unique_lock<std::mutex>& lock, int index, OpenedFile file, bool outOfTurn,
                     FileDigestSettings& settings);
    // Keeps the result of file `index`, done on a digest thread. Called with the lock held.
    void KeepDone(int index, FileDigestResult result, std::exception_ptr error, bool outOfTurn);
    // A digest thread opens a file itself, waiting for a descriptor when none is free (the files
    // opened ahead are given back first); `waited` tells whether its bytes were not in memory,
    // so that the device has to be waited for. `opened` counts the files the thread opened itself.
    OpenedFile OpenHere(int index, bool& waited, int& opened);

    const FileDigestSettings settings_;
    // Descriptors the pool may hold (Params::descriptorShare), set when it is made.
    const int descriptors_;
    LaneInstructions lanes_ = LaneInstructions::kNone;  // none: one file at a time a thread
    int laneFiles_ = 0;  // files a thread holds open in its lanes at most
    // One lock for all parts: whether a file is started, opened ahead, done or taken is decided
    // under it, and each part reads the others' state in its decisions.
    std::mutex mutex_;
    PoolFiles files_;
    FileSchedule schedule_;
    OpenAhead openAhead_;
    ResultWindow results_;
    std::once_flag turnDecided_;
    bool turnsHelp_ = false;  // the device's seeks are slow: large files' reads take turns
    std::vector<std::thread> threads_;
    const std::shared_ptr<CoreShare> cores_;
    int coresWatch_ = -1;
};

}  // namespace morvell
