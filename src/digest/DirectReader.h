// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "digest/Outcome.h"
#include "digest/UniqueFd.h"

namespace morvell {

// Bytes one read past the page cache takes: large enough for the device to stream, small enough
// that a few of them ahead of each file stay a few MiB.
inline constexpr std::size_t kDirectPieceBytes = std::size_t{1} << 20;

// Whether the byte at `at` of the file open as `fd` is in the page cache (as if it were where that
// cannot be told).
bool InMemoryAt(int fd, std::uint64_t at);

// The file open as `fd` opened again, past the page cache (O_DIRECT); nothing where the system
// refuses that, or where the name of the open file (under /proc) does not lead to that same regular
// file.
UniqueFd ReopenPastCache(int fd);

// When a file is read past the page cache (DirectReader): a stretch of at least `smallest` bytes
// whose bytes at `from` (counted from the stretch's start) are not in memory, from there on. Its
// first bytes come through the cache: the pool asks for a file's first 8 MiB ahead when it opens
// it ahead.
struct DirectReads {
    std::uint64_t smallest = std::uint64_t{32} << 20;  // 0: never
    std::uint64_t from = std::uint64_t{8} << 20;       // a multiple of 4096
    std::size_t piece = kDirectPieceBytes;
    bool evenInMemory = false;  // also files the page cache holds (tests reach every edge so)
};

// Reads a stretch of an opened file that is not in memory on a thread of its own, a few pieces
// ahead of the digester that takes them, past the page cache (O_DIRECT) where the file system
// allows it: a cold large file's bytes then go from the device straight into these pieces, sparing
// the system the page cache's filling and the copy out of it (a third of the CPU time of a cold
// SHA256 digest here), and leaving the cache to what the user had in it. The bytes are the same:
// the system writes back what is not yet on the device before such a read. Where a read past the
// cache is refused (alignment, file system), the rest is read through the cache instead.
class DirectReader {
  public:
    struct Piece {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
    };

    // A reader of bytes [from, to) of the file open as `fd` (a regular file, which must stay open
    // while the reader lives), in pieces of `piece` bytes (a multiple of 4096); `from` a multiple
    // of 4096. Nothing when that cannot be had (no thread, no memory, too many readers at once in
    // the process: each holds a few pieces); the caller reads the file as ever then.
    static std::unique_ptr<DirectReader> Start(int fd, std::uint64_t from, std::uint64_t to,
                                               std::size_t piece = kDirectPieceBytes);
    // A reader of bytes [at + reads.from, at + count) of the file open as `fd`, where `reads` says
    // they are worth it; nothing where not (the caller reads them as ever).
    static std::unique_ptr<DirectReader> StartFor(int fd, std::uint64_t at, std::uint64_t count,
                                                  const DirectReads& reads);
    ~DirectReader();
    DirectReader(const DirectReader&) = delete;
    DirectReader& operator=(const DirectReader&) = delete;

    // The next piece in file order (it stays valid until the next call), waiting for it; the piece
    // before it is given back to the reader. Why the file could not be read on instead (fewer
    // bytes than `to`: kFellShort). Only while pieces are left.
    Outcome<Piece> Next();

    // Whether reads past the page cache were refused, so that the file was read through it.
    bool ThroughCache() const;
    // Where the reader's pieces begin in the file.
    std::uint64_t From() const { return from_; }

  private:
    struct Slot {
        std::size_t size = 0;
        bool full = false;  // guarded by mutex_; the slot's bytes belong to whoever full says
    };

    DirectReader(int fd, UniqueFd direct, std::uint64_t from, std::uint64_t to, std::size_t piece,
                 unsigned char* memory);
    void Run();
    // Reads the piece at `at` into `into` from whichever descriptor is in use, falling back to the
    // cached one when the direct one is refused; the bytes read.
    Outcome<std::size_t> ReadPiece(unsigned char* into, std::uint64_t at, std::size_t want);
    unsigned char* SlotData(std::size_t slot) const { return memory_.get() + slot * piece_; }

    struct FreeMemory {
        void operator()(unsigned char* memory) const;
    };

    const int cached_;        // the caller's descriptor, through the page cache
    UniqueFd direct_;         // the same file, past the page cache
    bool useCached_ = false;  // direct reads refused: the reading thread's own
    const std::uint64_t from_;
    const std::uint64_t to_;
    const std::size_t piece_;
    std::unique_ptr<unsigned char, FreeMemory> memory_;
    std::vector<Slot> slots_;
    std::size_t taken_ = 0;  // pieces handed to the caller (the caller's own)
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool fellBack_ = false;
    std::optional<Failure> failure_;  // why the reading stopped short, told to the caller
    std::thread thread_;
};

}  // namespace morvell
