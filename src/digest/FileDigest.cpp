// SPDX-License-Identifier: GPL-3.0-or-later
#include "digest/FileDigest.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "digest/ConsoleRunner.h"
#include "digest/Descriptors.h"
#include "digest/DirectReader.h"
#include "digest/LongPath.h"
#include "digest/UniqueFd.h"

namespace morvell {

namespace {

// Reads up to `size` bytes; 0 only at the end of the file. With a disk turn, what the page cache
// holds is read at once, and only a read that has to wait for the disk takes the turn.
Outcome<std::size_t> ReadBlock(int fd, unsigned char* into, std::size_t size, std::mutex* diskTurn,
                               bool* waited = nullptr) {
    if (diskTurn || waited) {
        iovec block{into, size};
        for (;;) {
            const ssize_t got = ::preadv2(fd, &block, 1, -1, RWF_NOWAIT);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) break;  // EAGAIN: not in memory; or no such read here
        }
        if (waited && errno == EAGAIN) *waited = true;
    }
    std::unique_lock<std::mutex> turn;
    if (diskTurn) turn = std::unique_lock(*diskTurn);
    for (;;) {
        const ssize_t got = ::read(fd, into, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return Failure(errno);
    }
}

// Read blocks of the calling thread, kept from file to file: fresh memory for every file would
// cost page faults worth a good share of a small file's digest. Each block is one huge page where
// the system allows it: the copy out of the page cache then misses the TLB far less (about 2% of
// an MD5 digest's time).
class ThreadBlocks {
  public:
    static constexpr std::size_t kCount = 3;

    ThreadBlocks() = default;
    ~ThreadBlocks() { std::free(memory_); }
    ThreadBlocks(const ThreadBlocks&) = delete;
    ThreadBlocks& operator=(const ThreadBlocks&) = delete;

    unsigned char* Get(std::size_t which) {
        if (!memory_) Allocate();
        return memory_ + which * kReadBlockSize;
    }

  private:
    void Allocate() {
        void* memory = std::aligned_alloc(kReadBlockSize, kCount * kReadBlockSize);
        if (!memory) throw std::bad_alloc();
        ::madvise(memory, kCount * kReadBlockSize, MADV_HUGEPAGE);  // advice only: may be refused
        memory_ = static_cast<unsigned char*>(memory);
    }

    unsigned char* memory_ = nullptr;
};

ThreadBlocks& OwnBlocks() {
    thread_local ThreadBlocks blocks;
    return blocks;
}

// Reads the next `count` bytes of a file on a thread of its own, a few blocks ahead of the
// digester that takes them.
class ReadAhead {
  public:
    // The slots are the calling thread's own blocks, filled by the reading thread.
    ReadAhead(int fd, std::uint64_t count, std::mutex* diskTurn)
        : fd_(fd), count_(count), diskTurn_(diskTurn) {
        for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].data = OwnBlocks().Get(i);
        thread_ = std::thread([this] { Run(); });
    }

    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Feeds every block to `digester` in file order; or why the file could not all be read.
    Done DigestAll(Digester& digester) {
        for (std::uint64_t left = count_, next = 0; left > 0; ++next) {
            Slot& slot = slots_[next % slots_.size()];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return slot.full || failure_; });
                if (!slot.full) return *failure_;
            }
            digester.Update(slot.data, slot.size);
            left -= slot.size;
            {
                std::lock_guard lock(mutex_);
                slot.full = false;
            }
            changed_.notify_all();
        }
        return {};
    }

  private:
    struct Slot {
        unsigned char* data = nullptr;
        std::size_t size = 0;
        bool full = false;  // guarded by mutex_; data and size belong to whoever full says
    };

    void Run() {
        for (std::uint64_t left = count_, next = 0; left > 0; ++next) {
            Slot& slot = slots_[next % slots_.size()];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !slot.full || stop_; });
                if (stop_) return;
            }
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadBlockSize));
            Done read = ReadWhole(fd_, slot.data, want, diskTurn_);
            {
                std::lock_guard lock(mutex_);
                if (!read) {
                    failure_ = read.Why();
                } else {
                    slot.size = want;
                    slot.full = true;
                }
            }
            changed_.notify_all();
            if (!read) return;
            left -= want;
        }
    }

    const int fd_;
    const std::uint64_t count_;
    std::mutex* const diskTurn_;
    std::array<Slot, ThreadBlocks::kCount> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::optional<Failure> failure_;  // why the reading stopped short, told to the digester
    std::thread thread_;
};

// Digests the next `count` bytes from the descriptor's position on the calling thread, a block at a
// time.
Done DigestInLine(int fd, std::uint64_t count, Digester& digester, std::mutex* diskTurn) {
    unsigned char* block = OwnBlocks().Get(0);
    while (count > 0) {
        const Outcome<std::size_t> got = ReadBlock(
            fd, block, static_cast<std::size_t>(std::min<std::uint64_t>(count, kReadBlockSize)),
            diskTurn);
        if (!got) return got.Why();
        if (*got == 0) return Failure(0, kFellShort);
        digester.Update(block, *got);
        count -= *got;
    }
    return {};
}

