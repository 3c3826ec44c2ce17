// SPDX-License-Identifier: GPL-3.0-or-later
#include "DigestPool.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "digest/Descriptors.h"
#include "digest/FileLanes.h"
#include "digest/LongPath.h"
#include "digest/UniqueFd.h"

namespace morvell {

namespace {

// More threads than this gain nothing: digesting is bound by memory bandwidth or the disk first.
constexpr int kMostThreads = 16;
// How long the job waits before it looks for results again, once it has taken all there were.
constexpr std::chrono::milliseconds kCatchUpPause{2};
// Files a thread sizes up in one go when new ones enter the window.
constexpr int kSizeBatch = 32;
// Sizing up goes on while the files sized so far average at least this: below it a window holds
// too little work for the order to matter, and the extra look at each file costs more than it
// saves (some 4% of a job over small files).
constexpr std::int64_t kSizingWorthBytes = 1 << 20;
// A read past the page cache that takes this long or longer needed a seek.
constexpr double kSlowSeekMs = 2.0;
// Files the prefetching thread opens in one go, and slots that come free before a waiting thread
// is woken.
constexpr int kPrefetchBatch = 8;
constexpr int kWakeBatch = 16;
// Files in a row found in memory before the prefetching thread rests: it has nothing to gain then,
// and a digest that has to wait for the device wakes it again.
constexpr int kInMemoryFilesToRest = 256;
// A digest thread that opens its own files looks whether one of these many is in memory.
constexpr int kLookInMemoryEvery = 16;
// Fewer lanes than this a thread are not worth them: two already about match the library's one
// stream (sixteen measured eight and a half times it).
constexpr int kFewestLanes = 2;

// Whether the first byte of an opened file is in memory (a file of no bytes counts as in memory).
bool InMemory(const OpenedFile& file) {
    if (!file.file.Valid() || file.stamp.size <= 0) return true;
    unsigned char byte = 0;
    iovec into{&byte, 1};
    for (;;) {
        const ssize_t got = ::preadv2(file.file.Get(), &into, 1, 0, RWF_NOWAIT);
        if (got >= 0) return true;
        if (errno != EINTR) return errno != EAGAIN;  // where it cannot be told: as if in memory
    }
}

std::int64_t FileSize(const std::string& path) {
    // Deeper than one call can name, it is reached folder by folder, as its digest will be.
    const Outcome<struct stat> info = StatPath(path);
    if (!info || !S_ISREG(info->st_mode)) return 0;
    return static_cast<std::int64_t>(info->st_size);
}

}  // namespace

bool SeeksAreSlow(const OpenedFile& file) {
    // Blocks read past the page cache from places spread over the file: a spinning disk needs a
    // seek and part of a turn for each (milliseconds); solid-state and virtual disks answer in
    // well under one.
    constexpr int kReads = 8;
    constexpr std::size_t kBlock = 4096;
    const std::string self = "/proc/self/fd/" + std::to_string(file.file.Get());
    const UniqueFd direct(::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(file.stamp.size, 0));
    if (!direct.Valid() || size < kReads * kBlock) return false;
    void* memory = std::aligned_alloc(kBlock, kBlock);
    if (!memory) return false;
    std::vector<double> ms;
    for (int i = 1; i <= kReads; ++i) {
        const std::uint64_t at =
            size / (kReads + 1) * static_cast<std::uint64_t>(i) / kBlock * kBlock;
        const auto started = std::chrono::steady_clock::now();
        const ssize_t got = ::pread(direct.Get(), memory, kBlock, static_cast<off_t>(at));
        const auto ended = std::chrono::steady_clock::now();
        if (got <= 0) break;
        ms.push_back(std::chrono::duration<double, std::milli>(ended - started).count());
    }
    std::free(memory);
    if (ms.size() < kReads) return false;  // no such reads here: no reason to take turns
    std::nth_element(ms.begin(), ms.begin() + kReads / 2, ms.end());
    return ms[kReads / 2] >= kSlowSeekMs;
}

int DigestThreadCount(int requested) {
    if (requested > 0) return std::min(requested, kMostThreads);
    int cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, kMostThreads);
}

bool OnRotationalDisk(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    const std::string device = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                               std::to_string(minor(info.st_dev));
    // A whole disk has its queue beside it; a partition has it one level up, on its disk.
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
        std::ifstream flag(device + queue);
        int rotational = 0;
        if (flag >> rotational) return rotational != 0;
    }
    return false;
}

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

