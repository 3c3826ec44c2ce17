// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "TempTree.h"

namespace morvell::test {

struct ProgramRun {
    int status = -1;  // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct ProgramEnv {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
    bool stderrOnTerminal = false;  // stderr is a pseudo-terminal instead of a pipe
    // Run as the unprivileged user "nobody" when the tests run as root, so that file permissions
    // hold for the program. RunCli then runs a copy of morvell-cli and its helpers that nobody can
    // reach (see WhyCliCannotRunWithoutRoot).
    bool withoutRoot = false;
    // A file-size limit in bytes (0: none), with SIGXFSZ at the system's default reaction.
    unsigned long fileSizeLimit = 0;
};

// Runs a program with `args`, standard input from /dev/null, and collects its output.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const ProgramEnv& env = {});
// Runs the built morvell-cli.
ProgramRun RunCli(const std::vector<std::string>& args, const ProgramEnv& env = {});
// `morvell-cli -q --format json --rebuild [--dry-run] ORIGINAL COMPARISON`.
ProgramRun RunRebuildJson(const std::string& original, const std::string& comparison, bool dryRun);
// Why RunCli cannot run morvell-cli without root (nobody cannot run the copies), or the empty text
// when it can.
std::string WhyCliCannotRunWithoutRoot();

// A pair of folders whose comparison has matches (one by two files, one of them with "|" in its
// name), an unmatched row, a zero-byte file, a subfolder, Chinese names and names in upper case
// (which the window shows in lower case).
struct CompareTree {
    TempTree tree;
    std::string original;
    std::string comparison;
    CompareTree();
};

// Every file under `root` with its bytes, relative paths sorted.
std::vector<std::pair<std::string, std::string>> Snapshot(const std::string& root);

}  // namespace morvell::test
