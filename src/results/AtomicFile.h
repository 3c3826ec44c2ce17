#pragma once

#include <string>
#include <string_view>

namespace morvell {

// The system's text for an errno value (as strerror gives it in the current locale).
std::string ErrorText(int error);

// Writes `bytes` as the whole content of `path`: into a new temporary file in the same directory,
// flushed to disk, then renamed over `path`, so that `path` holds either its old content or all of
// the new one, never a part. Returns the reason of a failure (empty on success); on failure the
// temporary file is removed and `path` is untouched.
std::string WriteFileAtomically(const std::string& path, std::string_view bytes);

// A text no other writer picks for a temporary name: the process, a per-process counter and a
// random part.
std::string UniqueSuffix();

// Writes all of `bytes` to `fd`, retrying short writes; false with errno set on failure (ENOSPC
// when the file system takes nothing more).
bool WriteAll(int fd, std::string_view bytes);

// `directory` + "/" + `name`, without doubling a trailing separator; just `name` when `directory`
// is empty.
std::string JoinPath(const std::string& directory, const std::string& name);

}  // namespace morvell
