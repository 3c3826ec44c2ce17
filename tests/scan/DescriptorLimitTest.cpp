// SPDX-License-Identifier: GPL-3.0-or-later
// Jobs under a low limit of open files: the digest threads, the files opened ahead and the lanes
// hold descriptors while the listing and the external tool need their own. Running out for a
// moment must never make a readable file or folder count as unreadable.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempTree.h"
#include "digest/ConsoleRunner.h"
#include "digest/Descriptors.h"
#include "digest/Digest.h"
#include "digest/FileDigest.h"
#include "scan/FolderListing.h"
#include "scan/Jobs.h"

namespace morvell {
namespace {

using test::TempTree;
using Clock = std::chrono::steady_clock;

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Runs `body` in a child process whose limit of open files is `limit`; what it writes to its
// stream comes back. A child that does not end normally fails the test.
std::string InChildWithLimit(rlim_t limit, const std::function<void(std::ostream&)>& body) {
    char name[] = "/tmp/morvell-descriptors-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        ADD_FAILURE() << "no report file";
        return {};
    }
    ::close(fd);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::ostringstream report;
        const rlimit files{limit, limit};
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(3);
        body(report);
        // The body's descriptors are all closed again: the report can be written.
        std::ofstream(name, std::ios::binary) << report.str();
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::ifstream in(name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(name);
    return text;
}

// Holds every descriptor the process may still open, each given back on request.
class Hog {
  public:
    Hog() {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            held_.push_back(fd);
        }
    }
    ~Hog() {
        for (const int fd : held_) ::close(fd);
    }
    void GiveBack(std::size_t count) {
        for (; count > 0 && !held_.empty(); --count) {
            ::close(held_.back());
            held_.pop_back();
        }
    }

  private:
    std::vector<int> held_;
};

struct Recorder : JobObserver {
    std::vector<std::string> unreadable;
    void Unreadable(const ReadProblem& problem) override {
        unreadable.push_back(std::string(problem.folder ? "folder " : "file ") +
                             std::string(problem.path) + ": " + std::string(problem.reason));
    }
};

// The address sanitizer's runtime needs descriptors of its own (it tests memory through a pipe
// before it reads an object's type): with every descriptor taken it reports sound objects as
// invalid. Taking them all, and the lowest limits where the job itself runs out now and then, are
// left to the builds without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kTakingEveryDescriptorMisleadsTheSanitizer = true;
#else
constexpr bool kTakingEveryDescriptorMisleadsTheSanitizer = false;
#endif

// A few thousand small files over nested subfolders, two files read ahead on a thread of their
// own and digested alone, and one above the tier limit that the external tool digests (a pipe and
// a child process): every one is digested, with its own digest, at every limit, lanes on and off;
// and so too while another thread of the process keeps taking every free descriptor for a moment
// (the listing, the files opened ahead, the lanes and the tool then all run out now and then).
TEST(DescriptorLimits, EveryFileDigestedUnderALowLimitOfOpenFiles) {
    TempTree tree;
    std::map<std::string, std::string> expected;  // path -> digest
    const char* const folders[] = {"", "a/", "a/b/", "c/", "c/d/e/", "f/"};
    for (int i = 0; i < 3000; ++i) {
        const std::string path = std::string(folders[i % 6]) + "s" + std::to_string(10000 + i);
        const std::string bytes =
            RandomBytes(static_cast<std::size_t>(1 + i * 7919 % 4000), static_cast<unsigned>(i));
        expected[tree.File(path, bytes)] = DigestBytes(bytes, kMd5);
    }
    constexpr std::size_t kMiB = 1 << 20;
    constexpr std::uint64_t kTier = 5 * kMiB + kMiB / 2;
    for (const auto& [path, size] :
         {std::pair{"a/large1", 5 * kMiB}, {"c/d/large2", 5 * kMiB}, {"f/above-tier", 6 * kMiB}}) {
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        expected[tree.File(path, bytes)] = DigestBytes(bytes, kMd5);
    }

    FolderJobSettings settings;
    settings.folder = tree.Root();
    settings.digest.algorithm = kMd5;
    settings.digest.algorithmName = "MD5";
    settings.digest.tierLimit = kTier;    // the real external tool for the largest
    settings.digestThreads = 2;           // as many as this machine's program would run
    settings.largeFileFirstBytes = kMiB;  // the large ones go alone, out of their turn

    struct Case {
        rlim_t limit;
        bool hogged;
    };
    for (const char* lanes : {"none", "avx512"}) {
        for (const Case& c : {Case{8, false}, Case{16, false}, Case{32, false}, Case{64, true}}) {
            SCOPED_TRACE(std::string("lanes ") + lanes + ", limit " + std::to_string(c.limit) +
                         (c.hogged ? ", descriptors taken now and then" : ""));
            if ((c.hogged || c.limit < 32) && kTakingEveryDescriptorMisleadsTheSanitizer) continue;
            const std::string report = InChildWithLimit(c.limit, [&](std::ostream& out) {
                ::setenv("MORVELL_LANES", lanes, 1);
                SetHelperDirectory(
                    FindHelperDirectory(std::filesystem::read_symlink("/proc/self/exe")));
                std::atomic<bool> ended{false};
                std::thread hogging;
                if (c.hogged) {
                    // First free for a moment: the job sizes itself to what it finds free.
                    hogging = std::thread([&ended] {
                        while (!ended) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                            Hog hog;
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        }
                    });
                }
                ScanState state;
                Recorder recorder;
                OriginalJob(state, recorder, settings);
                ended = true;
                if (hogging.joinable()) hogging.join();
                for (const std::string& problem : recorder.unreadable)
                    out << "! " << problem << '\n';
                for (std::size_t i = 0; i < state.OriginalPaths.size(); ++i)
                    out << state.OriginalPaths[i] << '\t' << state.OriginalDigests[i] << '\n';
            });
            std::map<std::string, std::string> digested;
            std::istringstream lines(report);
            std::string firstProblem;
            int problems = 0;
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("! ")) {
                    if (problems++ == 0) firstProblem = line;
                    continue;
                }
                const std::size_t tab = line.find('\t');
                digested[line.substr(0, tab)] = line.substr(tab + 1);
            }
            EXPECT_EQ(problems, 0) << "unreadable, the first: " << firstProblem;
            int wrong = 0;
            std::string firstWrong;
            for (const auto& [path, digest] : expected) {
                const auto found = digested.find(path);
                if (found != digested.end() && found->second == digest) continue;
                if (wrong++ == 0)
                    firstWrong = path + " " + (found == digested.end() ? "missing" : found->second);
            }
            EXPECT_EQ(wrong, 0) << "files missing or with another digest, the first: "
                                << firstWrong;
            EXPECT_EQ(digested.size(), expected.size());
        }
    }
}

