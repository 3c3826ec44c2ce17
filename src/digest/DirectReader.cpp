// SPDX-License-Identifier: GPL-3.0-or-later
#include "digest/DirectReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "digest/FileDigest.h"

namespace morvell {

namespace {

// What reads past the page cache ask of the memory, offsets and lengths: the largest any common
// device or file system asks for.
constexpr std::size_t kAlign = 4096;
// Pieces each reader holds: read ahead of the digester while it hashes the one it has.
constexpr std::size_t kSlots = 4;
// Readers at once in the process, each holding kSlots pieces (32 MiB in all); files beyond them
// are read through the page cache.
constexpr int kMostReaders = 8;

std::atomic<int> readers{0};

bool TakeReaderPlace() {
    int now = readers.load();
    while (now < kMostReaders)
        if (readers.compare_exchange_weak(now, now + 1)) return true;
    return false;
}

}  // namespace

bool InMemoryAt(int fd, std::uint64_t at) {
    unsigned char byte = 0;
    iovec into{&byte, 1};
    for (;;) {
        if (::preadv2(fd, &into, 1, static_cast<off_t>(at), RWF_NOWAIT) >= 0) return true;
        if (errno != EINTR) return errno != EAGAIN;  // where it cannot be told: as if in memory
    }
}

UniqueFd ReopenPastCache(int fd) {
    // Non-blocking: should the name lead anywhere else, a FIFO there cannot hold the open.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    UniqueFd direct(::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat opened {};
    struct stat again {};
    if (!direct.Valid() || ::fstat(fd, &opened) != 0 || ::fstat(direct.Get(), &again) != 0 ||
        !S_ISREG(again.st_mode) || again.st_dev != opened.st_dev || again.st_ino != opened.st_ino)
        return UniqueFd();
    return direct;
}

void DirectReader::FreeMemory::operator()(unsigned char* memory) const {
    std::free(memory);
}

std::unique_ptr<DirectReader> DirectReader::Start(int fd, std::uint64_t from, std::uint64_t to,
                                                  std::size_t piece) {
    if (from >= to || from % kAlign != 0 || piece == 0 || piece % kAlign != 0) return nullptr;
    if (!TakeReaderPlace()) return nullptr;
    UniqueFd direct = ReopenPastCache(fd);
    void* memory = direct.Valid() ? std::aligned_alloc(kAlign, kSlots * piece) : nullptr;
    if (!memory) {
        readers.fetch_sub(1);
        return nullptr;
    }
    try {
        return std::unique_ptr<DirectReader>(new DirectReader(
            fd, std::move(direct), from, to, piece, static_cast<unsigned char*>(memory)));
    } catch (const std::system_error&) {
        // No thread to be had (the memory went with the half-made reader).
        readers.fetch_sub(1);
        return nullptr;
    }
}

std::unique_ptr<DirectReader> DirectReader::StartFor(int fd, std::uint64_t at, std::uint64_t count,
                                                     const DirectReads& reads) {
    if (reads.smallest == 0 || count < reads.smallest || reads.from >= count) return nullptr;
    if (!reads.evenInMemory && InMemoryAt(fd, at + reads.from)) return nullptr;
    return Start(fd, at + reads.from, at + count, reads.piece);
}

DirectReader::DirectReader(int fd, UniqueFd direct, std::uint64_t from, std::uint64_t to,
                           std::size_t piece, unsigned char* memory)
    : cached_(fd),
      direct_(std::move(direct)),
      from_(from),
      to_(to),
      piece_(piece),
      memory_(memory),
      slots_(kSlots) {
    thread_ = std::thread([this] { Run(); });
}

DirectReader::~DirectReader() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    readers.fetch_sub(1);
}

Outcome<DirectReader::Piece> DirectReader::Next() {
    if (taken_ > 0) {
        {
            std::lock_guard lock(mutex_);
            slots_[(taken_ - 1) % kSlots].full = false;
        }
        changed_.notify_all();
    }
    Slot& slot = slots_[taken_ % kSlots];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slot.full || failure_; });
    if (!slot.full) return *failure_;
    return Piece{SlotData(taken_++ % kSlots), slot.size};
}

bool DirectReader::ThroughCache() const {
    std::lock_guard lock(mutex_);
    return fellBack_;
}

void DirectReader::Run() {
    for (std::uint64_t at = from_, next = 0; at < to_; ++next) {
        Slot& slot = slots_[next % kSlots];
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !slot.full || stop_; });
            if (stop_) return;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(to_ - at, piece_));
        const Outcome<std::size_t> got = ReadPiece(SlotData(next % kSlots), at, want);
        {
            std::lock_guard lock(mutex_);
            fellBack_ = useCached_;
            if (!got) {
                failure_ = got.Why();
            } else if (*got < want) {
                failure_ = Failure(0, kFellShort);
            } else {
                slot.size = want;
                slot.full = true;
            }
        }
        changed_.notify_all();
        if (!got || *got < want) return;
        at += want;
    }
}

Outcome<std::size_t> DirectReader::ReadPiece(unsigned char* into, std::uint64_t at,
                                             std::size_t want) {
    // A read past the cache asks for whole blocks: the file's last piece is asked up to one, and
    // any bytes past `want` (a file that grew) are left unused.
    const std::size_t ask = useCached_ ? want : (want + kAlign - 1) / kAlign * kAlign;
    std::size_t got = 0;
    while (got < want) {
        const int fd = useCached_ ? cached_ : direct_.Get();
        const ssize_t n = ::pread(fd, into + got, ask - got, static_cast<off_t>(at + got));
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) break;  // the file ends here
        if (errno == EINTR) continue;
        if (errno != EINVAL || useCached_) return Failure(errno);
        // Refused past the cache (after a read that ended within a block, too): the rest through
        // the cache.
        useCached_ = true;
    }
    return std::min(got, want);
}

}  // namespace morvell
