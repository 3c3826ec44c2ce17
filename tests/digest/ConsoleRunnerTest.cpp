// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DigestTestHelpers.h"
#include "OutcomeText.h"
#include "TempTree.h"
#include "digest/ConsoleRunner.h"
#include "digest/Digest.h"

namespace morvell {
namespace {

using test::PathExists;
using test::ReferenceDigest;

// Only ASCII capitals change, and every other byte stays. The tool's lowercase digest line can
// then be compared with ReferenceDigest whatever case that returns.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    return text;
}

// Whether a process is gone (or a zombie that no longer runs).
bool ProcessEnded(pid_t pid) {
    // A missing /proc entry means the process is gone and already reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The command name in parentheses may itself contain ')', so the last ')' is searched for. The
    // state letter sits two bytes past it: in "1234 (sleep) Z", close is 11 and the letter is at
    // 13.
    const auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// Checks `done` every 20 ms and returns false only once the deadline has passed with `done` still
// false.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A missing, empty or half-written file gives 0, because a failed extraction leaves pid at 0.
// Callers wait for a value above 0.
pid_t ReadPid(const std::string& path) {
    std::ifstream in(path);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Lines count from 1 and split only at CR LF, so a bare LF or CR stays inside a line. A line
// number of 0, a negative one, or one past the last line gives the empty text.
TEST(LineOfText, SplitsAtCrLfOnly) {
    struct Case {
        std::string text;
        int n;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a\r\nb\r\nc\r\n", 1, "a"},
        {"a\r\nb\r\nc\r\n", 3, "c"},
        {"a\r\nb\r\nc\r\n", 4, ""},
        {"a\r\nrest", 2, "rest"},
        {"a\r\n", 2, ""},
        {"", 1, ""},
        {"one line", 1, "one line"},
        {"a\nb\nc", 2, ""},
        {"a\nb\r\nc", 1, "a\nb"},
        {"\r\n\r\nx", 2, ""},
        {"\r\n\r\nx", 3, "x"},
        {"a\r\nb", 0, ""},
        {"a\r\nb", -1, ""},
        {"a\rb\r\nc", 2, "c"},
    };
    for (const Case& c : cases) EXPECT_EQ(LineOfText(c.text, c.n), c.line) << c.text << " #" << c.n;
}

TEST(AcceptExternalAnswer, TakesOnlyLineTwoAsLongAsTheAskedDigestAndHex) {
    const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
    const std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    struct Case {
        std::string output;
        std::string algorithm;
        std::string accepted;
    };
    const std::vector<Case> cases = {
        {"h\r\n" + md5 + "\r\nok\r\n", "MD5", "900150983CD24FB0D6963F7D28E17F72"},
        {"h\r\n" + md5, "MD2", "900150983CD24FB0D6963F7D28E17F72"},
        {"h\r\n" + sha1 + "\r\n", "SHA1", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"h\r\n" + std::string(128, 'f') + "\r\n", "SHA512", std::string(128, 'F')},
        // another algorithm's digest, either way round
        {"h\r\n" + sha1 + "\r\n", "MD5", ""},
        {"h\r\n" + md5 + "\r\n", "SHA1", ""},
        // a message of a digest's length, blanks between pairs, a trailing blank, a non-hex byte
        {"h\r\nerror: file is missing here..\r\n", "MD5", ""},
        {"h\r\n90 01 50 98 3c d2 4f b0 d6 96 3f 7d 28 e1 7f 72\r\n", "MD5", ""},
        {"h\r\n" + md5 + " \r\n", "MD5", ""},
        {"h\r\n" + md5.substr(0, 31) + "g\r\n", "MD5", ""},
        // no line 2, LF-only lines, an empty line 2
        {md5 + "\r\n", "MD5", ""},
        {"", "MD5", ""},
        {"h\n" + md5 + "\n", "MD5", ""},
        {"\r\n\r\n" + md5 + "\r\n", "MD5", ""},
        // no algorithm asked, or not one of the seven words
        {"h\r\n" + md5 + "\r\n", "", ""},
        {"h\r\n" + md5 + "\r\n", "md5", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AcceptExternalAnswer(c.output, c.algorithm), c.accepted)
            << c.algorithm << ": " << c.output;
}

// The path is always single-quoted, and a leading '-' gets "./" so the tool cannot read it as an
// option. A plain algorithm word stays bare, one needing quotes is quoted, and an empty one leaves
// the trailing blank.
TEST(ExternalCommandText, QuotesThePathAndKeepsTheAlgorithmWord) {
    EXPECT_EQ(ExternalCommandText("/data/a b.iso", "SHA256"),
              "certutil -hashfile '/data/a b.iso' SHA256");
    EXPECT_EQ(ExternalCommandText("/x", ""), "certutil -hashfile '/x' ");
    EXPECT_EQ(ExternalCommandText("-n.iso", "MD5"), "certutil -hashfile './-n.iso' MD5");
    EXPECT_EQ(ExternalCommandText("/x", "MD5; rm"), "certutil -hashfile '/x' 'MD5; rm'");
}

// Names that a shell would act on if any byte of them were interpreted; an interpreted one leaves
// a file named "marker" in the working folder.
const std::vector<std::string> kHostileNames = {
    "double\"quote",
    "single'quote",
    "it's \"both\"",
    "$(touch marker)",
    "`touch marker`",
    "new\nline",
    "-leading dash",
    "--",
    "*",
    "back\\slash $HOME ${PATH}",
    "semi;touch marker",
    "amp & touch marker | cat > marker",
    "tab\there ~ !bang #hash",
    // a name that would forge line 2 of the answer if the tool echoed it raw
    "cr\r\n0123456789abcdef0123456789abcdef",
};

// The whole tree is searched, because a command run from a subfolder would create the marker
// there.
bool MarkerAnywhere(const test::TempTree& tree) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.Root()))
        if (entry.path().filename() == "marker") return true;
    return false;
}

// printf '%s' prints its one argument unchanged, so the output must equal the input byte for byte.
// With the working folder inside `tree`, any interpreted "touch marker" would leave a file there.
// The empty text and a text of quotes only are added to the list.
TEST(ShellQuote, NoByteIsInterpreted) {
    test::TempTree tree;
    test::WorkingFolder here(tree.Root());
    std::vector<std::string> texts = kHostileNames;
    texts.push_back("");
    texts.push_back("''''");
    for (const std::string& text : texts) {
        EXPECT_EQ(test::TextOr(RunConsoleCommand("printf '%s' " + ShellQuote(text))), text);
        EXPECT_FALSE(MarkerAnywhere(tree)) << text;
    }
}

// Both streams arrive in the order they were written. The exit status is not part of the text:
// "exit 3" gives empty text. A missing command yields the shell's own "not found" message.
TEST(RunConsoleCommand, CollectsStdoutAndStderrInOrderWithStdinEmpty) {
    EXPECT_EQ(test::TextOr(RunConsoleCommand("echo out; echo err >&2; echo out2")),
              "out\nerr\nout2\n");
    // stdin is /dev/null: a reader ends at once instead of waiting.
    EXPECT_EQ(test::TextOr(RunConsoleCommand("cat; echo done")), "done\n");
    EXPECT_EQ(test::TextOr(RunConsoleCommand("exit 3")), "");
    EXPECT_NE(test::TextOr(RunConsoleCommand("no-such-command-here")).find("not found"),
              std::string::npos);
}

TEST(RunConsoleCommand, AReadCountsUpToItsFirstZeroByte) {
    // One short write arrives in one read.
    EXPECT_EQ(test::TextOr(RunConsoleCommand("printf 'ab\\000cd'")), "ab");
}

// 8,000,000 bytes is more than a pipe holds, so this passes only if the runner reads while the
// child is still writing.
TEST(RunConsoleCommand, DrainsAChildThatPrintsALot) {
    const std::string output =
        test::TextOr(RunConsoleCommand("head -c 8000000 /dev/zero | tr '\\000' a"));
    ASSERT_EQ(output.size(), 8'000'000u);
    EXPECT_EQ(output.find_first_not_of('a'), std::string::npos);
}

TEST(RunConsoleCommand, ReapsEveryChild) {
    for (int i = 0; i < 5; ++i) test::TextOr(RunConsoleCommand("true"));
    errno = 0;
    // With no children left, waitpid fails with ECHILD. A zombie would return its pid, and a
    // running child would return 0.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(RunConsoleCommand, HelperFolderComesFirstInPath) {
    test::TempTree tree;
    SetHelperDirectory(tree.Root());
    const std::string inherited = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The helper folder is put in front of the inherited PATH with one ':' between them.
    EXPECT_EQ(test::TextOr(RunConsoleCommand("printf %s \"$PATH\"")),
              tree.Root() + ":" + inherited);
    test::UseBuiltHelpers();
}

TEST(RunConsoleCommand, KillRunningChildrenEndsTheChildAndWhatItStarted) {
    test::TempTree tree;
    const std::string pidFile = tree.Path("background");
    std::string output = "unset";
    // The runner blocks inside RunConsoleCommand. $! writes the pid of the background sleep, and
    // its echo output goes to the file, so nothing reaches stdout.
    std::thread runner([&] {
        output = test::TextOr(
            RunConsoleCommand("sleep 120 & echo $! > " + ShellQuote(pidFile) + "; wait"));
    });
    ASSERT_TRUE(WaitFor([&] { return ReadPid(pidFile) > 0; }, std::chrono::seconds(30)));
    const pid_t background = ReadPid(pidFile);
    // Called from the main thread while the runner is still waiting. The background sleep must end
    // too, not just the shell.
    KillRunningChildren();
    runner.join();  // returns once the pipe is closed: nothing of the group is left holding it
    EXPECT_EQ(output, "");
    EXPECT_TRUE(WaitFor([&] { return ProcessEnded(background); }, std::chrono::seconds(10)));
}

TEST(RunConsoleCommand, ChildDoesNotOutliveTheProgram) {
    test::TempTree tree;
    const std::string pidFile = tree.Path("child");
    // The forked process plays the program. The shell execs sleep, so the pid written by $$ is
    // sleep's. SIGKILL gives that process no chance to clean up, yet sleep must still end.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        test::TextOr(RunConsoleCommand("echo $$ > " + ShellQuote(pidFile) + "; exec sleep 120"));
        ::_exit(0);
    }
    ASSERT_TRUE(WaitFor([&] { return ReadPid(pidFile) > 0; }, std::chrono::seconds(30)));
    const pid_t child = ReadPid(pidFile);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    EXPECT_TRUE(WaitFor([&] { return ProcessEnded(child); }, std::chrono::seconds(10)));
    // A sleep left over from a failed check is killed, so it does not outlive the test run.
    if (!ProcessEnded(child)) ::kill(child, SIGKILL);
}