// Out of descriptors, a file's digest and a folder's listing wait for one to come back; a process
// that gets none back gives up after a bounded wait (then the file counts as unreadable), and the
// opens after it give up at once until one comes back.
TEST(DescriptorLimits, AnOpenWaitsForADescriptorAndGivesUpOnlyWhenNoneComesBack) {
    if (kTakingEveryDescriptorMisleadsTheSanitizer)
        GTEST_SKIP() << "the address sanitizer's runtime cannot work with every descriptor taken";
    TempTree tree;
    const std::string file = tree.File("sub/file", "content");
    const std::string report = InChildWithLimit(64, [&](std::ostream& out) {
        const auto givenBackLater = [](Hog& hog, bool announced) {
            return std::thread([&hog, announced] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                hog.GiveBack(2);
                if (announced) DescriptorsReleased();
            });
        };
        for (const bool announced : {true, false}) {
            Hog hog;
            std::thread later = givenBackLater(hog, announced);
            const FileDigestResult result = FileDigest(file, {});
            later.join();
            out << "digest after a release (announced " << announced << "): " << result.text
                << result.problem << '\n';
        }
        {
            Hog hog;
            std::thread later = givenBackLater(hog, true);
            std::vector<std::string> files;
            std::string problems;
            ListFolderFiles(tree.Root(), files, 1, [&](const std::string& folder, int error) {
                problems += folder + " " + std::to_string(error);
            });
            later.join();
            out << "listed after a release: " << files.size() << " files" << problems << '\n';
        }
        Hog hog;
        auto started = Clock::now();
        const FileDigestResult none = FileDigest(file, {});
        const auto waited = Clock::now() - started;
        out << "none back: " << none.text << none.problem << '\n';
        out << "gave up in bounds: "
            << (waited >= kDescriptorQuietWait && waited < kDescriptorQuietWait * 3) << '\n';
        started = Clock::now();
        const FileDigestResult next = FileDigest(file, {});
        out << "the next at once: " << next.problem << " "
            << (Clock::now() - started < std::chrono::milliseconds(500)) << '\n';
        hog.GiveBack(2);
        out << "with one free: " << FileDigest(file, {}).text << '\n';
    });
    const std::string digest = DigestBytes("content", kMd5);
    const std::string tooMany = std::strerror(EMFILE);
    EXPECT_EQ(report, "digest after a release (announced 1): " + digest + "\n" +
                          "digest after a release (announced 0): " + digest + "\n" +
                          "listed after a release: 1 files\n" + "none back: " + tooMany + "\n" +
                          "gave up in bounds: 1\n" + "the next at once: " + tooMany + " 1\n" +
                          "with one free: " + digest + "\n");
}

}  // namespace
}  // namespace morvell