DigestPool::DigestPool(Params params)
    : paths_(nullptr),
      listing_(true),
      settings_(std::move(params.settings)),
      window_(std::max(params.window, 1)),
      largeFirst_(params.largeFirst),
      stopRequest_(params.stop),
      prefetchBytes_(params.prefetchBytes),
      descriptors_(FreeDescriptors() / kDescriptorShareDivisor),
      slots_(static_cast<std::size_t>(window_)) {
    early_.reserve(slots_.size());
    // Each thread holds at least the file it digests.
    const int threads = std::min(params.threads, std::max(descriptors_, 1));
    if (threads > 1) Start(threads);
}

void DigestPool::Add(const std::string* paths, std::size_t count) {
    {
        std::lock_guard lock(mutex_);
        // Files past the room set aside cannot be started before the listing ends anyway.
        const std::size_t room = early_.capacity() - early_.size();
        for (std::size_t i = 0; i < std::min(count, room); ++i) early_.push_back(paths[i]);
        count_ = static_cast<int>(early_.size());
    }
    workReady_.notify_all();
    prefetchRoom_.notify_all();
}

void DigestPool::EndOfList(const std::vector<std::string>& paths) {
    {
        std::lock_guard lock(mutex_);
        paths_ = &paths;
        count_ = static_cast<int>(paths.size());
        listing_ = false;
    }
    workReady_.notify_all();
    prefetchRoom_.notify_all();
}

const std::string& DigestPool::PathOf(int index) const {
    const auto at = static_cast<std::size_t>(index);
    return at < early_.capacity() ? early_[at] : (*paths_)[at];
}

void DigestPool::Start(int threads) {
    runningThreads_ = threads;  // before any thread runs: no lock needed yet
    // The lanes' files (and a large file each thread holds while its lanes empty) take up to three
    // quarters of the pool's descriptors; the files opened ahead get the rest.
    const LaneInstructions set = DetectedLaneInstructions();
    const int laneFiles = descriptors_ * 3 / 4 / threads - 1;
    if (HasLanes(settings_.algorithm, set) && laneFiles >= kFewestLanes) {
        lanes_ = set;
        laneFiles_ = std::min(laneFiles, LaneCount(set));
    }
    for (int t = 0; t < threads; ++t) {
        try {
            threads_.emplace_back([this] {
                if (lanes_ != LaneInstructions::kNone)
                    WorkInLanes();
                else
                    Work();
            });
        } catch (const std::system_error&) {
            break;  // as many as the system gives; none: Take digests in line
        }
    }
    std::lock_guard lock(mutex_);
    runningThreads_ = static_cast<int>(threads_.size());  // fewer when the system gave fewer
    if (threads_.empty() || prefetchBytes_ == 0) return;
    const int held = runningThreads_ * (lanes_ != LaneInstructions::kNone ? laneFiles_ + 1 : 1);
    mostAheadFiles_ = std::clamp(descriptors_ - held, 0, kPrefetchFiles);
    if (mostAheadFiles_ <= 0) return;
    try {
        prefetcher_ = std::thread([this] { Prefetch(); });
        prefetching_ = true;
    } catch (const std::system_error&) {
        // No prefetching: each digest thread opens and reads its files itself.
    }
}

DigestPool::~DigestPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    workReady_.notify_all();
    prefetchRoom_.notify_all();
    openDone_.notify_all();
    if (prefetcher_.joinable()) prefetcher_.join();
    for (std::thread& thread : threads_) thread.join();
}