// Each test starts with the built helpers in use and a fresh TempTree.
class ExternalTool : public ::testing::Test {
  protected:
    void SetUp() override { test::UseBuiltHelpers(); }
    test::TempTree tree;
};

TEST_F(ExternalTool, AnswersEveryAlgorithmInThreeCrLfLines) {
    // 70,001 bytes of pattern data are hashed with every algorithm and the answer's layout is
    // checked.
    const std::string content = test::PatternBytes(70'001);
    const std::string path = tree.File("data.bin", content);
    for (DigestAlgorithm algorithm : kAllAlgorithms) {
        const std::string name(AlgorithmItemText(algorithm));
        SCOPED_TRACE(name);
        const std::string output =
            test::TextOr(RunConsoleCommand(ExternalCommandText(path, name) + "; echo \"exit $?\""));
        std::vector<std::string> lines;
        // Counting stops at the first empty line. Expected are a header, the lowercase digest, a
        // non-empty third line, and the echo's "exit 0\n".
        for (int n = 1; !LineOfText(output, n).empty(); ++n) lines.push_back(LineOfText(output, n));
        ASSERT_EQ(lines.size(), 4u) << output;
        EXPECT_EQ(lines[1], Lower(ReferenceDigest(content, algorithm)));
        EXPECT_FALSE(lines[2].empty());
        EXPECT_EQ(lines[3], "exit 0\n");  // echo ends in LF alone: the rest is one line
        EXPECT_EQ(test::TextOr(ExternalFileDigest(path, name)),
                  ReferenceDigest(content, algorithm));
    }
}

TEST_F(ExternalTool, HostileFileNamesGiveTheirOwnDigestAndRunNothing) {
    test::WorkingFolder top(tree.Root());
    int i = 0;
    for (const std::string& name : kHostileNames) {
        SCOPED_TRACE(name);
        const std::string content = "content " + std::to_string(++i);
        const std::string folder = tree.Dir("d" + std::to_string(i));
        // Each name gets its own folder d1, d2, ..., so names such as "*" and "--" do not collide.
        // The CR LF name must not pass as a digest.
        const std::string path = tree.File("d" + std::to_string(i) + "/" + name, content);
        EXPECT_EQ(test::TextOr(ExternalFileDigest(path, "SHA256")),
                  ReferenceDigest(content, kSha256));
        // The name as it stands in its folder, which for "-..." is a would-be option.
        test::WorkingFolder here(folder);
        // Inside its folder the bare name is used, so "-leading dash" and "--" start with a dash.
        EXPECT_EQ(test::TextOr(ExternalFileDigest(name, "MD5")), ReferenceDigest(content, kMd5));
        EXPECT_FALSE(MarkerAnywhere(tree));
    }
}

TEST_F(ExternalTool, FailuresGiveAMessageAndNoDigest) {
    const std::string file = tree.File("f", "abc");
    const std::string fifo = tree.Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::string path;
        std::string algorithm;
    };
    // The cases are a missing path, a folder, a FIFO, an unknown algorithm word, an empty one, and
    // "SHA-256", which is not one of the accepted words.
    const std::vector<Case> cases = {{tree.Path("missing"), "MD5"},
                                     {tree.Dir("folder"), "MD5"},
                                     {fifo, "MD5"},
                                     {file, "CRC32"},
                                     {file, ""},
                                     {file, "SHA-256"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.algorithm);
        const std::string command = ExternalCommandText(c.path, c.algorithm);
        // Nothing on stdout, a failed exit, and a message on stderr.
        const std::string status =
            test::TextOr(RunConsoleCommand(command + " 2>/dev/null; echo \" $?\""));
        // With stderr discarded, a leading blank shows stdout was empty before the echoed status,
        // and that status must not be 0.
        EXPECT_EQ(status.substr(0, 1), " ");
        EXPECT_NE(status, " 0\n");
        EXPECT_NE(test::TextOr(RunConsoleCommand(command + " 2>&1 >/dev/null")).find("certutil"),
                  std::string::npos);
        EXPECT_EQ(test::TextOr(ExternalFileDigest(c.path, c.algorithm)), "");
    }
    // certutil run without arguments prints a usage message.
    EXPECT_NE(test::TextOr(RunConsoleCommand("certutil 2>&1; echo \" $?\"")).find("usage:"),
              std::string::npos);
}

