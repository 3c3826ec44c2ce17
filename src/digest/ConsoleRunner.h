// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "digest/Outcome.h"

namespace morvell {

// The folder that holds the program's helper tools (the external digest tool); the console runner
// puts it first in the child's PATH. Set once at start-up.
void SetHelperDirectory(std::string directory);
const std::string& HelperDirectory();
// The helper folder for a program at `executablePath`: MORVELL_HELPER_DIR when set, else
// <dir>/../libexec/morvell when that exists, else <dir>/../libexec/morvell of the build tree.
std::string FindHelperDirectory(const std::string& executablePath);

// `text` quoted for /bin/sh so that no byte of it is interpreted.
std::string ShellQuote(const std::string& text);

// Runs `commandText` with /bin/sh -c, stdin from /dev/null, stdout and stderr into one pipe, and
// returns everything it wrote once it has ended and the pipe is drained. Each read contributes its
// bytes up to the first zero byte. Fails when the command cannot be started at all.
Outcome<std::string> RunConsoleCommand(const std::string& commandText);

// Line n (from 1) of a text split at CR LF; the empty text when there is no such line.
std::string LineOfText(const std::string& text, int n);

// "certutil -hashfile <quoted path> <algorithmName>". A relative path that begins with "-" is
// written "./-..." so that no tool can take it for an option (the project's tool also takes its
// arguments by position only); an algorithm name other than a plain word is quoted too.
std::string ExternalCommandText(const std::string& path, const std::string& algorithmName);

// Line 2 of the tool's answer, upper-cased, when it is hex and as long as `algorithmName`'s digest;
// otherwise the empty text.
std::string AcceptExternalAnswer(const std::string& output, const std::string& algorithmName);

// The external tool's digest of a file; a failure when the tool cannot be started or gives no
// accepted answer (the caller then builds the composite digest).
Outcome<std::string> ExternalFileDigest(const std::string& path, const std::string& algorithmName);

// The name under which a program this process starts can open the file this process holds open as
// `fd`: "/proc/<pid>/fd/<fd>" (the child's own /proc/self would not do: the descriptor is closed
// on exec). That name stays the very file opened, whatever its path names later and however long
// the path is; it holds while `fd` stays open. `path` itself where a child could not open that
// name: no /proc, or a process whose /proc entries its children may not read (one that changed
// its user or group without starting a program since).
std::string FileNameForChild(int fd, const std::string& path);

// Kills every child the runner has started and not yet reaped; for a process about to exit.
void KillRunningChildren();

}  // namespace morvell
