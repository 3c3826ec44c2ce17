// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileSchedule.h"

#include <sys/stat.h>

#include <algorithm>

#include "digest/LongPath.h"

namespace morvell {

namespace {

// Files a thread sizes up in one go when new ones enter the window.
constexpr int kSizeBatch = 32;
// Sizing up goes on while the files sized so far average at least this: below it a window holds
// too little work for the order to matter, and the extra look at each file costs more than it
// saves (some 4% of a job over small files).
constexpr std::int64_t kSizingWorthBytes = 1 << 20;

std::int64_t FileSize(const std::string& path) {
    // Deeper than one call can name, it is reached folder by folder, as its digest will be.
    const Outcome<struct stat> info = StatPath(path);
    if (!info || !S_ISREG(info->st_mode)) return 0;
    return static_cast<std::int64_t>(info->st_size);
}

}  // namespace

bool LargeFileInLane(const LargeFileFacts& facts, const HashSpeeds& speeds) {
    const double perLane = speeds.PerLane();
    if (perLane <= 0 || speeds.oneStream <= 0 || facts.lanes <= 0) return false;
    const int threads = std::max(facts.threads, 1);
    // The large files this thread may expect in its lanes at once: those there, this one, and its
    // share of those waiting.
    const int share = (facts.largeWaiting + threads - 1) / threads;
    const int filled = std::min(facts.lanes, facts.largeInLanes + 1 + share);
    if (filled * perLane <= speeds.oneStream) return false;
    // An alone file waits for the thread's lanes to empty: only behind small files is that soon.
    // One at a time, so that the other threads fill their lanes.
    if (threads < 2 || facts.anotherAlone || facts.largeInLanes > 0 || speeds.oneStream <= perLane)
        return true;
    const auto size = static_cast<double>(facts.size);
    const auto waiting = static_cast<double>(facts.largeWaitingBytes);
    // The end of the large files' work, this file in a lane: at its own lane's pace at best, and
    // no sooner than all of them over every thread's lanes.
    const double inLane = std::max(size / perLane, (size + waiting) / (threads * filled * perLane));
    // This file alone at one stream's speed while the other threads share the rest in lanes.
    const int others = threads - 1;
    const int otherFilled = std::clamp((facts.largeWaiting + others - 1) / others, 1, facts.lanes);
    const double alone =
        std::max(size / speeds.oneStream, waiting / (others * otherFilled * perLane));
    return inLane <= alone;
}

int ChooseNextFile(const std::vector<std::int64_t>& sizes, std::uint64_t largeFirst) {
    int first = -1;
    int largest = -1;
    for (int i = 0; i < static_cast<int>(sizes.size()); ++i) {
        const std::int64_t size = sizes[static_cast<std::size_t>(i)];
        if (size == kStartedFile) continue;
        if (first < 0) first = i;
        if (size >= 0 && static_cast<std::uint64_t>(size) >= largeFirst &&
            (largest < 0 || size > sizes[static_cast<std::size_t>(largest)]))
            largest = i;
    }
    return largest >= 0 ? largest : first;
}

FileSchedule::FileSchedule(const PoolFiles& files, std::uint64_t largeFirst)
    : files_(files), largeFirst_(largeFirst), slots_(static_cast<std::size_t>(files.Window())) {}

bool FileSchedule::IsLargeWaiting(int index) const {
    const Slot& slot = SlotAt(index);
    return !slot.started && slot.sizedIndex == index && slot.size >= 0 &&
           static_cast<std::uint64_t>(slot.size) >= largeFirst_;
}

bool FileSchedule::SizingWorthIt() const {
    return sizedFiles_ == 0 || sizedBytes_ / sizedFiles_ >= kSizingWorthBytes;
}

void FileSchedule::SetSize(int index, std::int64_t size) {
    ++sizedFiles_;
    sizedBytes_ += std::max<std::int64_t>(size, 0);
    Slot& slot = SlotAt(index);
    slot.sizedIndex = index;
    slot.size = size;
    if (IsLargeWaiting(index)) {
        ++largeWaiting_;
        largeWaitingBytes_ += static_cast<std::uint64_t>(size);
    }
}

std::optional<std::uint64_t> FileSchedule::SizedUp(int index) const {
    const Slot& slot = SlotAt(index);
    if (slot.sizedIndex != index || slot.size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(slot.size);
}

void FileSchedule::SizeUpBatch(std::unique_lock<std::mutex>& lock, int end) {
    const int from = std::max(sized_, next_);
    const int to = std::min(end, from + kSizeBatch);
    sized_ = to;
    std::vector<std::int64_t> sizes;
    ++sizing_;
    lock.unlock();
    for (int i = from; i < to; ++i) sizes.push_back(FileSize(files_.PathOf(i)));
    lock.lock();
    --sizing_;
    workReady_.notify_all();
    for (int i = from; i < to; ++i) {
        // A slot taken and reused meanwhile belongs to a later file.
        if (i >= files_.Consumed() && !SlotAt(i).started)
            SetSize(i, sizes[static_cast<std::size_t>(i - from)]);
    }
}

int FileSchedule::Choose(int end) {
    // Most windows hold no large file: the first not started is then the choice.
    if (largeWaiting_ == 0 || outOfTurn_ >= threads_ - 1) return next_;
    std::vector<std::int64_t>& sizes = choice_;
    sizes.clear();
    for (int i = next_; i < end; ++i) {
        const Slot& slot = SlotAt(i);
        sizes.push_back(slot.started           ? kStartedFile
                        : slot.sizedIndex == i ? slot.size
                                               : kUnknownSize);
    }
    return next_ + ChooseNextFile(sizes, largeFirst_);
}

int FileSchedule::ChooseNotLarge(int end) const {
    if (largeWaiting_ == 0) return next_;
    for (int i = next_; i < end; ++i)
        if (!SlotAt(i).started && !IsLargeWaiting(i)) return i;
    return -1;
}

int FileSchedule::ClaimNextFile(std::unique_lock<std::mutex>& lock, int worker, bool& outOfTurn,
                                bool mayWait) {
    for (;;) {
        // A stop request is read under the lock: Take sees a file either started or never to be.
        if (files_.Stopping()) return -1;
        const int end = files_.WindowEnd();
        // A file already taken by the job has a fresh slot again: it must never look unstarted.
        next_ = std::max(next_, files_.Consumed());
        while (next_ < end && SlotAt(next_).started) ++next_;
        if (files_.EndsBefore(next_)) return -1;
        if (next_ >= end) {
            if (!mayWait) return kNoFileNow;
            ++idleThreads_;
            workReady_.wait(lock);
            --idleThreads_;
            continue;
        }
        if (sized_ < end && SizingWorthIt()) {
            SizeUpBatch(lock, end);
            continue;
        }
        // While another thread sizes up files, the next one is not taken unsized: a large file
        // taken before its size is known would miss its turn, and its way (lane or alone) would be
        // chosen after those of smaller files.
        if (sizing_ > 0 && SlotAt(next_).sizedIndex != next_) {
            if (!mayWait) return kNoFileNow;
            workReady_.wait(lock);
            continue;
        }
        // A large file may go out of its turn while another thread stays on the listing order.
        // A thread beyond the pool's share of the cores leaves the large files to the others'
        // lanes (or streams) until another job ends; the files not known to be large it takes.
        const int index = worker < threads_ ? Choose(end) : ChooseNotLarge(end);
        if (index < 0) {
            if (!mayWait) return kNoFileNow;
            ++idleThreads_;
            workReady_.wait(lock);
            --idleThreads_;
            continue;
        }
        if (IsLargeWaiting(index)) {
            --largeWaiting_;
            largeWaitingBytes_ -= static_cast<std::uint64_t>(SlotAt(index).size);
        }
        SlotAt(index).started = true;
        outOfTurn = index != next_;
        if (outOfTurn) ++outOfTurn_;
        return index;
    }
}

bool FileSchedule::ChooseLane(std::uint64_t bytes, int lanes, int largeInLanes,
                              const HashSpeeds& speeds) {
    LargeFileFacts facts;
    facts.size = bytes;
    facts.lanes = lanes;
    facts.largeInLanes = largeInLanes;
    facts.largeWaiting = largeWaiting_;
    facts.largeWaitingBytes = largeWaitingBytes_;
    facts.threads = threads_;
    facts.anotherAlone = largeAlone_ > 0;
    const bool inLane = LargeFileInLane(facts, speeds);
    if (!inLane) ++largeAlone_;
    return inLane;
}

}  // namespace morvell