void DigestPool::Prefetch() {
    std::vector<int> batch;
    std::vector<OpenedFile> files;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop_ || StopRequested(stopRequest_)) return;
        const int end = std::min(count_, consumed_ + window_);
        ahead_ = std::max({ahead_, next_, consumed_});
        while (ahead_ < end && SlotOf(ahead_).started) ++ahead_;
        if (ahead_ >= count_ && !listing_) return;
        // Resting while the files are found in memory, or when far enough ahead; woken by a
        // digest that had to wait for the device, or when the digests have caught up a batch.
        if (prefetchResting_ || ahead_ >= end || aheadBytes_ >= prefetchBytes_ ||
            aheadFiles_ >= mostAheadFiles_) {
            prefetchWaiting_ = true;
            prefetchRoom_.wait(lock);
            prefetchWaiting_ = false;
            continue;
        }
        batch.clear();
        const int room = std::min(kPrefetchBatch, mostAheadFiles_ - aheadFiles_);
        for (; ahead_ < end && static_cast<int>(batch.size()) < room; ++ahead_) {
            Slot& slot = SlotOf(ahead_);
            if (slot.started) continue;
            slot.opening = true;
            batch.push_back(ahead_);
        }
        lock.unlock();
        files.clear();
        int inMemory = 0;
        bool outOfDescriptors = false;
        for (const int index : batch) {
            // Out of descriptors, the rest of the batch is left to the digests, which wait for
            // one where this thread would only hold more.
            if (outOfDescriptors) {
                files.emplace_back();
                continue;
            }
            OpenedFile file = TryOpenForDigest(PathOf(index));
            outOfDescriptors = OutOfDescriptors(file.error);
            // A file already in memory needs no advice; only the others are asked for.
            if (InMemory(file)) {
                ++inMemory;
            } else {
                PrefetchFile(file, kPrefetchFileBytes);
            }
            files.push_back(std::move(file));
        }
        lock.lock();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Slot& slot = SlotOf(batch[i]);
            slot.opening = false;
            // A file that could not be opened here is opened again by its digest, which then
            // tells why (out of descriptors here is no reason to drop a file).
            if (!files[i].file.Valid()) continue;
            slot.prefetched = std::min<std::uint64_t>(
                static_cast<std::uint64_t>(files[i].stamp.size), kPrefetchFileBytes);
            aheadBytes_ += slot.prefetched;
            ++aheadFiles_;
            slot.file = std::move(files[i]);
            slot.opened = true;
        }
        if (outOfDescriptors) mostAheadFiles_ /= 2;
        inMemoryRun_ = inMemory == static_cast<int>(batch.size()) ? inMemoryRun_ + inMemory : 0;
        if (inMemoryRun_ >= kInMemoryFilesToRest) prefetchResting_ = true;
        openDone_.notify_all();
    }
}

std::optional<OpenedFile> DigestPool::TakeOpened(std::unique_lock<std::mutex>& lock, Slot& slot) {
    while (slot.opening) openDone_.wait(lock);
    if (!slot.opened) return std::nullopt;
    slot.opened = false;
    aheadBytes_ -= slot.prefetched;
    --aheadFiles_;
    return std::move(slot.file);
}

void DigestPool::NoteDeviceWait() {
    inMemoryRun_ = 0;
    if (!prefetchResting_) return;
    prefetchResting_ = false;
    if (prefetchWaiting_) prefetchRoom_.notify_all();
}

void DigestPool::GiveBackAhead() {
    std::vector<OpenedFile> closing;
    {
        std::lock_guard lock(mutex_);
        mostAheadFiles_ /= 2;
        const int end = std::min(count_, consumed_ + window_);
        for (int i = consumed_; i < end && aheadFiles_ > 0; ++i) {
            Slot& slot = SlotOf(i);
            if (!slot.opened) continue;
            slot.opened = false;
            aheadBytes_ -= slot.prefetched;
            slot.prefetched = 0;
            --aheadFiles_;
            closing.push_back(std::move(slot.file));
        }
    }
    if (closing.empty()) return;
    closing.clear();
    DescriptorsReleased();
}

OpenedFile DigestPool::OpenHere(int index, bool& waited, int& opened) {
    OpenedFile file = OpenForDigest(PathOf(index), [this] { GiveBackAhead(); });
    // One file in a few is enough to notice a cache that went cold; looking at every one cost
    // a system call a file.
    waited = prefetching_ && ++opened % kLookInMemoryEvery == 0 && !InMemory(file);
    return file;
}

bool DigestPool::IsLargeWaiting(const Slot& slot, int index) const {
    return !slot.started && slot.sizedIndex == index && slot.size >= 0 &&
           static_cast<std::uint64_t>(slot.size) >= largeFirst_;
}

bool DigestPool::SizingWorthIt() const {
    return sizedFiles_ == 0 || sizedBytes_ / sizedFiles_ >= kSizingWorthBytes;
}

void DigestPool::SetSize(int index, std::int64_t size) {
    ++sizedFiles_;
    sizedBytes_ += std::max<std::int64_t>(size, 0);
    Slot& slot = SlotOf(index);
    slot.sizedIndex = index;
    slot.size = size;
    if (IsLargeWaiting(slot, index)) {
        ++largeWaiting_;
        largeWaitingBytes_ += static_cast<std::uint64_t>(size);
    }
}

