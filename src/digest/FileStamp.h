// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace morvell {

// A file as it was when it was digested, taken from the descriptor that was read: which file it
// is (device and inode) and what it held (size, modification and change times). The folder
// rebuild moves a file only while it is still exactly this file.
struct FileStamp {
    std::int64_t size = -1;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // When the listed entry is a symbolic link that the file was read through: the link's own
    // device and inode (a link's text never changes, so the same link names the same text). Both
    // 0 for a plain file.
    std::uint64_t linkDevice = 0;
    std::uint64_t linkInode = 0;

    bool IsLink() const { return linkInode != 0 || linkDevice != 0; }
    bool operator==(const FileStamp&) const = default;
};

// A file's modification and change times and inode as a digest list keeps them (its size is
// kept beside); none known when `inode` is 0.
struct ListStamp {
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    std::uint64_t inode = 0;
    bool Known() const { return inode != 0; }
    bool operator==(const ListStamp&) const = default;
};

inline std::int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The file `st` describes, as a plain (not linked) entry.
inline FileStamp StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.mtimeNs = Nanoseconds(st.st_mtim);
    stamp.ctimeNs = Nanoseconds(st.st_ctim);
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    return stamp;
}

// Whether `st` (of the file an entry leads to) is the file of `stamp`, unchanged.
inline bool SameFile(const struct stat& st, const FileStamp& stamp) {
    FileStamp now = StampOf(st);
    now.linkDevice = stamp.linkDevice;
    now.linkInode = stamp.linkInode;
    return S_ISREG(st.st_mode) && now == stamp;
}

}  // namespace morvell
