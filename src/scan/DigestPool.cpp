// SPDX-License-Identifier: GPL-3.0-or-later
#include "DigestPool.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "digest/Descriptors.h"
#include "digest/DirectReader.h"
#include "digest/FileLanes.h"
#include "digest/UniqueFd.h"

namespace morvell {

namespace {

// More threads than this gain nothing: digesting is bound by memory bandwidth or the disk first.
constexpr int kMostThreads = 16;
// A read past the page cache that takes this long or longer needed a seek.
constexpr double kSlowSeekMs = 2.0;
// Slots that come free before a waiting thread is woken.
constexpr int kWakeBatch = 16;
// A digest thread that opens its own files looks whether one of these many is in memory.
constexpr int kLookInMemoryEvery = 16;
// Fewer lanes than this a thread are not worth them: two already about match the library's one
// stream (sixteen measured eight and a half times it).
constexpr int kFewestLanes = 2;

// The median time of reads of one block past the page cache at each of `offsets`; nothing when
// such reads cannot be made there.
std::optional<double> MedianReadMs(int fd, const std::vector<std::uint64_t>& offsets) {
    constexpr std::size_t kBlock = 4096;
    void* memory = std::aligned_alloc(kBlock, kBlock);
    if (!memory) return std::nullopt;
    std::vector<double> ms;
    for (const std::uint64_t at : offsets) {
        const auto started = std::chrono::steady_clock::now();
        const ssize_t got = ::pread(fd, memory, kBlock, static_cast<off_t>(at));
        const auto ended = std::chrono::steady_clock::now();
        if (got <= 0) break;
        ms.push_back(std::chrono::duration<double, std::milli>(ended - started).count());
    }
    std::free(memory);
    if (ms.size() < offsets.size() || ms.empty()) return std::nullopt;
    std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

bool SeeksAreSlow(const OpenedFile& file) {
    // Blocks read past the page cache from places spread over the file: a spinning disk needs a
    // seek and part of a turn for each (milliseconds); solid-state and virtual disks answer in
    // well under one. A busy virtual disk can answer that slowly too, but then as slowly for
    // blocks side by side, which a spinning disk reads without a seek: only spread reads much
    // slower than neighbouring ones tell a seek.
    constexpr int kReads = 8;
    constexpr std::uint64_t kBlock = 4096;
    constexpr double kSeekOverNeighbour = 4.0;
    const UniqueFd direct = ReopenPastCache(file.file.Get());
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(file.stamp.size, 0));
    if (!direct.Valid() || size < 2 * kReads * kBlock) return false;
    std::vector<std::uint64_t> spread;
    std::vector<std::uint64_t> neighbours;
    for (std::uint64_t i = 1; i <= kReads; ++i) {
        spread.push_back(size / (kReads + 1) * i / kBlock * kBlock);
        // Past the first spread block, which brings the head there.
        neighbours.push_back(spread.front() + i * kBlock);
    }
    // No such reads here: no reason to take turns.
    const std::optional<double> seek = MedianReadMs(direct.Get(), spread);
    if (!seek || *seek < kSlowSeekMs) return false;
    const std::optional<double> near = MedianReadMs(direct.Get(), neighbours);
    return near && *seek >= kSeekOverNeighbour * *near;
}

bool SeeksAreSlowOnDevice(const OpenedFile& file) {
    // Only a fast answer is kept: a slow one may have timed another job's reads, never a fast one.
    static std::mutex mutex;
    static std::set<std::uint64_t> fast;  // devices
    std::lock_guard lock(mutex);
    if (fast.contains(file.stamp.device)) return false;
    const bool slow = SeeksAreSlow(file);
    if (!slow) fast.insert(file.stamp.device);
    return slow;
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

DigestPool::DigestPool(Params params)
    : settings_(std::move(params.settings)),
      descriptors_(FreeDescriptors() / std::max(params.descriptorShare, 1)),
      files_(params.window, params.stop),
      schedule_(files_, params.largeFirst),
      openAhead_(mutex_, files_, schedule_, params.prefetchBytes),
      results_(mutex_, files_),
      cores_(std::move(params.cores)) {
    // Each thread holds at least the file it digests.
    const int threads = std::min(params.threads, std::max(descriptors_, 1));
    if (threads > 1) Start(threads, params.prefetchBytes);
}

void DigestPool::Add(const std::string* paths, std::size_t count) {
    {
        std::lock_guard lock(mutex_);
        files_.Add(paths, count);
    }
    schedule_.Wake();
    openAhead_.Wake();
}

void DigestPool::EndOfList(const std::vector<std::string>& paths) {
    {
        std::lock_guard lock(mutex_);
        files_.EndOfList(paths);
    }
    schedule_.Wake();
    openAhead_.Wake();
}

void DigestPool::Start(int threads, std::uint64_t prefetchBytes) {
    // Before any thread runs: no lock needed yet.
    schedule_.SetThreads(cores_ ? cores_->Working(threads) : threads);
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
            threads_.emplace_back([this, t] {
                if (lanes_ != LaneInstructions::kNone)
                    WorkInLanes(t);
                else
                    Work(t);
            });
        } catch (const std::system_error&) {
            break;  // as many as the system gives; none: Take digests in line
        }
    }
    const int running = static_cast<int>(threads_.size());
    // Heard of before the threads that may work are counted: a job that ends meanwhile is not
    // missed.
    if (cores_ && running > 0) coresWatch_ = cores_->Watch([this] { Widen(); });
    std::lock_guard lock(mutex_);
    schedule_.SetThreads(Working());  // fewer when the system gave fewer
    if (running == 0 || prefetchBytes == 0) return;
    const int held = running * (lanes_ != LaneInstructions::kNone ? laneFiles_ + 1 : 1);
    const int mostAhead = std::clamp(descriptors_ - held, 0, kPrefetchFiles);
    if (mostAhead <= 0) return;
    try {
        openAhead_.Start(mostAhead);
    } catch (const std::system_error&) {
        // No reading ahead: each digest thread opens and reads its files itself.
    }
}

int DigestPool::Working() const {
    const int running = static_cast<int>(threads_.size());
    return cores_ && running > 0 ? cores_->Working(running) : running;
}

void DigestPool::Widen() {
    {
        std::lock_guard lock(mutex_);
        schedule_.SetThreads(Working());
    }
    schedule_.Wake();
}

DigestPool::~DigestPool() {
    if (coresWatch_ >= 0) cores_->Unwatch(coresWatch_);
    {
        std::lock_guard lock(mutex_);
        files_.SetEnding();
    }
    schedule_.Wake();
    openAhead_.Join();
    for (std::thread& thread : threads_) thread.join();
}

OpenedFile DigestPool::OpenHere(int index, bool& waited, int& opened) {
    OpenedFile file = OpenForDigest(files_.PathOf(index), [this] { openAhead_.GiveBack(); });
    // One file in a few is enough to notice a cache that went cold; looking at every one cost
    // a system call a file.
    waited = openAhead_.Running() && ++opened % kLookInMemoryEvery == 0 && !InMemory(file);
    return file;
}

void DigestPool::Work(int worker) {
    FileDigestSettings settings = settings_;
    int openedHere = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        bool outOfTurn = false;
        const int index = schedule_.ClaimNextFile(lock, worker, outOfTurn);
        if (index < 0) return;
        std::optional<OpenedFile> opened = openAhead_.TakeOpened(lock, index);
        lock.unlock();
        bool waited = false;
        if (!opened) opened = OpenHere(index, waited, openedHere);
        if (waited) {
            lock.lock();
            openAhead_.NoteDeviceWait();
            lock.unlock();
        }
        DigestAlone(lock, index, std::move(*opened), outOfTurn, settings);
    }
}