int DigestPool::ClaimNextFile(std::unique_lock<std::mutex>& lock, bool& outOfTurn, bool mayWait) {
    for (;;) {
        // A stop request is read under the lock: Take sees a file either started or never to be.
        if (stop_ || StopRequested(stopRequest_)) return -1;
        const int end = std::min(count_, consumed_ + window_);
        // A file already taken by the job has a fresh slot again: it must never look unstarted.
        next_ = std::max(next_, consumed_);
        while (next_ < end && SlotOf(next_).started) ++next_;
        if (next_ >= count_ && !listing_) return -1;
        if (next_ >= end) {
            if (!mayWait) return kNoFileNow;
            ++idleThreads_;
            workReady_.wait(lock);
            --idleThreads_;
            continue;
        }
        if (sized_ < end && SizingWorthIt()) {
            const int from = std::max(sized_, next_);
            const int to = std::min(end, from + kSizeBatch);
            sized_ = to;
            std::vector<std::int64_t> sizes;
            ++sizing_;
            lock.unlock();
            for (int i = from; i < to; ++i) sizes.push_back(FileSize(PathOf(i)));
            lock.lock();
            --sizing_;
            workReady_.notify_all();
            for (int i = from; i < to; ++i) {
                Slot& slot = SlotOf(i);
                // A slot taken and reused meanwhile belongs to a later file.
                if (i >= consumed_ && !slot.started)
                    SetSize(i, sizes[static_cast<std::size_t>(i - from)]);
            }
            continue;
        }
        // While another thread sizes up files, the next one is not taken unsized: a large file
        // taken before its size is known would miss its turn, and its way (lane or alone) would be
        // chosen after those of smaller files.
        if (sizing_ > 0 && SlotOf(next_).sizedIndex != next_) {
            if (!mayWait) return kNoFileNow;
            workReady_.wait(lock);
            continue;
        }
        // A large file may go out of its turn while another thread stays on the listing order,
        // so that the job keeps taking results (and showing progress) meanwhile. Most windows
        // hold no large file: the first not started is then the choice.
        int index = next_;
        if (largeWaiting_ > 0 && outOfTurn_ < runningThreads_ - 1) {
            std::vector<std::int64_t>& sizes = choice_;
            sizes.clear();
            for (int i = next_; i < end; ++i) {
                const Slot& slot = SlotOf(i);
                sizes.push_back(slot.started           ? kStartedFile
                                : slot.sizedIndex == i ? slot.size
                                                       : kUnknownSize);
            }
            index = next_ + ChooseNextFile(sizes, largeFirst_);
        }
        Slot& slot = SlotOf(index);
        if (IsLargeWaiting(slot, index)) {
            --largeWaiting_;
            largeWaitingBytes_ -= static_cast<std::uint64_t>(slot.size);
        }
        slot.started = true;
        outOfTurn = index != next_;
        if (outOfTurn) ++outOfTurn_;
        return index;
    }
}

void DigestPool::Work() {
    FileDigestSettings settings = settings_;
    int openedHere = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        bool outOfTurn = false;
        const int index = ClaimNextFile(lock, outOfTurn);
        if (index < 0) return;
        std::optional<OpenedFile> opened = TakeOpened(lock, SlotOf(index));
        lock.unlock();
        bool waited = false;
        if (!opened) opened = OpenHere(index, waited, openedHere);
        if (waited) {
            lock.lock();
            NoteDeviceWait();
            lock.unlock();
        }

        DigestAlone(lock, index, std::move(*opened), outOfTurn, settings);
    }
}

