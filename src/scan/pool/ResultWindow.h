// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "PoolFiles.h"
#include "digest/FileDigest.h"

namespace morvell {

// The digests the pool's threads have done, held until the job takes them in listing order, and
// the slow-file notes, handed to the job as soon as their file starts. It shares the pool's lock.
class ResultWindow {
  public:
    ResultWindow(std::mutex& mutex, const PoolFiles& files);

    // Keeps the result of file `index`, or what its digest threw. Under the lock.
    void Keep(int index, FileDigestResult result, std::exception_ptr error);
    // What a digest thread tells the job when file `index` takes the slow path: its size, shown
    // on the job's thread as soon as the job waits for the file. Takes the lock itself.
    std::function<void(std::uint64_t)> SlowFileNote(int index);

    struct Taken {
        FileDigestResult result;
        std::exception_ptr error;
    };
    // Waits under `lock` for the result of file `index` and takes it, its slot free for a later
    // file; a slow-file note that comes first goes to `onSlowFile` with the lock released.
    // Nothing when `neverStarts` says the file will not be started.
    std::optional<Taken> Take(std::unique_lock<std::mutex>& lock, int index,
                              const std::function<void(std::uint64_t size)>& onSlowFile,
                              const std::function<bool()>& neverStarts);

  private:
    struct Slot {
        FileDigestResult result;
        std::exception_ptr error;
        bool done = false;
        std::optional<std::uint64_t> slowFileSize;
        bool noteShown = false;
    };
    Slot& SlotAt(int index) { return slots_[files_.SlotOf(index)]; }

    std::mutex& mutex_;
    const PoolFiles& files_;
    std::vector<Slot> slots_;
    std::condition_variable noteReady_;  // a slow-file note came in
};

}  // namespace morvell
