// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "digest/Digest.h"
#include "digest/FileStamp.h"
#include "digest/Outcome.h"
#include "digest/UniqueFd.h"

namespace morvell {

inline constexpr std::uint64_t kTierLimit = 1ull << 30;  // 1 GiB: tier limit and chunk size
// Files are read in blocks of this size (or less for smaller files): memory stays bounded whatever
// the file size.
inline constexpr std::size_t kReadBlockSize = std::size_t{2} << 20;

struct FileDigestSettings {
    DigestAlgorithm algorithm = kMd5;
    std::string algorithmName;  // AlgorithmName, the word given to the external tool
    // Files above this size take the slow path (external tool, then the composite digest built
    // from chunks of this size). Tests set it small.
    std::uint64_t tierLimit = kTierLimit;
    // The external digest of a large file; empty text when it gives none. Unset: the external
    // tool through the console runner.
    std::function<std::string(const std::string& path, const std::string& algorithmName)>
        externalDigest;
    // Told the size of a file that takes the slow path, before its digest starts (the window
    // shows the slow-file note then). May be unset.
    std::function<void(std::uint64_t size)> onSlowFile;
    // Set where several threads digest files of one spinning disk: a read that has to wait for
    // the disk (not served from memory), and the external tool on a file not in memory, take turns
    // on it, so that the disk serves one file at a time instead of seeking between several.
    std::shared_ptr<std::mutex> diskTurn;
};

struct FileDigestResult {
    std::string text;        // digest text, composite digest ("...*"), or empty
    bool zeroBytes = false;  // a zero-byte file: counted as skipped by the caller's side
    // Why no digest could be made (it could not be opened or read, is no regular file, or fell
    // short of its size); empty when there is a digest or the file has zero bytes.
    std::string problem;
    // From fstat of the opened file (stamp.size -1 when it could not be opened), and the link it
    // was opened through, if any.
    FileStamp stamp;
};

// A listed file opened for its digest, with what fstat said of it; or why it could not be opened
// (then `file` holds nothing and stamp.size is -1).
struct OpenedFile {
    UniqueFd file;
    FileStamp stamp;
    std::string problem;
    int error = 0;  // the system's error number when it could not be opened, else 0
};

// Opens a listed file as FileDigest does: a plain entry without following anything at its end, a
// link read through with the link's own identity kept; FIFOs and other non-regular files are
// turned away without a wait. When the process is out of descriptors it waits for one to come back
// (DescriptorWait), and calls `onShortage`, if set, before each wait (so that a caller holding
// descriptors it can spare gives them back).
OpenedFile OpenForDigest(const std::string& path, const std::function<void()>& onShortage = {});
// The same, one try only: out of descriptors, `error` tells so (EMFILE or ENFILE).
OpenedFile TryOpenForDigest(const std::string& path);

// Asks the system to start reading the first `most` bytes of an opened file into memory, without
// waiting: its digest then finds them there, while the device serves other files meanwhile.
void PrefetchFile(const OpenedFile& opened, std::uint64_t most);

// FileDigest of a file opened by OpenForDigest (path: what the external tool falls back to).
FileDigestResult DigestOpenedFile(OpenedFile opened, const std::string& path,
                                  const FileDigestSettings& settings);

// The digest of one file by its size tier: nothing for zero bytes; streamed for files up to the
// limit; above it the slow-file notice, the external tool, and failing that the composite digest.
// A file that cannot be opened, is not a regular file, or delivers fewer bytes than its size had
// when opened gives the empty text (stamp.size stays -1 for the first two). A composite whose chunk
// digests cannot all be made is the empty text too, never a bare "*".
FileDigestResult FileDigest(const std::string& path, const FileDigestSettings& settings);

// Why a file gave no digest when it delivered fewer bytes than its size (it shrank while read).
inline constexpr const char* kFellShort = "read fewer bytes than its size";
// Why a file that was read gave no digest all the same (the digest library failed).
inline constexpr const char* kNoDigest = "no digest";

// Feeds the next `count` bytes of `fd` into `digester`, block by block (read a few blocks ahead on
// a second thread when there are more than two). Fails when the file delivers fewer (it shrank:
// kFellShort, no system error) or a read fails (the system's error): such a digest would name
// content that never existed.
Done DigestFromDescriptor(int fd, std::uint64_t count, Digester& digester);
// The same, reads that have to wait for the disk taking turns on `diskTurn` (none when null).
Done DigestFromDescriptor(int fd, std::uint64_t count, Digester& digester, std::mutex* diskTurn);

// Reads up to `size` bytes at the descriptor's position, as many calls as it takes; fewer only at
// the end of the file; or the read error. Reads that have to wait for the disk take turns on
// `diskTurn` (none when null); `waited`, when given, is set when one of them had to wait.
Outcome<std::size_t> ReadFully(int fd, unsigned char* into, std::size_t size, std::mutex* diskTurn,
                               bool* waited = nullptr);
// ReadFully of exactly `size` bytes: fewer fail with kFellShort.
Done ReadWhole(int fd, unsigned char* into, std::size_t size, std::mutex* diskTurn,
               bool* waited = nullptr);

}  // namespace morvell
