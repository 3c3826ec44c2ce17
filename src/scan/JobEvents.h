// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "digest/Digest.h"
#include "digest/FileStamp.h"

namespace morvell {

// The three jobs of a run, in the order the two folder buttons run them.
enum class JobPhase { kOriginalFolder, kComparisonFolder, kMatching };

// Where a folder job stands.
struct FolderCounts {
    int kept = 0;             // files that gave a digest
    int empty = 0;            // zero-byte files
    int listed = 0;           // files the listing found
    std::uint64_t bytes = 0;  // bytes of the files done so far, kept or empty
};

// A digest as the events carry it: the text the digest gave, or the bytes a digest list gave.
// Its text (upper-case hex, "*" after a composite digest, empty for none) is made only where it
// is shown, so that a list of millions of entries is not turned into hex for nobody.
class EventDigest {
  public:
    EventDigest() = default;
    EventDigest(std::string_view text) : text_(text) {}  // NOLINT: a digest's text stands for it
    static EventDigest OfBytes(std::string_view bytes, bool composite) {
        EventDigest digest;
        digest.bytes_ = bytes;
        digest.composite_ = composite;
        return digest;
    }

    // None: a zero-byte file, or one that gave no digest.
    bool empty() const { return text_.empty() && bytes_.empty(); }
    bool Composite() const {
        return bytes_.empty() ? !text_.empty() && text_.back() == '*' : composite_;
    }
    std::string Text() const {
        if (bytes_.empty()) return std::string(text_);
        std::string text;
        AppendHexDigits(bytes_, text);
        if (composite_) text += '*';
        return text;
    }

  private:
    std::string_view text_;
    std::string_view bytes_;
    bool composite_ = false;
};

// An original file's row in the table.
struct RowRecord {
    int position = 0;       // the row's index in the table, from 0
    int number = 0;         // the file's number in the listing, from 1
    std::string_view name;  // relative to the folder, byte for byte: what names the file on disk
    EventDigest digest;
};

// The comparison files one row took, in listing order, each by its name relative to the
// comparison folder, byte for byte.
struct RowMatches {
    int position = 0;
    std::span<const std::string_view> names;
    int matchedRows = 0;  // rows matched so far, this one included
    // Parallel to `names`: each file as it was digested (no device and inode for a list's entry).
    std::span<const FileStamp> stamps;
};

// Each listed file as its folder job is done with it, in listing order: digested, empty, or not
// readable (no digest). What a digest list of the folder is made of.
struct FileRecord {
    JobPhase phase = JobPhase::kOriginalFolder;
    int number = 0;  // its number in the listing, from 1
    std::string_view path;
    std::int64_t size = -1;  // -1 when it could not be opened
    EventDigest digest;      // empty for a zero-byte file and one that could not be read
    bool zeroBytes = false;
    // Which file was read (through a symbolic link, the file it names); both 0 when that is not
    // known (a list's entry, a file that could not be opened).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Its modification and change times as it was read; 0 when not known.
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
};

// A file or folder that could not be read, told by the listing or the digest as they meet it.
struct ReadProblem {
    JobPhase phase = JobPhase::kOriginalFolder;
    std::string_view path;
    bool folder = false;
    std::string_view reason;
};

// What the jobs report as they go, on the job's thread, in this order: PhaseStarted; for a folder
// job then Listed (folders the listing could not read come before it), and per file, in listing
// order, SlowFile before a slow file's digest and SlowFileDone after it, FolderProgress and
// (original folder) RowAdded when it gave a digest, Unreadable when it could not be read; for the
// matching MatchingProgress per row and RowMatched per row that took comparison files; PhaseEnded
// last. The window's texts and the command line's outputs are both made from these.
class JobObserver {
  public:
    virtual ~JobObserver() = default;

    virtual void PhaseStarted(JobPhase) {}
    // `files` were listed; `paths` holds their paths for a folder, none for a digest list (no
    // file on disk stands behind its entries).
    virtual void Listed(JobPhase, int /*files*/, std::span<const std::string> /*paths*/) {}
    virtual void SlowFile(JobPhase, std::uint64_t /*size*/, std::uint64_t /*tierLimit*/) {}
    virtual void SlowFileDone(JobPhase) {}
    virtual void FileDone(const FileRecord&) {}
    virtual void FolderProgress(JobPhase, const FolderCounts&) {}
    virtual void RowAdded(const RowRecord&) {}
    virtual void Unreadable(const ReadProblem&) {}
    // Row `row` (from 1) of `rows` is being matched; `listed` is the original folder's file count.
    virtual void MatchingProgress(int /*row*/, int /*rows*/, int /*listed*/) {}
    virtual void RowMatched(const RowMatches&) {}
    virtual void PhaseEnded(JobPhase, std::int64_t /*elapsedSeconds*/) {}
};

}  // namespace morvell