void DigestPool::DigestAlone(std::unique_lock<std::mutex>& lock, int index, OpenedFile file,
                             bool outOfTurn, FileDigestSettings& settings) {
    settings.onSlowFile = results_.SlowFileNote(index);
    settings.diskTurn = TurnFor(file) ? settings_.diskTurn : nullptr;
    FileDigestResult result;
    std::exception_ptr error;
    try {
        result = DigestOpenedFile(std::move(file), files_.PathOf(index), settings);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    KeepDone(index, std::move(result), error, outOfTurn);
}

std::mutex* DigestPool::TurnFor(const OpenedFile& file) {
    if (!settings_.diskTurn || file.stamp.size <= static_cast<std::int64_t>(kPrefetchFileBytes))
        return nullptr;
    // Asked of the device itself once, on the first large file: the rotational flag alone is
    // wrong on many virtual machines, where taking turns only slows the reads.
    std::call_once(turnDecided_, [&] { turnsHelp_ = SeeksAreSlowOnDevice(file); });
    return turnsHelp_ ? settings_.diskTurn.get() : nullptr;
}

void DigestPool::KeepDone(int index, FileDigestResult result, std::exception_ptr error,
                          bool outOfTurn) {
    if (outOfTurn) schedule_.BackInTurn();
    results_.Keep(index, std::move(result), std::move(error));
}

FileDigestResult DigestPool::Take(int index,
                                  const std::function<void(std::uint64_t size)>& onSlowFile) {
    return std::move(*TakeUnlessStopped(index, onSlowFile));
}

std::optional<FileDigestResult> DigestPool::TakeUnlessStopped(
    int index, const std::function<void(std::uint64_t size)>& onSlowFile) {
    if (threads_.empty()) {
        if (files_.JobStopped()) return std::nullopt;
        FileDigestSettings settings = settings_;
        settings.onSlowFile = onSlowFile;
        return FileDigest(files_.PathOf(index), settings);
    }
    std::unique_lock lock(mutex_);
    std::optional<ResultWindow::Taken> taken = results_.Take(
        lock, index, onSlowFile, [&] { return !schedule_.Started(index) && files_.JobStopped(); });
    if (!taken) return std::nullopt;
    schedule_.Free(index);
    openAhead_.Free(index);
    files_.Taken(index);
    // Threads waiting for room are woken once a batch of slots came free, not for every one: a
    // wake costs more than many a small file's digest.
    const int consumed = files_.Consumed();
    const bool batchFree =
        consumed % std::min(files_.Window(), kWakeBatch) == 0 || consumed == files_.Count();
    const bool wake = schedule_.ThreadsIdle() && batchFree;
    const bool wakeOpenAhead = openAhead_.WaitsForRoom() && batchFree;
    lock.unlock();
    if (wake) schedule_.Wake();
    if (wakeOpenAhead) openAhead_.Wake();
    if (taken->error) std::rethrow_exception(taken->error);
    return std::move(taken->result);
}

}  // namespace morvell
