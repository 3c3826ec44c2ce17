// SPDX-License-Identifier: GPL-3.0-or-later
// Stopping morvell-cli with SIGINT or SIGTERM: no new digest or move starts, what was moved is
// reported, everything else stays where it was, and the exit status tells the signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CliTestSupport.h"

namespace morvell {
namespace {

using nlohmann::json;
using test::PathExists;
using test::ReadFileBytes;
using test::Snapshot;
using test::TempTree;

// morvell-cli started in the background, its standard output and error going to files (so that
// it never waits for the test to read a pipe).
class Started {
  public:
    Started(const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env, const std::string& outPath,
            const std::string& errPath)
        : outPath_(outPath), errPath_(errPath) {
        std::vector<std::string> argvText{MORVELL_CLI_PATH};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& text : argvText) argv.push_back(text.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ != 0) return;
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ~Started() {
        if (!reaped_ && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    bool Forked() const { return pid_ > 0; }
    // False once the program has ended (it is then reaped).
    bool Running() {
        if (reaped_) return false;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
        return !reaped_;
    }
    // Sends `signal` unless the program has already ended; whether it was sent.
    bool Signal(int signal) { return Running() && ::kill(pid_, signal) == 0; }
    test::ProgramRun Wait() {
        if (!reaped_) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
        test::ProgramRun run;
        run.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
        struct stat out {};
        // Standard output may be a FIFO, which has nothing to read back.
        if (::stat(outPath_.c_str(), &out) == 0 && S_ISREG(out.st_mode))
            run.out = ReadFileBytes(outPath_);
        run.err = ReadFileBytes(errPath_);
        return run;
    }
    int RawStatus() const { return status_; }
    // Waits up to `limit` for the program to end; false when it has not (it is then still running).
    bool EndsWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Running()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

  private:
    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

// Waits, looking often, until `path` exists; false when the program ended first or it took
// longer than a minute.
bool AwaitPath(Started& program, const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (PathExists(path)) return true;
        if (!program.Running()) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
}

constexpr int kPairs = 10000;

std::string Content(int k) {
    return "content of file " + std::to_string(k) + "\n";
}
// The original file of pair k, below the original folder "o" (its folders made by the rebuild).
std::string OriginalName(int k) {
    return "s" + std::to_string(k % 10) + "/f" + std::to_string(k) + ".txt";
}
std::string CopyName(int k) {
    return "copy-" + std::to_string(k) + ".bin";
}

// What one stopped rebuild left: how many pairs it moved and how many the stop left in place.
struct Split {
    int moved = 0;
    int stopped = 0;
};

// Checks that every pair is either moved (at its target with its bytes, gone from its source,
// reported as moved) or in its place (source whole, no target, reported as stopped), that the
// moves are the first pairs tried, and that the counts add up. Nothing is lost or doubled.
Split CheckEveryPairMovedOrInPlace(const TempTree& tree, const test::ProgramRun& run) {
    Split split;
    const json document = json::parse(run.out, nullptr, false);
    if (document.is_discarded() || !document.contains("rebuild")) {
        ADD_FAILURE() << "no rebuild report in: " << run.out.substr(0, 2000) << run.err;
        return split;
    }
    const json& rebuild = document["rebuild"];
    const json& moves = rebuild["moves"];
    EXPECT_EQ(moves.size(), static_cast<std::size_t>(kPairs));
    std::vector<bool> seen(kPairs, false);
    for (const json& move : moves) {
        const std::string source = move["source"];
        const std::string prefix = tree.Path("c/copy-");
        if (source.rfind(prefix, 0) != 0) {
            ADD_FAILURE() << "unexpected source " << source;
            continue;
        }
        const int k = std::stoi(source.substr(prefix.size()));
        if (k < 0 || k >= kPairs || seen[static_cast<std::size_t>(k)]) {
            ADD_FAILURE() << "pair reported twice or unknown: " << source;
            continue;
        }
        seen[static_cast<std::size_t>(k)] = true;
        const std::string target = tree.Path("c/o/" + OriginalName(k));
        EXPECT_EQ(move["target"], target);
        const std::string status = move["status"];
        if (status == "moved") {
            EXPECT_EQ(split.stopped, 0) << "pair " << k << " moved after one was left";
            ++split.moved;
            EXPECT_EQ(ReadFileBytes(target), Content(k)) << target;
            EXPECT_FALSE(PathExists(source)) << source;
        } else if (status == "stopped") {
            ++split.stopped;
            EXPECT_EQ(ReadFileBytes(source), Content(k)) << source;
            EXPECT_FALSE(PathExists(target)) << target;
        } else {
            ADD_FAILURE() << source << ": " << status;
        }
    }
    EXPECT_EQ(split.moved + split.stopped, kPairs);
    EXPECT_EQ(rebuild["moved"], split.moved);
    EXPECT_EQ(rebuild["notMoved"], split.stopped);

    // Every comparison file exactly once, nothing else (no partial or temporary copy).
    int files = 0;
    for (const auto& [path, bytes] : Snapshot(tree.Path("c")))
        if (bytes != "<dir>") ++files;
    EXPECT_EQ(files, kPairs);
    return split;
}

// Ctrl-C during a rebuild of 10,000 files: the move in progress completes, no other starts, and
// each file is either moved and reported or still in its place.
TEST(CliStop, SigintDuringARebuildLeavesEveryFileMovedOrInPlace) {
    constexpr int kTries = 5;
    int landed = 0;
    for (int attempt = 1; attempt <= kTries && landed == 0; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        TempTree tree;
        for (int k = 0; k < kPairs; ++k) {
            tree.File("o/" + OriginalName(k), Content(k));
            tree.File("c/" + CopyName(k), Content(k));
        }
        const auto originalBefore = Snapshot(tree.Path("o"));

        Started program({"-q", "--format", "json", "--rebuild", tree.Path("o"), tree.Path("c")}, {},
                        tree.Path("out"), tree.Path("err"));
        ASSERT_TRUE(program.Forked());
        // Pairs go in the original folder's listing order, s0 to s9: the folder s5 of the
        // target appears with the move of the first pair of the second half.
        const bool signalled = AwaitPath(program, tree.Path("c/o/s5")) && program.Signal(SIGINT);
        const test::ProgramRun run = program.Wait();
        ASSERT_NE(run.status, -1) << "ended by a signal: " << program.RawStatus() << run.err;
        EXPECT_EQ(Snapshot(tree.Path("o")), originalBefore);
        if (!signalled || run.status != 130) {
            // The run ended before the signal could land: then it moved everything.
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(CheckEveryPairMovedOrInPlace(tree, run).moved, kPairs);
            continue;
        }
        EXPECT_NE(run.err.find("stopped by SIGINT"), std::string::npos) << run.err;
        const Split split = CheckEveryPairMovedOrInPlace(tree, run);
        RecordProperty("attempt" + std::to_string(attempt) + "_moved", split.moved);
        // Stopped after the last move (while writing the output): everything was moved; try
        // again for a stop in the middle.
        if (split.stopped > 0) {
            EXPECT_GT(split.moved, 0);
            landed = attempt;
        }
    }
    ASSERT_GT(landed, 0) << "the signal never landed during the rebuild in " << kTries << " tries";
    RecordProperty("tries", landed);
}

// The external tool: notes that it started, then gives no answer once `go` exists (at most ten
// seconds later), so the large file gets its chunked digest.
std::vector<std::pair<std::string, std::string>> SlowTool(TempTree& tree) {
    const std::string helper = tree.Dir("helper");
    std::ofstream(helper + "/certutil")
        << "#!/bin/sh\n"
        << ": > '" << helper << "/started'\n"
        << "i=0\n"
        << "while [ ! -e '" << helper
        << "/go' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
        << "exit 1\n";
    ::chmod((helper + "/certutil").c_str(), 0755);
    return {{"MORVELL_HELPER_DIR", helper}, {"MORVELL_TIER_LIMIT", "1000"}};
}

// A stop while a file is being digested: that digest finishes, nothing else is digested, no
// output is written and nothing moves; the exit status tells the signal. A second signal ends
// the program at once.
TEST(CliStop, SignalsWhileDigestingWriteNothingAndMoveNothing) {
    struct Case {
        const char* what;
        std::vector<int> signals;
        int exitStatus;  // for an exit, or -1
        int killedBy;    // for an end by a signal, or 0
    };
    const std::vector<Case> cases = {
        {"SIGTERM", {SIGTERM}, 143, 0},
        {"SIGINT", {SIGINT}, 130, 0},
        {"SIGTERM, then SIGINT", {SIGTERM, SIGINT}, -1, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        tree.Make({{"o/a.txt", "alpha"},
                   {"o/big", std::string(2000, 'b')},
                   {"c/x.txt", "alpha"},
                   {"c/y", std::string(2000, 'b')}});
        const auto env = SlowTool(tree);
        const auto comparisonBefore = Snapshot(tree.Path("c"));
        Started program({"-q", "--format", "json", "--rebuild", "-o", tree.Path("result.json"),
                         tree.Path("o"), tree.Path("c")},
                        env, tree.Path("out"), tree.Path("err"));
        ASSERT_TRUE(program.Forked());
        ASSERT_TRUE(AwaitPath(program, tree.Path("helper/started")));
        for (std::size_t i = 0; i < c.signals.size(); ++i) {
            // Time for the handler to run before the next one.
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ASSERT_TRUE(program.Signal(c.signals[i]));
        }
        tree.File("helper/go");
        const test::ProgramRun run = program.Wait();
        if (c.killedBy != 0) {
            EXPECT_TRUE(WIFSIGNALED(program.RawStatus()) &&
                        WTERMSIG(program.RawStatus()) == c.killedBy)
                << program.RawStatus();
        } else {
            EXPECT_EQ(run.status, c.exitStatus) << run.err;
            EXPECT_NE(run.err.find(std::string("stopped by ") + c.what), std::string::npos)
                << run.err;
        }
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(PathExists(tree.Path("result.json")));
        EXPECT_EQ(Snapshot(tree.Path("c")), comparisonBefore);
    }
}

// A signal ends the program promptly while its output waits for a reader: a FIFO that nobody has
// opened, or a FIFO or pipe whose reader takes nothing. The exit status tells the signal; nothing
// is left beside the FIFO. A run with a reader is signalled once its output reaches the reader;
// one without is signalled after a while (a run signalled before its comparison was done says so
// and is tried again, later).
TEST(CliStop, ASignalEndsAWaitForTheOutputsReader) {
    enum class Reader { kNone, kReadsNothing };
    struct Case {
        const char* what;
        std::vector<std::string> args;  // "FIFO" stands for the FIFO's path
        bool fifoAsStdout;
        Reader reader;
        int signal;
    };
    const std::vector<Case> cases = {
        {"-o FIFO, no reader", {"--format", "json", "-o", "FIFO"}, false, Reader::kNone, SIGTERM},
        {"-o FIFO, its reader reads nothing",
         {"--format", "json", "-o", "FIFO"},
         false,
         Reader::kReadsNothing,
         SIGINT},
        {"standard output, its reader reads nothing",
         {"--format", "json"},
         true,
         Reader::kReadsNothing,
         SIGTERM},
        {"--write-list -o FIFO, no reader",
         {"--write-list", "json", "-o", "FIFO"},
         false,
         Reader::kNone,
         SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool landed = false;
        for (int delayMs : {100, 400, 1500, 4000}) {
            TempTree tree;
            // More output than the reader's pipe (one page) takes.
            for (int k = 0; k < 60; ++k) {
                const std::string name = "file-" + std::to_string(k) + std::string(40, 'n');
                tree.File("o/" + name, Content(k));
                tree.File("c/" + name, Content(k));
            }
            const std::string fifo = tree.Path("out/fifo");
            tree.Dir("out");
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            int reader = -1;
            if (c.reader == Reader::kReadsNothing) {
                reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(reader, 0);
                ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
            }
            std::vector<std::string> args = {"-q"};
            for (const std::string& arg : c.args) args.push_back(arg == "FIFO" ? fifo : arg);
            args.push_back(tree.Path("o"));
            if (c.args.front() != "--write-list") args.push_back(tree.Path("c"));

            Started program(args, {}, c.fifoAsStdout ? fifo : tree.Path("stdout"),
                            tree.Path("err"));
            ASSERT_TRUE(program.Forked());
            if (reader >= 0) {
                // The first bytes in the reader's pipe: the comparison is done and the output is
                // being written, as far as the pipe takes it.
                pollfd written{reader, POLLIN, 0};
                ASSERT_EQ(::poll(&written, 1, 120000), 1) << "no output within two minutes";
            } else {
                // Nothing shows a wait for a reader that is not there: signalled after a while,
                // and later again where that was too early.
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            }
            ASSERT_TRUE(program.Signal(c.signal)) << "the program ended without a reader";
            const auto signalled = std::chrono::steady_clock::now();
            const bool ended = program.EndsWithin(std::chrono::seconds(5));
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - signalled);
            if (reader >= 0) ::close(reader);
            ASSERT_TRUE(ended) << "still running 5 s after the signal";  // then killed
            const test::ProgramRun run = program.Wait();
            // Before its handlers were set up, the signal ends the program as it ends any.
            const bool beforeHandlers =
                WIFSIGNALED(program.RawStatus()) && WTERMSIG(program.RawStatus()) == c.signal;
            if (beforeHandlers ||
                run.err.find("before the comparison was complete") != std::string::npos ||
                run.err.find("no list written") != std::string::npos)
                continue;  // the signal came too early: try again, later
            EXPECT_EQ(run.status, 128 + c.signal) << run.err;
            landed = true;
            EXPECT_LT(took.count(), 2000);
            EXPECT_NE(run.err.find("stopped by " +
                                   std::string(c.signal == SIGINT ? "SIGINT" : "SIGTERM")),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(test::FilesIn(tree.Path("out")), (std::vector<std::string>{"fifo"}));
            struct stat st {};
            EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
            break;
        }
        EXPECT_TRUE(landed) << "every signal came before the output was written";
    }
}

}  // namespace
}  // namespace morvell