TEST_F(ExternalTool, ControlBytesInMessagesAreSpelledOut) {
    // A name holding CR LF must not break the message into lines of its own.
    const std::string missing = tree.Path("line\r\nend\x7F");
    const std::string message =
        test::TextOr(RunConsoleCommand(ExternalCommandText(missing, "MD5") + " 2>&1 >/dev/null"));
    EXPECT_NE(message.find("line\\x0D\\x0Aend\\x7F\""), std::string::npos) << message;
    EXPECT_EQ(message.find('\r'), std::string::npos) << message;
    const std::string word = test::TextOr(
        RunConsoleCommand(ExternalCommandText(tree.File("f", "abc"), "MD5\x1F") + " 2>&1"));
    EXPECT_NE(word.find("\"MD5\\x1F\""), std::string::npos) << word;
}

TEST_F(ExternalTool, UnreadableFileGivesAMessageAndNoDigest) {
    if (const std::string why = test::WhyToolCannotRunWithoutPrivilege(); !why.empty())
        GTEST_SKIP() << why;
    ::chmod(tree.Root().c_str(), 0755);
    const std::string readable = tree.File("readable", "abc");
    const std::string locked = tree.File("locked", "abc");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    EXPECT_TRUE(test::HoldsWithoutPrivilege([&] {
        const std::string message = test::TextOr(
            RunConsoleCommand(ExternalCommandText(locked, "MD5") + " 2>&1 >/dev/null"));
        // The checks are a "Permission denied" message and no digest for the locked file, while
        // the readable file beside it still gives its digest.
        return message.find("Permission denied") != std::string::npos &&
               test::TextOr(ExternalFileDigest(locked, "MD5")).empty() &&
               test::TextOr(ExternalFileDigest(readable, "MD5")) == ReferenceDigest("abc", kMd5);
    }));
}

