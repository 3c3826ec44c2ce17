#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "digest/FileDigest.h"

namespace morvell {

// Files digested ahead of the job at most: bounds what waits to be taken while the job's thread
// is held up (by a large file, or by the window).
inline constexpr int kDigestWindow = 256;

// Threads for digesting files: `requested` when above 0, else one per core the process may run on.
int DigestThreadCount(int requested);

// True when `path` lies on a device that says it is rotational (a spinning disk, where reads from
// several places at once cost seeks). False when that cannot be told.
bool OnRotationalDisk(const std::string& path);

// Digests the listed files on a pool of threads, at most a window ahead of the job, and hands the
// results back in listing order: the job sees exactly what it would see digesting them one after
// another. Each file is digested whole by one thread. With one thread (or one file) nothing runs
// ahead: Take digests the file on the caller's thread.
class DigestPool {
  public:
    // `paths` must stay in place for entries not yet taken; the caller may reuse taken ones.
    DigestPool(const std::vector<std::string>& paths, int count, FileDigestSettings settings,
               int threads, int window = kDigestWindow);
    ~DigestPool();
    DigestPool(const DigestPool&) = delete;
    DigestPool& operator=(const DigestPool&) = delete;

    // The result of file `index`; files are taken in order 0, 1, 2, ... A slow-file note of the
    // file is handed to `showNote` on the caller's thread as soon as its digest starts, before the
    // result is there, as digesting it on the caller's thread would.
    FileDigestResult Take(int index, const std::function<void(const std::string&)>& showNote);

    int Threads() const { return static_cast<int>(threads_.size()); }

  private:
    struct Slot {
        FileDigestResult result;
        std::optional<std::string> note;
        bool noteShown = false;
        bool done = false;
        std::exception_ptr error;
    };

    void Work();

    const std::vector<std::string>& paths_;
    const int count_;
    const FileDigestSettings settings_;
    const int window_;
    std::vector<Slot> slots_;

    std::mutex mutex_;
    std::condition_variable workReady_;    // a slot came free, or stop
    std::condition_variable resultReady_;  // a slow-file note came in
    int next_ = 0;                         // the next file a thread takes up
    int consumed_ = 0;                     // files taken by the job
    int idleThreads_ = 0;                  // threads waiting for a slot to come free
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace morvell
