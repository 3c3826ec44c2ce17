// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "digest/Outcome.h"

namespace morvell {

class StopRequest;

// The system's text for an errno value (as strerror gives it in the current locale).
std::string ErrorText(int error);

// Writes `bytes` as the whole content of the file `path` names, by what is there:
// - nothing or a regular file: a new temporary file in the same directory is written, flushed to
//   disk and renamed to the file's name, so that the name holds either its old content or all of
//   the new one, never a part. A replaced file keeps its mode, and its owner and group where the
//   process may set them; another hard link of it is another name of the old file and keeps the old
//   content. A file the process could not open for writing is not replaced (EACCES, EPERM, ...),
//   although the folder would let it put another file in its place.
// - a symbolic link: it stays, and the file it names is written by these rules (created when it
//   does not exist). A link naming one of the process's own descriptors (/dev/stdout, /dev/fd/N,
//   /proc/self/fd/N) is written through that descriptor, at its offset or appended as it was
//   opened.
// - a device, FIFO or terminal: opened for writing and written as a stream, neither truncated nor
//   replaced. A FIFO is waited for until it has a reader.
// - a directory: an error (EISDIR).
// A failed replacement removes its temporary file and leaves `path` untouched.
// Once `stop` is requested, a stream that takes nothing for a quarter of a second (a FIFO with no
// reader, a reader that stopped reading) is given up: the write fails and what the reader got so
// far is all it gets. A file being replaced is always written whole.
Done WriteFileAtomically(const std::string& path, std::string_view bytes,
                         const StopRequest* stop = nullptr);

// Takes the next piece of a content being written; a failure ends the writing.
using ChunkWriter = std::function<Done(std::string_view)>;
// Gives a whole content piece by piece to the writer, returning the writer's first failure (or
// its own). It may be called more than once, each time from the start: a target that changed
// before anything was written to it is looked at again.
using ContentProducer = std::function<Done(const ChunkWriter&)>;

// WriteFileAtomically for a content made as it is written, never held whole.
Done WriteFileAtomically(const std::string& path, const ContentProducer& produce,
                         const StopRequest* stop = nullptr);

// Collects small pieces into large ones for a ChunkWriter.
class ChunkBuffer {
  public:
    explicit ChunkBuffer(const ChunkWriter& write) : write_(write) {}
    std::string& Text() { return text_; }
    // Hands the text on once it is large enough to be worth a write.
    Done Pass() { return text_.size() < kChunk ? Done() : Flush(); }
    Done Flush() {
        Done written = text_.empty() ? Done() : write_(text_);
        text_.clear();
        return written;
    }

  private:
    static constexpr std::size_t kChunk = 1 << 20;
    const ChunkWriter& write_;
    std::string text_;
};

// Whether WriteFileAtomically(path, ...) could write, found without opening or changing anything
// (so a FIFO is not met by a writer early). The write itself reports what this cannot foresee.
Done CheckOutputFile(const std::string& path);

// A text no other writer picks for a temporary name: the process, a per-process counter and a
// random part.
std::string UniqueSuffix();

// Writes all of `bytes` to `fd`, retrying short writes and waiting while a non-blocking descriptor
// is full (ENOSPC when the file system takes nothing more). With `stop`, a pipe, socket or terminal
// is written only as far as it takes bytes without blocking, so that a requested stop ends a wait
// for its reader as WriteFileAtomically says.
Done WriteAll(int fd, std::string_view bytes, const StopRequest* stop = nullptr);

// `directory` + "/" + `name`, without doubling a trailing separator; just `name` when `directory`
// is empty.
std::string JoinPath(const std::string& directory, const std::string& name);

}  // namespace morvell