// Digests bytes [at, at + count) of the file: those before the reader's through the page cache, the
// rest as the reader hands them over; the file's position is left at their end, as a read's.
Done DigestDirect(int fd, std::uint64_t at, std::uint64_t count, DirectReader& reader,
                  Digester& digester) {
    const std::uint64_t inLine = reader.From() - at;
    if (Done read = DigestInLine(fd, inLine, digester, nullptr); !read) return read;
    for (std::uint64_t left = count - inLine; left > 0;) {
        const Outcome<DirectReader::Piece> piece = reader.Next();
        if (!piece) return piece.Why();
        digester.Update(piece->data, piece->size);
        left -= piece->size;
    }
    if (::lseek(fd, static_cast<off_t>(at + count), SEEK_SET) < 0) return Failure(errno);
    return {};
}

// The digest of `count` bytes from the descriptor's position; or why they cannot all be read.
Outcome<std::string> DigestOfNext(int fd, std::uint64_t count, DigestAlgorithm algorithm,
                                  std::mutex* diskTurn) {
    Digester digester(algorithm);
    if (!digester.Valid()) return Failure(0, kNoDigest);
    if (Done read = DigestFromDescriptor(fd, count, digester, diskTurn); !read) return read.Why();
    std::string text = digester.FinalText();
    if (text.empty()) return Failure(0, kNoDigest);
    return text;
}

// True when every page of the file's first `size` bytes is in the page cache.
bool InPageCache(int fd, std::uint64_t size) {
    if (size == 0) return true;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return false;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    const bool all = ::mincore(map, size, resident.data()) == 0 &&
                     std::all_of(resident.begin(), resident.end(),
                                 [](unsigned char flags) { return (flags & 1) != 0; });
    ::munmap(map, size);
    return all;
}

// The digest of the joined digest texts of each full chunk and the tail (possibly empty), marked
// with "*" so that it never passes for the file's own digest.
Outcome<std::string> CompositeDigest(int fd, std::uint64_t size, std::uint64_t chunkSize,
                                     DigestAlgorithm algorithm, std::mutex* diskTurn) {
    const std::uint64_t fullChunks = size / chunkSize;
    const std::uint64_t tail = size - fullChunks * chunkSize;
    std::string joined;
    for (std::uint64_t chunk = 0; chunk <= fullChunks; ++chunk) {
        Outcome<std::string> text =
            DigestOfNext(fd, chunk < fullChunks ? chunkSize : tail, algorithm, diskTurn);
        // A missing piece would make different files share one composite.
        if (!text) return text.Why();
        joined += *text;
    }
    std::string text = DigestBytes(joined, algorithm);
    if (text.empty()) return Failure(0, kNoDigest);
    return text + "*";
}

struct LinkId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Opens a listed file for reading. Non-blocking so that a FIFO cannot hold the job at open (fstat
// then turns it away). A plain entry is opened without following anything at its end; a link is
// read through, and `link` gets the link's own identity, so that a later move can tell the same
// link from one put in its place.
Outcome<UniqueFd> OpenListedFile(const std::string& path, LinkId* link) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    Outcome<UniqueFd> file = OpenPath(path, kFlags | O_NOFOLLOW);
    if (file || file.Why().Error() != ELOOP) return file;
    const Outcome<UniqueFd> entry = OpenPath(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (!entry) return entry.Why();
    struct stat st {};
    if (::fstat(entry->Get(), &st) != 0) return Failure(errno);
    if (!S_ISLNK(st.st_mode)) return file;
    link->device = static_cast<std::uint64_t>(st.st_dev);
    link->inode = static_cast<std::uint64_t>(st.st_ino);
    return OpenPath(path, kFlags);
}

FileDigestResult Unread(FileDigestResult result, std::string problem) {
    result.problem = std::move(problem);
    return result;
}

}  // namespace

Outcome<std::size_t> ReadFully(int fd, unsigned char* into, std::size_t size, std::mutex* diskTurn,
                               bool* waited) {
    std::size_t got = 0;
    while (got < size) {
        const Outcome<std::size_t> n = ReadBlock(fd, into + got, size - got, diskTurn, waited);
        if (!n) return n.Why();
        if (*n == 0) break;
        got += *n;
    }
    return got;
}

Done ReadWhole(int fd, unsigned char* into, std::size_t size, std::mutex* diskTurn, bool* waited) {
    const Outcome<std::size_t> got = ReadFully(fd, into, size, diskTurn, waited);
    if (!got) return got.Why();
    if (*got < size) return Failure(0, kFellShort);
    return {};
}