TEST_F(ExternalTool, MissingToolGivesTheEmptyText) {
    const std::string file = tree.File("f", "abc");
    // Both the helper folder and PATH point at an empty folder, so certutil cannot be found at
    // all.
    SetHelperDirectory(tree.Dir("empty"));
    test::ScopedEnv path("PATH", tree.Path("empty"));
    EXPECT_EQ(test::TextOr(ExternalFileDigest(file, "MD5")), "");
}

TEST(FindHelperDirectory, EnvironmentFirstThenBesideTheProgram) {
    test::TempTree tree;
    const std::string helpers = tree.Dir("inst/libexec/morvell");
    tree.Dir("inst/bin");
    {
        // A non-empty variable is returned verbatim, even though that folder does not exist.
        test::ScopedEnv chosen("MORVELL_HELPER_DIR", "/chosen/dir");
        EXPECT_EQ(FindHelperDirectory(tree.Path("inst/bin/morvell")), "/chosen/dir");
    }
    // An empty variable counts as unset. The lookup then goes to libexec/morvell beside the
    // program's bin folder, returned as a canonical path.
    test::ScopedEnv none("MORVELL_HELPER_DIR", "");
    EXPECT_EQ(FindHelperDirectory(tree.Path("inst/bin/morvell")),
              std::filesystem::canonical(helpers).string());
    // Nothing beside it: the build tree's helper folder, where the tool is built.
    const std::string fallback = FindHelperDirectory(tree.Path("nowhere/bin/morvell"));
    EXPECT_TRUE(PathExists(fallback + "/certutil")) << fallback;
}

}  // namespace
}  // namespace morvell