void DigestPool::DigestAlone(std::unique_lock<std::mutex>& lock, int index, OpenedFile file,
                             bool outOfTurn, FileDigestSettings& settings) {
    settings.onSlowFile = SlowFileNote(SlotOf(index));
    settings.diskTurn = TurnFor(file) ? settings_.diskTurn : nullptr;
    FileDigestResult result;
    std::exception_ptr error;
    try {
        result = DigestOpenedFile(std::move(file), PathOf(index), settings);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    KeepDone(index, std::move(result), error, outOfTurn);
}

std::function<void(std::uint64_t)> DigestPool::SlowFileNote(Slot& slot) {
    return [this, &slot](std::uint64_t size) {
        {
            std::lock_guard noteLock(mutex_);
            slot.slowFileSize = size;
        }
        resultReady_.notify_one();  // shown as soon as the job gets to its file
    };
}

std::mutex* DigestPool::TurnFor(const OpenedFile& file) {
    if (!settings_.diskTurn || file.stamp.size <= static_cast<std::int64_t>(kPrefetchFileBytes))
        return nullptr;
    // Asked of the device itself once, on the first large file: the rotational flag alone is
    // wrong on many virtual machines, where taking turns only slows the reads.
    std::call_once(turnDecided_, [&] { turnsHelp_ = SeeksAreSlow(file); });
    return turnsHelp_ ? settings_.diskTurn.get() : nullptr;
}

void DigestPool::KeepDone(int index, FileDigestResult result, std::exception_ptr error,
                          bool outOfTurn) {
    Slot& slot = SlotOf(index);
    if (outOfTurn) --outOfTurn_;
    slot.result = std::move(result);
    slot.error = std::move(error);
    slot.done = true;
}

void DigestPool::WorkInLanes() {
    std::optional<FileLanes> lanes;
    try {
        lanes.emplace(settings_.algorithm, lanes_, laneFiles_);
    } catch (const std::bad_alloc&) {
        Work();  // no memory for the lanes: one file at a time
        return;
    }
    FileDigestSettings settings = settings_;
    // A file to digest alone, once the lanes are empty: above the tier limit, or large where one
    // stream is the faster way (LargeFileInLane).
    struct Alone {
        int index;
        bool outOfTurn;
        OpenedFile file;
        bool large;  // counted in largeAlone_
    };
    std::optional<Alone> alone;
    // A file started but not yet opened for want of a descriptor: opened once the lanes have
    // closed some of theirs (the thread waits for one only when its lanes are empty).
    struct Unopened {
        int index;
        bool outOfTurn;
        std::optional<bool> inLane;
    };
    std::optional<Unopened> unopened;
    std::vector<std::pair<int, FileDigestResult>> done;
    std::vector<int> largeInLanes;  // the large files in this thread's lanes
    const auto onDone = [&](int index, FileDigestResult result) {
        std::erase(largeInLanes, index);
        done.emplace_back(index, std::move(result));
    };
    const std::uint64_t tierLimit = settings_.tierLimit > 0 ? settings_.tierLimit : kTierLimit;
    const auto isLarge = [&](std::uint64_t bytes) {
        return bytes > 0 && bytes <= tierLimit && bytes >= largeFirst_;
    };
    // Whether a large file goes to a lane; called with the lock held, so that files are chosen for
    // in the order they are claimed (the largest first). The speeds are measured once for the
    // process, the first time under this lock (some milliseconds).
    const auto chooseLane = [&](std::uint64_t bytes) {
        LargeFileFacts facts;
        facts.size = bytes;
        facts.lanes = laneFiles_;
        facts.largeInLanes = static_cast<int>(largeInLanes.size());
        facts.largeWaiting = largeWaiting_;
        facts.largeWaitingBytes = largeWaitingBytes_;
        facts.threads = runningThreads_;
        facts.anotherAlone = largeAlone_ > 0;
        const bool inLane = LargeFileInLane(facts, MeasuredHashSpeeds(settings_.algorithm, lanes_));
        if (!inLane) ++largeAlone_;
        return inLane;
    };
    std::unique_lock lock(mutex_);
    bool ended = false;
    for (;;) {
        while (!ended && !alone && lanes->HasFreeLane()) {
            bool outOfTurn = false;
            int index = 0;
            std::optional<bool> chosen;  // for a file sized up as large before it was claimed
            if (unopened) {
                index = unopened->index;
                outOfTurn = unopened->outOfTurn;
                chosen = unopened->inLane;
                unopened.reset();
            } else {
                index = ClaimNextFile(lock, outOfTurn, lanes->Busy() == 0);
                if (index == kNoFileNow) break;
                if (index < 0) {
                    ended = true;
                    break;
                }
                const Slot& claimed = SlotOf(index);
                if (claimed.sizedIndex == index && claimed.size > 0 &&
                    isLarge(static_cast<std::uint64_t>(claimed.size)))
                    chosen = chooseLane(static_cast<std::uint64_t>(claimed.size));
            }
            std::optional<OpenedFile> opened = TakeOpened(lock, SlotOf(index));
            bool waited = false;
            const bool mayWait = lanes->Busy() == 0;
            lock.unlock();
            const std::string& path = PathOf(index);
            // Whether the device had to be waited for is told by the file's first read.
            OpenedFile file = opened    ? std::move(*opened)
                              : mayWait ? OpenForDigest(path, [this] { GiveBackAhead(); })
                                        : TryOpenForDigest(path);
            if (!mayWait && OutOfDescriptors(file.error)) {
                lock.lock();
                unopened = Unopened{index, outOfTurn, chosen};
                break;
            }
            const std::int64_t size = file.stamp.size;
            const bool hashable = file.file.Valid() && size > 0;
            const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
            // Files above the tier limit take the slow path, alone, as ever.
            const bool large = hashable && isLarge(bytes);
            bool inLane = hashable && bytes <= tierLimit;
            if (large || chosen) {
                lock.lock();
                // Sized up as large and opened as something else: counted alone for nothing.
                if (chosen && !*chosen && !large) --largeAlone_;
                if (large) inLane = chosen ? *chosen : chooseLane(bytes);
                lock.unlock();
            }
            if (inLane) {
                if (outOfTurn) {
                    lock.lock();
                    --outOfTurn_;  // a lane's file holds no thread from the listing order
                    lock.unlock();
                }
                if (large) largeInLanes.push_back(index);
                std::mutex* const turn = TurnFor(file);
                waited = lanes->Start(std::move(file), index, turn);
                lock.lock();
                if (waited) NoteDeviceWait();
            } else if (hashable) {
                alone = Alone{index, outOfTurn, std::move(file), large};
                lock.lock();
            } else {
                // Nothing to hash: no file, or zero bytes.
                FileDigestResult result = DigestOpenedFile(std::move(file), path, settings);
                lock.lock();
                KeepDone(index, std::move(result), nullptr, outOfTurn);
            }
        }
        if (lanes->Busy() > 0) {
            // Large files hold their lanes for long: free lanes are offered new files between
            // rounds instead of only when a file ends.
            const bool oneRound = !ended && !alone && !largeInLanes.empty() && lanes->HasFreeLane();
            lock.unlock();
            lanes->Step(onDone, oneRound);
            lock.lock();
            for (auto& [index, result] : done) KeepDone(index, std::move(result), nullptr, false);
            done.clear();
            continue;
        }
        if (alone) {
            lock.unlock();
            DigestAlone(lock, alone->index, std::move(alone->file), alone->outOfTurn, settings);
            if (alone->large) --largeAlone_;
            alone.reset();
            continue;
        }
        if (ended) return;
    }
}

FileDigestResult DigestPool::Take(int index,
                                  const std::function<void(std::uint64_t size)>& onSlowFile) {
    return std::move(*TakeUnlessStopped(index, onSlowFile));
}

std::optional<FileDigestResult> DigestPool::TakeUnlessStopped(
    int index, const std::function<void(std::uint64_t size)>& onSlowFile) {
    if (threads_.empty()) {
        if (StopRequested(stopRequest_)) return std::nullopt;
        FileDigestSettings settings = settings_;
        settings.onSlowFile = onSlowFile;
        return FileDigest(PathOf(index), settings);
    }

    Slot& slot = SlotOf(index);
    std::unique_lock lock(mutex_);
    for (;;) {
        // Waking the job for every result would cost more than many a small file's digest: when
        // it has caught up with the threads it looks again a little later, and takes what is done
        // by then in one go. Only a slow-file note wakes it at once.
        while (!slot.done && !(slot.slowFileSize && !slot.noteShown)) {
            if (!slot.started && StopRequested(stopRequest_)) return std::nullopt;
            resultReady_.wait_for(lock, kCatchUpPause);
        }
        if (slot.slowFileSize && !slot.noteShown) {
            slot.noteShown = true;
            const std::uint64_t size = *slot.slowFileSize;
            lock.unlock();
            if (onSlowFile) onSlowFile(size);
            lock.lock();
            continue;
        }
        break;
    }
    FileDigestResult result = std::move(slot.result);
    const std::exception_ptr error = slot.error;
    slot = Slot{};
    consumed_ = index + 1;
    // Threads waiting for room are woken once a batch of slots came free, not for every one: a
    // wake costs more than many a small file's digest.
    const bool batchFree = consumed_ % std::min(window_, kWakeBatch) == 0 || consumed_ == count_;
    const bool wake = idleThreads_ > 0 && batchFree;
    const bool wakePrefetch = prefetchWaiting_ && !prefetchResting_ && batchFree;
    lock.unlock();
    if (wake) workReady_.notify_all();
    if (wakePrefetch) prefetchRoom_.notify_all();
    if (error) std::rethrow_exception(error);
    return result;
}

}  // namespace morvell