Done DigestFromDescriptor(int fd, std::uint64_t count, Digester& digester) {
    return DigestFromDescriptor(fd, count, digester, nullptr);
}

Done DigestFromDescriptor(int fd, std::uint64_t count, Digester& digester, std::mutex* diskTurn) {
    if (count > 2 * kReadBlockSize && !diskTurn) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0) {
            if (std::unique_ptr<DirectReader> direct =
                    DirectReader::StartFor(fd, static_cast<std::uint64_t>(at), count, {}))
                return DigestDirect(fd, static_cast<std::uint64_t>(at), count, *direct, digester);
        }
    }
    if (count > 2 * kReadBlockSize) {
        // Copying out of the page cache costs about a sixth of a fast digest's time; done on a
        // second thread it costs nothing. Smaller files are not worth a thread.
        std::optional<ReadAhead> reader;
        try {
            reader.emplace(fd, count, diskTurn);
        } catch (const std::system_error&) {
            // No thread to be had: read in line below.
        }
        if (reader) return reader->DigestAll(digester);
    }
    return DigestInLine(fd, count, digester, diskTurn);
}

OpenedFile TryOpenForDigest(const std::string& path) {
    OpenedFile opened;
    LinkId link;
    Outcome<UniqueFd> file = OpenListedFile(path, &link);
    if (!file) {
        opened.problem = file.Why().Text();
        opened.error = file.Why().Error();
        return opened;
    }
    struct stat info {};
    if (::fstat(file->Get(), &info) != 0) {
        opened.error = errno;
        opened.problem = Failure(opened.error).Text();
        return opened;
    }
    if (!S_ISREG(info.st_mode)) {
        opened.problem = "not a regular file";
        return opened;
    }
    opened.file = std::move(*file);
    opened.stamp = StampOf(info);
    opened.stamp.linkDevice = link.device;
    opened.stamp.linkInode = link.inode;
    return opened;
}

OpenedFile OpenForDigest(const std::string& path, const std::function<void()>& onShortage) {
    OpenedFile opened;
    WithDescriptorWaits(
        [&] {
            opened = TryOpenForDigest(path);
            return opened.error;
        },
        onShortage);
    return opened;
}

void PrefetchFile(const OpenedFile& opened, std::uint64_t most) {
    if (!opened.file.Valid() || opened.stamp.size <= 0 || most == 0) return;
    const auto size = static_cast<std::uint64_t>(opened.stamp.size);
    ::posix_fadvise(opened.file.Get(), 0, static_cast<off_t>(std::min(size, most)),
                    POSIX_FADV_WILLNEED);
}

FileDigestResult FileDigest(const std::string& path, const FileDigestSettings& settings) {
    return DigestOpenedFile(OpenForDigest(path), path, settings);
}

FileDigestResult DigestOpenedFile(OpenedFile opened, const std::string& path,
                                  const FileDigestSettings& settings) {
    FileDigestResult result;
    if (!opened.file.Valid()) return Unread(std::move(result), std::move(opened.problem));
    // Declared before the file: told once the file is closed, on every way out.
    struct Released {
        ~Released() { DescriptorsReleased(); }
    } released;
    const UniqueFd file = std::move(opened.file);
    result.stamp = opened.stamp;
    const auto size = static_cast<std::uint64_t>(result.stamp.size);
    if (size == 0) {
        result.zeroBytes = true;
        return result;
    }
    // A file of one block is read in one go; the advice only pays for longer reads.
    if (size > kReadBlockSize) ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::mutex* const diskTurn = settings.diskTurn.get();

    const std::uint64_t limit = settings.tierLimit > 0 ? settings.tierLimit : kTierLimit;
    if (size <= limit) {
        Outcome<std::string> digest = DigestOfNext(file.Get(), size, settings.algorithm, diskTurn);
        if (digest)
            result.text = std::move(*digest);
        else
            result.problem = digest.Why().Text();
        return result;
    }

    if (settings.onSlowFile) settings.onSlowFile(size);
    {
        // The tool reads the file itself: it takes the disk's turn unless the file is in memory.
        std::unique_lock<std::mutex> turn;
        if (diskTurn && !InPageCache(file.Get(), size)) turn = std::unique_lock(*diskTurn);
        // The tool is given the file held open here where it can open that: it then reads the
        // very file opened and sized above, at any depth.
        if (settings.externalDigest) {
            result.text = settings.externalDigest(path, settings.algorithmName);
        } else if (Outcome<std::string> digest = ExternalFileDigest(
                       FileNameForChild(file.Get(), path), settings.algorithmName)) {
            result.text = std::move(*digest);
        }
    }
    if (!result.text.empty()) return result;
    Outcome<std::string> composite =
        CompositeDigest(file.Get(), size, limit, settings.algorithm, diskTurn);
    if (composite)
        result.text = std::move(*composite);
    else
        result.problem = composite.Why().Text();
    return result;
}

}  // namespace morvell
