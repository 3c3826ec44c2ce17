// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultWindow.h"

#include <chrono>
#include <utility>

namespace morvell {

namespace {

// How long the job waits before it looks for results again, once it has taken all there were.
constexpr std::chrono::milliseconds kCatchUpPause{2};

}  // namespace

ResultWindow::ResultWindow(std::mutex& mutex, const PoolFiles& files)
    : mutex_(mutex), files_(files), slots_(static_cast<std::size_t>(files.Window())) {}

void ResultWindow::Keep(int index, FileDigestResult result, std::exception_ptr error) {
    Slot& slot = SlotAt(index);
    slot.result = std::move(result);
    slot.error = std::move(error);
    slot.done = true;
}

std::function<void(std::uint64_t)> ResultWindow::SlowFileNote(int index) {
    return [this, &slot = SlotAt(index)](std::uint64_t size) {
        {
            std::lock_guard noteLock(mutex_);
            slot.slowFileSize = size;
        }
        noteReady_.notify_one();  // shown as soon as the job gets to its file
    };
}

std::optional<ResultWindow::Taken> ResultWindow::Take(
    std::unique_lock<std::mutex>& lock, int index,
    const std::function<void(std::uint64_t size)>& onSlowFile,
    const std::function<bool()>& neverStarts) {
    Slot& slot = SlotAt(index);
    for (;;) {
        // Waking the job for every result would cost more than many a small file's digest: when
        // it has caught up with the threads it looks again a little later, and takes what is done
        // by then in one go. Only a slow-file note wakes it at once.
        while (!slot.done && !(slot.slowFileSize && !slot.noteShown)) {
            if (neverStarts()) return std::nullopt;
            noteReady_.wait_for(lock, kCatchUpPause);
        }
        if (!slot.slowFileSize || slot.noteShown) break;
        slot.noteShown = true;
        const std::uint64_t size = *slot.slowFileSize;
        lock.unlock();
        if (onSlowFile) onSlowFile(size);
        lock.lock();
    }
    Taken taken{std::move(slot.result), slot.error};
    slot = Slot{};
    return taken;
}

}  // namespace morvell
