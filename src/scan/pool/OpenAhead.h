// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "FileSchedule.h"
#include "PoolFiles.h"
#include "digest/FileDigest.h"

namespace morvell {

// Bytes asked of the device for any one file ahead of its digest at most: the rest of a larger
// file is read as its digest goes.
inline constexpr std::uint64_t kPrefetchFileBytes = 8ull << 20;

// Whether the first byte of an opened file is in memory (a file of no bytes counts as in memory).
bool InMemory(const OpenedFile& file);

// A thread of its own that opens the window's files in listing order ahead of the digests and has
// the device start reading them (at most a number of bytes and files ahead), so that a device's
// wait overlaps the hashing of files read before, and the device gets many reads at once to order
// as suits it. It rests while it finds the files in memory, until a digest has to wait for the
// device. It shares the pool's lock: whether a file is started, opened ahead or being opened is
// decided under it.
class OpenAhead {
  public:
    OpenAhead(std::mutex& mutex, const PoolFiles& files, const FileSchedule& schedule,
              std::uint64_t bytes);
    // Starts the thread, with at most `mostFiles` files opened ahead. Without the lock, before any
    // digest thread may take a file opened ahead.
    void Start(int mostFiles);
    // Wakes the thread to end (the pool's files say it ends) and waits for it.
    void Join();
    // Set once the thread runs; read without the lock.
    bool Running() const { return running_; }

    // The file a digest thread has started, opened ahead if it was. Under `lock`.
    std::optional<OpenedFile> TakeOpened(std::unique_lock<std::mutex>& lock, int index);
    // Out of descriptors: closes the files opened ahead and not yet started (their digests open
    // them again), and halves how many may be opened ahead. Takes the lock itself.
    void GiveBack();
    // A digest had to wait for the device: the thread goes on. Under the lock.
    void NoteDeviceWait();
    // Whether the thread waits for the digests to catch up (and not because it rests). Under the
    // lock.
    bool WaitsForRoom() const { return waiting_ && !resting_; }
    // More files, a slot free, or the end. Without the lock.
    void Wake() { room_.notify_all(); }
    // The job took file `index`: its slot is a later file's. Under the lock.
    void Free(int index) { SlotAt(index) = Slot{}; }

  private:
    struct Slot {
        bool opening = false;
        bool opened = false;
        std::uint64_t asked = 0;  // bytes asked for ahead
        OpenedFile file;
    };
    struct Batch {
        std::vector<int> indices;
        std::vector<OpenedFile> files;
        int inMemory = 0;
        bool outOfDescriptors = false;
    };
    Slot& SlotAt(int index) { return slots_[files_.SlotOf(index)]; }
    void Run();
    // Whether the thread has reached as far ahead as it may go (or rests). Under the lock.
    bool FarEnough(int end) const;
    // Claims the next batch of files to open ahead. Under the lock.
    void ClaimBatch(Batch& batch, int end);
    // Opens the batch's files and asks the device for their first bytes, without the lock.
    void OpenBatch(Batch& batch) const;
    // Hands the opened files to their slots. Under the lock.
    void KeepBatch(Batch& batch);

    std::mutex& mutex_;
    const PoolFiles& files_;
    const FileSchedule& schedule_;
    const std::uint64_t mostBytes_;
    std::vector<Slot> slots_;
    std::condition_variable room_;      // it may go further, or end
    std::condition_variable openDone_;  // a file opened ahead is ready
    int ahead_ = 0;                     // the next file it looks at
    std::uint64_t bytes_ = 0;           // asked for ahead and not yet started on
    int openedAhead_ = 0;               // opened ahead and not yet started on
    int mostFiles_ = 0;
    int inMemoryRun_ = 0;  // files in a row it found in memory
    bool resting_ = false;
    bool waiting_ = false;
    std::thread thread_;
    // Set once the thread runs; digest threads read it without the lock (the thread object itself
    // is assigned while they run).
    std::atomic<bool> running_{false};
};

}  // namespace morvell
