// SPDX-License-Identifier: GPL-3.0-or-later
#include "OpenAhead.h"

#include <algorithm>

#include "digest/Descriptors.h"
#include "digest/DirectReader.h"

namespace morvell {

namespace {

// Files opened in one go.
constexpr int kBatchFiles = 8;
// Files in a row found in memory before the thread rests: it has nothing to gain then, and a
// digest that has to wait for the device wakes it again.
constexpr int kInMemoryFilesToRest = 256;

}  // namespace

bool InMemory(const OpenedFile& file) {
    return !file.file.Valid() || file.stamp.size <= 0 || InMemoryAt(file.file.Get(), 0);
}

OpenAhead::OpenAhead(std::mutex& mutex, const PoolFiles& files, const FileSchedule& schedule,
                     std::uint64_t bytes)
    : mutex_(mutex),
      files_(files),
      schedule_(schedule),
      mostBytes_(bytes),
      slots_(static_cast<std::size_t>(files.Window())) {}

void OpenAhead::Start(int mostFiles) {
    mostFiles_ = mostFiles;
    thread_ = std::thread([this] { Run(); });
    running_ = true;
}

void OpenAhead::Join() {
    room_.notify_all();
    openDone_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool OpenAhead::FarEnough(int end) const {
    return resting_ || ahead_ >= end || bytes_ >= mostBytes_ || openedAhead_ >= mostFiles_;
}

void OpenAhead::Run() {
    Batch batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (files_.Stopping()) return;
        const int end = files_.WindowEnd();
        ahead_ = std::max({ahead_, schedule_.Next(), files_.Consumed()});
        while (ahead_ < end && schedule_.Started(ahead_)) ++ahead_;
        if (files_.EndsBefore(ahead_)) return;
        // Resting while the files are found in memory, or when far enough ahead; woken by a
        // digest that had to wait for the device, or when the digests have caught up a batch.
        if (FarEnough(end)) {
            waiting_ = true;
            room_.wait(lock);
            waiting_ = false;
            continue;
        }
        ClaimBatch(batch, end);
        lock.unlock();
        OpenBatch(batch);
        lock.lock();
        KeepBatch(batch);
        openDone_.notify_all();
    }
}

void OpenAhead::ClaimBatch(Batch& batch, int end) {
    batch.indices.clear();
    const int room = std::min(kBatchFiles, mostFiles_ - openedAhead_);
    for (; ahead_ < end && static_cast<int>(batch.indices.size()) < room; ++ahead_) {
        if (schedule_.Started(ahead_)) continue;
        SlotAt(ahead_).opening = true;
        batch.indices.push_back(ahead_);
    }
}

void OpenAhead::OpenBatch(Batch& batch) const {
    batch.files.clear();
    batch.inMemory = 0;
    batch.outOfDescriptors = false;
    for (const int index : batch.indices) {
        // Out of descriptors, the rest of the batch is left to the digests, which wait for one
        // where this thread would only hold more.
        if (batch.outOfDescriptors) {
            batch.files.emplace_back();
            continue;
        }
        OpenedFile file = TryOpenForDigest(files_.PathOf(index));
        batch.outOfDescriptors = OutOfDescriptors(file.error);
        // A file already in memory needs no advice; only the others are asked for.
        if (InMemory(file)) {
            ++batch.inMemory;
        } else {
            PrefetchFile(file, kPrefetchFileBytes);
        }
        batch.files.push_back(std::move(file));
    }
}

void OpenAhead::KeepBatch(Batch& batch) {
    for (std::size_t i = 0; i < batch.indices.size(); ++i) {
        Slot& slot = SlotAt(batch.indices[i]);
        slot.opening = false;
        // A file that could not be opened here is opened again by its digest, which then tells
        // why (out of descriptors here is no reason to drop a file).
        OpenedFile& file = batch.files[i];
        if (!file.file.Valid()) continue;
        slot.asked = std::min<std::uint64_t>(static_cast<std::uint64_t>(file.stamp.size),
                                             kPrefetchFileBytes);
        bytes_ += slot.asked;
        ++openedAhead_;
        slot.file = std::move(file);
        slot.opened = true;
    }
    if (batch.outOfDescriptors) mostFiles_ /= 2;
    const int count = static_cast<int>(batch.indices.size());
    inMemoryRun_ = batch.inMemory == count ? inMemoryRun_ + batch.inMemory : 0;
    if (inMemoryRun_ >= kInMemoryFilesToRest) resting_ = true;
}

std::optional<OpenedFile> OpenAhead::TakeOpened(std::unique_lock<std::mutex>& lock, int index) {
    Slot& slot = SlotAt(index);
    while (slot.opening) openDone_.wait(lock);
    if (!slot.opened) return std::nullopt;
    slot.opened = false;
    bytes_ -= slot.asked;
    --openedAhead_;
    return std::move(slot.file);
}

void OpenAhead::NoteDeviceWait() {
    inMemoryRun_ = 0;
    if (!resting_) return;
    resting_ = false;
    if (waiting_) room_.notify_all();
}

void OpenAhead::GiveBack() {
    std::vector<OpenedFile> closing;
    {
        std::lock_guard lock(mutex_);
        mostFiles_ /= 2;
        const int end = files_.WindowEnd();
        for (int i = files_.Consumed(); i < end && openedAhead_ > 0; ++i) {
            Slot& slot = SlotAt(i);
            if (!slot.opened) continue;
            slot.opened = false;
            bytes_ -= slot.asked;
            slot.asked = 0;
            --openedAhead_;
            closing.push_back(std::move(slot.file));
        }
    }
    if (closing.empty()) return;
    closing.clear();
    DescriptorsReleased();
}

}  // namespace morvell
