// SPDX-License-Identifier: GPL-3.0-or-later
// morvell-cli: the comparison of the window, for scripts and terminals without a display.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "cli/ListUpdate.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "cli/Run.h"
#include "digest/ConsoleRunner.h"
#include "digest/Digest.h"
#include "digest/LongPath.h"
#include "results/AtomicFile.h"
#include "scan/FolderListing.h"
#include "scan/LargeBlocks.h"
#include "scan/lists/DigestList.h"
#include "scan/lists/ListInput.h"
#include "window/CsvExport.h"

namespace {

using namespace morvell;
using namespace morvell::cli;

constexpr int kExitError = 2;

struct Options {
    std::string original;
    std::string comparison;
    std::string algorithm = "MD5";
    bool noSubfolders = false;
    std::string format = "table";
    std::string output;
    bool rebuild = false;
    bool dryRun = false;
    bool quiet = false;
    std::string writeList;  // a list format: write the folder's digest list instead
    std::string update;     // with writeList: the kept list brought up to date
    std::string show = "all";
    std::vector<std::string> excluded;
    std::vector<std::string> included;
    bool null = false;      // paths ended by NUL, not a line break
    bool absolute = false;  // paths joined to their folder's absolute path
};

// Set by the first SIGINT or SIGTERM: the run then starts no new digest and no new move, and a
// wait for the output's reader is given up.
StopRequest gStop;
// The signal that made the request, for the exit status.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Text for standard error. A pipe nobody reads keeps the program no longer than the stop allows.
void ToStderr(const std::string& text) {
    std::fflush(stderr);
    (void)WriteAll(STDERR_FILENO, text, &gStop);
}

// A one-line message on stderr, as scripts read it. Whatever the text holds (a file name, a list's
// content, an argument), control characters are shown as "?" and never reach the terminal.
void Warn(std::string_view message) {
    ToStderr("morvell-cli: " + TerminalText(message) + "\n");
}

// How a command ended; ExitStatus turns it into the process's exit status.
struct Ending {
    enum class Kind {
        kClean,    // 0: nothing found missing or changed
        kFound,    // 1: something missing (or, for a list, lacking or changed)
        kFailed,   // 2: an error, `message` the one line that names it
        kStopped,  // 128 + the signal: `message` what the stop left, after "stopped by SIGNAL"
    };
    Kind kind = Kind::kClean;
    std::string message;

    static Ending Found(bool found) { return {found ? Kind::kFound : Kind::kClean, {}}; }
    static Ending Failed(std::string message) { return {Kind::kFailed, std::move(message)}; }
    static Ending Stopped(std::string message) { return {Kind::kStopped, std::move(message)}; }
};

std::string ExecutablePath() {
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Whether `folder` can be compared: it must be a folder that can be read, at any depth.
Done CheckFolder(const std::string& folder) {
    Outcome<UniqueFd> opened = OpenPath(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened) return opened.Why();
    DIR* dir = ::fdopendir(opened->Get());
    if (!dir) return Failure(errno);
    opened->Release();  // the folder's stream owns it now
    errno = 0;
    ::readdir(dir);
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return Failure(error);
    return {};
}

// The most a list may hold: it is read whole, so no more than the machine's memory.
std::uint64_t MostListBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// Reads the rest of `fd` into `bytes` (a large list in huge pages where it can), from room for
// `expected` bytes on; the room grows for a file that grew since its size was taken, or for a
// pipe, up to the most a list may hold.
Done ReadAllInto(int fd, std::size_t expected, BlockBytes& bytes) {
    const std::uint64_t most = MostListBytes();
    bytes.resize(std::max<std::size_t>(expected, 1));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > most) return Failure(EFBIG);
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Failure(errno);
        }
        if (got == 0) {
            bytes.resize(filled);
            return {};
        }
        filled += static_cast<std::size_t>(got);
    }
}

// The whole content of `fd`, a list: refused when it says it is larger than the machine's memory
// (a sparse file, /proc/kcore), before any room is taken for it; room the system will not give is
// refused the same way, not a crash.
Outcome<BlockBytes> ListContent(int fd, const struct stat& st) {
    const auto size =
        static_cast<std::uint64_t>(S_ISREG(st.st_mode) ? std::max<off_t>(st.st_size, 0) : 0);
    if (size > MostListBytes()) return Failure(EFBIG);
    try {
        BlockBytes bytes;
        // Room for the size the file had when it was opened, and a byte to see that it ended
        // there; a pipe's size is not known.
        const std::size_t expected =
            S_ISREG(st.st_mode) ? static_cast<std::size_t>(size) + 1 : 1 << 20;
        if (const Done read = ReadAllInto(fd, expected, bytes); !read) return read.Why();
        return bytes;
    } catch (const std::bad_alloc&) {
        return Failure(ENOMEM);
    }
}

// A list's entry opened for reading, as it was when opened; standard input has no handle of its
// own.
struct OpenedList {
    UniqueFd file;
    struct stat st {};
    int Fd() const { return file.Valid() ? file.Get() : STDIN_FILENO; }
};

// An argument's entry (O_PATH) opened for reading when it is a digest list rather than a folder;
// nothing for a folder or no entry at all.
Outcome<std::optional<OpenedList>> OpenListEntry(const Outcome<UniqueFd>& entry) {
    OpenedList opened;
    struct stat& st = opened.st;
    if (!entry || ::fstat(entry->Get(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::optional<OpenedList>();  // a folder, or nothing: the folder checks say
    // A device or a socket holds no list: reading one could take forever.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return Failure(ENOTDIR);
    const std::string self = "/proc/self/fd/" + std::to_string(entry->Get());
    opened.file = UniqueFd(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!opened.file.Valid()) return Failure(errno);
    if (::fstat(opened.file.Get(), &st) != 0) return Failure(errno);
    return std::optional<OpenedList>(std::move(opened));
}

// `argument` opened when it names a digest list rather than a folder (see ListFileBytes);
// nothing for a folder or no entry at all.
Outcome<std::optional<OpenedList>> OpenList(const std::string& argument) {
    if (argument != "-") return OpenListEntry(OpenPath(argument, O_PATH | O_CLOEXEC));
    OpenedList opened;
    if (::fstat(STDIN_FILENO, &opened.st) != 0) return Failure(errno);
    if (S_ISDIR(opened.st.st_mode)) return Failure(EISDIR);
    return std::optional<OpenedList>(std::move(opened));
}

// The content of `argument` when it names a digest list rather than a folder: a file, a pipe
// (`<(...)`), or standard input for "-"; nothing for a folder or no entry at all. The entry is
// looked at once and read through that same handle, so that nothing put in its place meanwhile
// is read instead. The bytes are read, not mapped: a mapped list that another process cuts short
// would end the program with SIGBUS.
Outcome<std::optional<BlockBytes>> ListFileBytes(const std::string& argument) {
    Outcome<std::optional<OpenedList>> opened = OpenList(argument);
    if (!opened) return opened.Why();
    if (!*opened) return std::optional<BlockBytes>();
    Outcome<BlockBytes> bytes = ListContent((*opened)->Fd(), (*opened)->st);
    if (!bytes) return bytes.Why();
    return std::optional<BlockBytes>(std::move(*bytes));
}

// A regular file's bytes from its start, a block at a time. A read that fails, or a file that grew
// past the most a list may hold, ends them, and the failure is kept.
class FileBlocks final : public ListSource {
  public:
    explicit FileBlocks(int fd) : fd_(fd), most_(MostListBytes()) {}

    std::size_t Read(char* into, std::size_t room) override {
        if (failure_) return 0;
        for (;;) {
            const ssize_t got = ::pread(fd_, into, room, static_cast<off_t>(offset_));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                failure_ = Failure(errno);
                return 0;
            }
            offset_ += static_cast<std::uint64_t>(got);
            if (offset_ > most_) {
                failure_ = Failure(EFBIG);
                return 0;
            }
            return static_cast<std::size_t>(got);
        }
    }
    // Reads the rest, so that a failure further on is found as reading the list whole finds it.
    void Drain() {
        std::string block(std::size_t{1} << 20, '\0');
        while (Read(block.data(), block.size()) > 0) {
        }
    }
    const std::optional<Failure>& Failed() const { return failure_; }

  private:
    int fd_;
    std::uint64_t most_;
    std::uint64_t offset_ = 0;
    std::optional<Failure> failure_;
};

// A list given as one side, as it is read: a regular file in blocks through its handle, anything
// else (a pipe, standard input) whole.
struct SideListFile {
    std::optional<OpenedList> file;  // a regular file
    BlockBytes bytes;                // else its content
};

// ListFileBytes for one side's argument, a regular file left open to be read in blocks; through
// `entry` when the argument's entry was opened already.
Outcome<std::optional<SideListFile>> SideListFileOf(const std::string& argument,
                                                    const Outcome<UniqueFd>* entry) {
    Outcome<std::optional<OpenedList>> opened = entry ? OpenListEntry(*entry) : OpenList(argument);
    if (!opened) return opened.Why();
    if (!*opened) return std::optional<SideListFile>();
    SideListFile list;
    const struct stat& st = (*opened)->st;
    if (argument != "-" && S_ISREG(st.st_mode)) {
        if (static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)) > MostListBytes())
            return Failure(EFBIG);
        list.file = std::move(**opened);
        return std::optional<SideListFile>(std::move(list));
    }
    Outcome<BlockBytes> bytes = ListContent((*opened)->Fd(), st);
    if (!bytes) return bytes.Why();
    list.bytes = std::move(*bytes);
    return std::optional<SideListFile>(std::move(list));
}

// The testing aid MORVELL_TIER_LIMIT: files above this many bytes take the large-file path.
std::optional<std::uint64_t> TierLimit(std::string* problem) {
    const char* text = std::getenv("MORVELL_TIER_LIMIT");
    if (!text || !*text) return kTierLimit;
    std::uint64_t value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc() || result.ptr != end || value == 0) {
        *problem =
            std::string("MORVELL_TIER_LIMIT must be a whole number of bytes above 0, not '") +
            text + "'";
        return std::nullopt;
    }
    return value;
}

// Standard output may be a pipe whose reader stops reading: a stop then still ends the program.
Done WriteToStdout(const ContentProducer& produce) {
    if (std::fflush(stdout) != 0) return Failure(errno);
    return produce([](std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes, &gStop); });
}
Done WriteToStdout(std::string_view bytes) {
    return WriteToStdout([bytes](const ChunkWriter& write) { return write(bytes); });
}

// Writes the chosen format to standard output or to `-o`; the reason when that failed. The output
// is made as it is written, never held whole.
std::optional<std::string> WriteOutput(const Report& report, const RebuildReport* rebuilt,
                                       const std::string& format, const Options& options,
                                       std::string_view absoluteFolder) {
    std::string rebuildText;  // the rebuild report, when it does not go inside the output
    ContentProducer produce;
    std::string timestamp;
    if (format == "json") {
        produce = [&](const ChunkWriter& write) { return WriteJsonText(report, rebuilt, write); };
    } else if (format == "paths") {
        produce = [&](const ChunkWriter& write) {
            return WritePathsText(report, absoluteFolder, options.null ? '\0' : '\n', write);
        };
        if (rebuilt) rebuildText = RebuildText(*rebuilt);
    } else if (format == "csv") {
        const std::optional<std::tm> now = CurrentLocalTime();
        if (now) timestamp = DateTimeText(DateTimeForm::kLong, *now, LocaleUsesTwelveHourClock());
        produce = [&](const ChunkWriter& write) { return WriteCsvText(report, timestamp, write); };
        if (rebuilt) rebuildText = RebuildText(*rebuilt);
    } else {
        produce = [&](const ChunkWriter& write) {
            Done written = WriteTableText(report, write);
            if (written && rebuilt) written = write("\n" + RebuildText(*rebuilt));
            return written;
        };
    }

    try {
        if (options.output.empty()) {
            if (const Done written = WriteToStdout(produce); !written)
                return "cannot write to standard output: " + written.Why().Text();
            // The CSV and the paths fill standard output byte for byte; the rebuild report cannot
            // follow them there.
            if (!rebuildText.empty()) ToStderr(rebuildText);
            return std::nullopt;
        }
        if (const Done written = WriteFileAtomically(options.output, produce, &gStop); !written)
            return "cannot write '" + options.output + "': " + written.Why().Text();
    } catch (const std::exception& error) {
        return std::string("cannot make the ") + format + " output: " + error.what();
    }
    if (!rebuildText.empty()) {
        if (const Done written = WriteToStdout(rebuildText); !written)
            return "cannot write to standard output: " + written.Why().Text();
    }
    return std::nullopt;
}

void OnStopSignal(int signal) {
    const int savedErrno = errno;
    int none = 0;
    gStopSignal.compare_exchange_strong(none, signal);
    gStop.Request();
    // A second signal ends the program at once, as it would have without this handler. A move
    // cut off then is left as a crash leaves it: the file whole in one place or both, never lost.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &standard, nullptr);
    ::sigaction(SIGTERM, &standard, nullptr);
    errno = savedErrno;
}

// SIGINT and SIGTERM request the stop, unless the program was started with them ignored (in the
// background of a shell without job control), which it keeps. Interrupted reads and writes are
// restarted; the few calls that are not (poll, waitid) already retry on EINTR. No call that may
// wait for another process (the output's reader) blocks: the output is opened and written without
// blocking, looking at the request between waits of a few milliseconds.
void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaddset(&action.sa_mask, SIGINT);
    ::sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

const char* StopSignalName() {
    return gStopSignal.load() == SIGTERM ? "SIGTERM" : "SIGINT";
}

// The one place an ending becomes the exit status, its line (if any) on standard error. A stopped
// run ends with 128 + the signal's number, as a shell reports one.
int ExitStatus(const Ending& ending) {
    switch (ending.kind) {
        case Ending::Kind::kClean:
            return 0;
        case Ending::Kind::kFound:
            return 1;
        case Ending::Kind::kFailed:
            Warn(ending.message);
            return kExitError;
        case Ending::Kind::kStopped:
            Warn(std::string("stopped by ") + StopSignalName() + ending.message);
            return 128 + gStopSignal.load();
    }
    return kExitError;
}

// A failure, or, once a stop was requested, the stop that most likely caused it.
Ending FailedUnlessStopped(const std::string& failure) {
    return gStop.Requested() ? Ending::Stopped("; " + failure) : Ending::Failed(failure);
}

// What a written list lacks, each by name on standard error (a subfolder's files were never
// seen); whether it lacks anything.
bool WarnWhatTheListLacks(const FolderFiles& files, int unheld, ListFormat format) {
    // What the list lacks, each by name: a subfolder's files were never seen.
    int unreadableFolders = 0;
    for (const FolderFiles::Missing& missing : files.missing) {
        if (missing.folder) {
            ++unreadableFolders;
            Warn("subfolder '" + missing.path + "' could not be read (" + missing.reason +
                 "); its files are not in the list");
        } else if (missing.reason.empty()) {
            Warn("'" + missing.path + "' has no digest of its own and is not in the list");
        } else {
            Warn("'" + missing.path + "' could not be read (" + missing.reason +
                 ") and is not in the list");
        }
    }
    if (files.left > 0)
        Warn(std::to_string(files.left) +
             " file(s) could not be read or have no digest of their own, and are not in the list");
    if (unreadableFolders > 0)
        Warn(std::to_string(unreadableFolders) +
             " subfolder(s) could not be read, and their files are not in the list");
    if (unheld > 0)
        Warn(std::to_string(unheld) + " file(s) have names the " +
             std::string(ListFormatName(format)) +
             " format cannot hold (a line break), and are not in the list");
    return files.left > 0 || unreadableFolders > 0 || unheld > 0;
}

// The folder's files as a list in `format`, numbered in listing order; `unheld` counts the names
// the format cannot give back, which are left out.
DigestList ListOf(FolderFiles& files, const RunSettings& settings, ListFormat format, int& unheld) {
    DigestList list;
    list.format = format;
    list.algorithm = settings.algorithm;
    list.folder = settings.original;
    list.entries.reserve(files.files.size());
    std::int64_t number = 0;
    for (ListEntry& file : files.files) {
        ++number;
        if (!ListFormatHolds(format, file.name)) {
            ++unheld;
            continue;
        }
        file.number = number;
        list.entries.push_back(std::move(file));
    }
    return list;
}

// --write-list: the folder's digest list in the chosen format, to -o or standard output.
Ending WriteList(ScanState& state, RunSettings& settings, const Options& options,
                 ProgressMeter* meter, std::unique_ptr<ListUpdate> update) {
    const std::string formatName = LowerAscii(options.writeList);
    const ListFormat format = ListFormatFromName(formatName).value_or(ListFormat::kCoreutils);
    if (!ListFormatSupports(format, settings.algorithm))
        return Ending::Failed("the hashdeep format carries MD5, SHA1 or SHA256 digests, not " +
                              std::string(AlgorithmItemText(settings.algorithm)));
    const std::string joined = JoinedFolderText(settings.original);
    if (update) {
        // Files that look as the kept list says are not listed for digesting at all.
        if (!settings.originalFilter) settings.originalFilter = std::make_shared<PathFilter>();
        settings.originalFilter->SetKnown([&update, &joined](std::string_view relative) {
            return update->Unchanged(joined, relative);
        });
    }
    FolderFiles files = DigestFolderFiles(state, settings, meter);
    if (meter) meter->Finish();
    if (gStop.Requested()) return Ending::Stopped("; no list written");
    if (update) update->Merge(files, settings.original, settings.includeSubfolders ? 1 : 0);
    // A kept list is replaced where it is, unless -o names another file.
    const std::string& target = update && options.output.empty() ? options.update : options.output;
    int unheld = 0;  // names the format cannot give back
    const std::string bytes = ListText(ListOf(files, settings, format, unheld));
    std::string failure;
    if (target.empty()) {
        if (const Done written = WriteToStdout(bytes); !written)
            failure = "cannot write to standard output: " + written.Why().Text();
    } else if (const Done written = WriteFileAtomically(target, bytes, &gStop); !written) {
        failure = "cannot write '" + target + "': " + written.Why().Text();
    }
    if (!failure.empty()) return FailedUnlessStopped(failure);
    const bool lacking = WarnWhatTheListLacks(files, unheld, format);
    if (gStop.Requested()) return Ending::Stopped(" after the list was written");
    if (update) {
        if (const Done written = WriteToStdout(update->ReportText(target)); !written)
            return Ending::Failed("cannot write to standard output: " + written.Why().Text());
    }
    return Ending::Found(lacking || (update && update->ContentChanged()));
}

// Every option, with its help text, into `options`.
void AddOptions(CLI::App& app, Options& options) {
    app.add_option("ORIGINAL", options.original,
                   "The original folder, or a digest list of it (with --write-list: the folder to "
                   "list)")
        ->required();
    app.add_option("COMPARISON", options.comparison,
                   "The comparison folder, or a digest list of it");
    std::vector<std::string> algorithms;
    for (DigestAlgorithm a : kAllAlgorithms) algorithms.emplace_back(AlgorithmItemText(a));
    app.add_option("-a,--algorithm", options.algorithm, "Digest algorithm")
        ->check(CLI::IsMember(algorithms, CLI::ignore_case))
        ->capture_default_str();
    app.add_flag("--no-subfolders", options.noSubfolders,
                 "Compare only the folders' own files, not those of their subfolders");
    app.add_option("--format", options.format,
                   "Output format: an aligned table, the window's CSV, JSON, or the rows' "
                   "real paths, one a line (relative to their folder)")
        ->check(CLI::IsMember({"table", "csv", "json", "paths"}, CLI::ignore_case))
        ->capture_default_str();
    app.add_option("--show", options.show,
                   "Which rows: all original rows; the missing ones (no copy of their content in "
                   "COMPARISON); the matched ones; or the unmatched comparison files (that no "
                   "original row took)")
        ->check(CLI::IsMember({"all", "missing", "matched", "unmatched"}, CLI::ignore_case))
        ->capture_default_str();
    app.add_option("--exclude", options.excluded,
                   "Leave out the files and folders matching GLOB (repeatable): matched against "
                   "each name on the way, or, for a GLOB with a \"/\" inside, against the whole "
                   "path relative to the folder; a trailing \"/\" matches folders only, which are "
                   "then never read")
        ->type_name("GLOB")
        ->allow_extra_args(false);
    app.add_option("--include", options.included,
                   "Take only the files matching GLOB (repeatable, matched as --exclude; "
                   "--exclude wins)")
        ->type_name("GLOB")
        ->allow_extra_args(false);
    app.add_flag("-0,--null", options.null,
                 "With --format paths: end each path with a NUL byte, not a line break (for "
                 "xargs -0; the only way to give names that hold line breaks)");
    app.add_flag("--absolute", options.absolute,
                 "With --format paths: absolute paths, not relative to the folder");
    app.add_option("-o,--output", options.output,
                   "Write the output to FILE (atomically) instead of standard output")
        ->type_name("FILE");
    CLI::Option* rebuild = app.add_flag(
        "--rebuild", options.rebuild,
        "Move each original file's first matching comparison file into a copy of the original "
        "folder's tree inside COMPARISON");
    app.add_flag("--dry-run", options.dryRun, "With --rebuild: print the moves, change nothing")
        ->needs(rebuild);
    app.add_flag("-q,--quiet", options.quiet, "No progress display");
    app.add_option("--write-list", options.writeList,
                   "Digest ORIGINAL and write its digest list in FORMAT instead of comparing")
        ->check(CLI::IsMember({"coreutils", "tag", "hashdeep", "json"}, CLI::ignore_case))
        ->type_name("FORMAT");
    app.add_option("--update", options.update,
                   "With --write-list: bring the kept digest LIST up to date, digesting only the "
                   "files that are new or no longer look as LIST says (size, modification and "
                   "change time, inode: the JSON list keeps them); LIST is replaced (or -o "
                   "written) and the added, removed, changed and touched files are reported")
        ->type_name("LIST");
    app.set_version_flag("--version", "morvell-cli " MORVELL_VERSION);
    app.footer(
        "Exit status: 0 the content of every original file is in COMPARISON, 1 some is not (with "
        "--update: the folder's content changed), 2 an error, 130 or 143 stopped by SIGINT or "
        "SIGTERM.");
}

// What one run of the program is to do, parsed once: the options as given, the run's settings
// made from them, and the kept list of an update.
struct Command {
    Options options;
    RunSettings settings;
    std::string format;  // lower case
    RowsShown shown = RowsShown::kAll;
    // With --absolute: the shown side's folder made absolute, which the paths are joined to.
    std::string absoluteFolder;
    bool algorithmAsked = false;
    std::unique_ptr<ListUpdate> update;
};

// Why the program cannot go on, for the one-line message (exit status 2); none when it can.
using Refusal = std::optional<std::string>;

// The run's settings from the options, and the checks that need nothing but the options.
Refusal TakeOptions(const CLI::App& app, Command& command) {
    Options& options = command.options;
    RunSettings& settings = command.settings;
    settings.original = options.original;
    settings.comparison = options.comparison;
    // The checks accept any letter case; the item texts are upper case.
    settings.algorithm = AlgorithmFromItemText(UpperAscii(options.algorithm)).value_or(kMd5);
    settings.includeSubfolders = !options.noSubfolders;
    std::string problem;
    std::optional<std::uint64_t> tierLimit = TierLimit(&problem);
    if (!tierLimit) return problem;
    settings.tierLimit = *tierLimit;

    command.format = LowerAscii(options.format);
    command.shown = RowsShownFromName(LowerAscii(options.show)).value_or(RowsShown::kAll);
    if ((options.null || options.absolute) && command.format != "paths")
        return "-0 and --absolute apply to --format paths only";
    command.algorithmAsked = app.count("--algorithm") > 0;
    if (!options.writeList.empty()) {
        if (!options.comparison.empty())
            return "--write-list takes one folder, not a COMPARISON (see --help)";
        if (options.rebuild || app.count("--format") > 0)
            return "--write-list writes a list; --rebuild and --format do not apply";
    } else if (options.comparison.empty()) {
        return "COMPARISON is required (see --help)";
    }
    if (!options.update.empty() && options.writeList.empty())
        return "--update brings a list up to date: it needs --write-list FORMAT";
    if (options.update == "-" && options.output.empty())
        return "--update - reads the list from standard input, which cannot be replaced: give -o "
               "FILE";
    if (settings.original == "-" && settings.comparison == "-")
        return "standard input can give one of the two lists, not both";
    if (!options.excluded.empty() || !options.included.empty()) {
        for (std::shared_ptr<PathFilter>* filter :
             {&settings.originalFilter, &settings.comparisonFilter}) {
            *filter = std::make_shared<PathFilter>();
            for (const std::string& glob : options.excluded) (*filter)->Exclude(glob);
            for (const std::string& glob : options.included) (*filter)->Include(glob);
        }
    }
    return std::nullopt;
}

// --update: the kept list, whose algorithm the folder is digested with.
Refusal ReadKeptList(Command& command) {
    const std::string& path = command.options.update;
    if (path.empty()) return std::nullopt;
    const Outcome<std::optional<BlockBytes>> kept = ListFileBytes(path);
    if (!kept) return "list '" + path + "': " + kept.Why().Text();
    if (!*kept) return "list '" + path + "': not a list file";
    Outcome<std::unique_ptr<ListUpdate>> read = ListUpdate::Read(
        **kept, command.algorithmAsked ? std::optional(command.settings.algorithm) : std::nullopt);
    if (!read) return "list '" + path + "': " + read.Why().Text();
    command.settings.algorithm = (*read)->Algorithm();
    command.update = std::move(*read);
    return std::nullopt;
}

// One side's list read with `asked` settling its algorithm: its files, or why it is no list of
// files; `readFailure` set when its bytes could not be read.
Outcome<ListInput> ReadListOnce(SideListFile& list, const std::string& argument,
                                std::optional<DigestAlgorithm> asked,
                                std::optional<Failure>& readFailure) {
    if (!list.file) return ReadListInput(list.bytes, asked, argument);
    FileBlocks blocks(list.file->Fd());
    const auto size = static_cast<std::size_t>(std::max<off_t>(list.file->st.st_size, 0));
    Outcome<ListInput> input = ReadListInput(blocks, size, asked, argument);
    // Read whole, a list that cannot be read fails as such whatever its lines before hold.
    if (!input) blocks.Drain();
    readFailure = blocks.Failed();
    return input;
}

// A list given as one side, read with `asked` settling its algorithm, or with the other list's
// (`listed`) when none was asked for.
Outcome<ListInput> ReadSideList(SideListFile& list, const std::string& argument,
                                std::optional<DigestAlgorithm> asked,
                                std::optional<DigestAlgorithm> listed,
                                std::optional<Failure>& readFailure) {
    Outcome<ListInput> input = ReadListOnce(list, argument, asked ? asked : listed, readFailure);
    if (readFailure) return input;
    // Read as the other list's algorithm it failed: read as its own, it may be a list of another
    // algorithm, which is what the user should hear.
    if (!input && !asked && listed) {
        if (Outcome<ListInput> own = ReadListOnce(list, argument, std::nullopt, readFailure);
            readFailure || (own && own->algorithm != *listed))
            return own;
    }
    if (!input && !asked && input.Why().Kind() == FailureKind::kChoiceLeftOpen)
        return Failure(0, input.Why().Text() + " (name it with -a)");
    return input;
}

// One side's argument read: a digest list in the columns the jobs take, nothing for a folder
// (checked), or why it can be neither. Changes nothing of `command`, so that the two sides can be
// read at once. Through `entry` when the argument's entry was opened already.
struct SideRead {
    Refusal refused;
    std::optional<ListInput> list;
};
SideRead ReadSide(const Command& command, bool original, std::optional<DigestAlgorithm> listed,
                  const Outcome<UniqueFd>* entry = nullptr) {
    const RunSettings& settings = command.settings;
    const std::string& argument = original ? settings.original : settings.comparison;
    const std::string which = original ? "original" : "comparison";
    if (argument.empty()) return {};
    Outcome<std::optional<SideListFile>> file = command.options.writeList.empty()
                                                    ? SideListFileOf(argument, entry)
                                                    : std::optional<SideListFile>();
    if (!file) return {which + " list '" + argument + "': " + file.Why().Text(), {}};
    if (!*file) {
        if (const Done readable = CheckFolder(argument); !readable)
            return {which + " folder '" + argument + "': " + readable.Why().Text(), {}};
        return {};
    }
    const std::optional<DigestAlgorithm> asked =
        command.algorithmAsked ? std::optional(settings.algorithm) : std::nullopt;
    std::optional<Failure> readFailure;
    Outcome<ListInput> input = ReadSideList(**file, argument, asked, listed, readFailure);
    if (readFailure) return {which + " list '" + argument + "': " + readFailure->Text(), {}};
    if (!input)
        return {
            which + " '" + argument + "' (a file, read as a digest list): " + input.Why().Text(),
            {}};
    return {std::nullopt, std::move(*input)};
}

// One side's list taken for the run, which must be of the other list's algorithm (`listed`,
// then this one's).
Refusal TakeSide(Command& command, bool original, ListInput& input,
                 std::optional<DigestAlgorithm>& listed) {
    RunSettings& settings = command.settings;
    const std::string& argument = original ? settings.original : settings.comparison;
    const std::string which = original ? "original" : "comparison";
    if (listed && *listed != input.algorithm)
        return "the two lists are of different algorithms (" +
               std::string(AlgorithmItemText(*listed)) + ", " +
               std::string(AlgorithmItemText(input.algorithm)) + ")";
    listed = input.algorithm;
    if (!input.note.empty()) Warn(which + " list '" + argument + "': " + input.note);
    if (original) {
        settings.originalListName = std::move(input.rootName);
        settings.originalList = std::move(input.folder);
    } else {
        settings.comparisonList = std::move(input.folder);
    }
    return std::nullopt;
}

// Whether reading a side's entry cannot wait on another process: a regular file or a folder.
bool ReadsWithoutWaiting(const Outcome<UniqueFd>& entry) {
    struct stat st {};
    return entry && ::fstat(entry->Get(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// The comparison side read on a thread of its own, with its own algorithm, where its entry is a
// file or a folder: a pipe or standard input may wait for its writer, and a refused original must
// not wait for it (it was never read then, as before). Nothing where it is not read ahead.
std::future<SideRead> ReadComparisonAhead(const Command& command, const Outcome<UniqueFd>* entry) {
    if (!entry || !ReadsWithoutWaiting(*entry)) return {};
    try {
        return std::async(std::launch::async, [&command, entry] {
            return ReadSide(command, false, std::nullopt, entry);
        });
    } catch (const std::system_error&) {
        return {};  // no thread to be had: one after the other
    }
}

// Either argument of a comparison may be a digest list in place of its folder. The two are read
// at once, the comparison side on a thread of its own: with the algorithm asked for, or else as
// its own algorithm, which must turn out to be the original list's, or it is read again with that
// one, as reading it after the original list does.
Refusal ReadSides(Command& command) {
    RunSettings& settings = command.settings;
    // The comparison's entry is looked at once: what decides whether it is read ahead is what its
    // readings (ahead, and again with the original list's algorithm) read, whatever is put in its
    // place meanwhile.
    std::optional<Outcome<UniqueFd>> comparisonEntry;
    if (!settings.comparison.empty() && settings.comparison != "-")
        comparisonEntry.emplace(OpenPath(settings.comparison, O_PATH | O_CLOEXEC));
    const Outcome<UniqueFd>* entry = comparisonEntry ? &*comparisonEntry : nullptr;
    std::future<SideRead> ahead = ReadComparisonAhead(command, entry);
    std::optional<DigestAlgorithm> listed;
    SideRead original = ReadSide(command, true, std::nullopt);
    if (!original.refused && original.list)
        original.refused = TakeSide(command, true, *original.list, listed);
    if (original.refused) {
        if (ahead.valid()) ahead.wait();
        return original.refused;
    }
    const bool readAhead = ahead.valid();
    SideRead comparison;
    if (readAhead) comparison = ahead.get();
    // What reading it with the original list's algorithm gives: the same where it is of that
    // algorithm by its own entries.
    const bool asRead =
        command.algorithmAsked || !listed ||
        (!comparison.refused && (!comparison.list || (comparison.list->algorithm == *listed &&
                                                      comparison.list->folder.size() > 0)));
    if (!readAhead || !asRead) {
        comparison = {};  // its memory back before the list is read again
        comparison = ReadSide(command, false, listed, entry);
    }
    if (comparison.refused) return comparison.refused;
    if (comparison.list) {
        if (Refusal refused = TakeSide(command, false, *comparison.list, listed)) return refused;
    }
    // A folder compared with a list is digested with the list's algorithm.
    if (listed) settings.algorithm = *listed;
    // Each list's files put in order while the other's are and while the first job runs; not
    // while the lists are read, when both lists' columns already take the most memory.
    if (settings.originalList)
        settings.originalOrdering = OrderAhead(*settings.originalList, settings.includeSubfolders);
    if (settings.comparisonList)
        settings.comparisonOrdering =
            OrderAhead(*settings.comparisonList, settings.includeSubfolders);
    return std::nullopt;
}

// --absolute: the shown side's folder, made absolute from the current folder as given (not
// resolved: a link in it stays as the user named it). Refused where no absolute path can be
// given rather than printing relative ones.
Refusal TakeAbsoluteFolder(Command& command) {
    const RunSettings& settings = command.settings;
    const bool comparisonShown = command.shown == RowsShown::kUnmatched;
    const std::string& folder = comparisonShown ? settings.comparison : settings.original;
    if (comparisonShown ? settings.comparisonList.has_value() : settings.originalList.has_value())
        return "--absolute needs the folder itself; '" + folder +
               "' is a digest list, whose names are relative to the folder it was made of";
    if (folder.starts_with('/')) {
        command.absoluteFolder = folder;
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) return "--absolute: the current folder cannot be named (" + error.message() + ")";
    command.absoluteFolder = JoinedFolderText(here.native()) + folder;
    return std::nullopt;
}

// The checks that need to know which side is a list, and the output file's.
Refusal CheckSides(Command& command) {
    const Options& options = command.options;
    const RunSettings& settings = command.settings;
    if (options.absolute) {
        if (Refusal refused = TakeAbsoluteFolder(command)) return refused;
    }
    if (options.rebuild && settings.comparisonList)
        return "--rebuild moves files of a comparison folder; '" + settings.comparison +
               "' is a list";
    // The same folder under another spelling would match every file with itself.
    if (!settings.originalList && !settings.comparisonList && !settings.comparison.empty() &&
        SameFolder(settings.original, settings.comparison))
        return "'" + settings.original + "' and '" + settings.comparison + "' are the same folder";
    if (!options.output.empty()) {
        if (const Done writable = CheckOutputFile(options.output); !writable)
            return "cannot write '" + options.output + "': " + writable.Why().Text();
    }
    return std::nullopt;
}

// Warnings for what every output shows without saying it, after the output.
void WarnAfterComparison(const Report& report) {
    if (report.run.original.Unreadable() > 0)
        Warn(std::to_string(report.run.original.Unreadable()) +
             " file(s) of the original folder could not be read");
    if (report.run.original.unreadableFolders > 0)
        Warn(std::to_string(report.run.original.unreadableFolders) +
             " subfolder(s) of the original folder could not be read");
    // Such a match looks like a copy in every output; only this says it is none.
    if (report.sameFileMatches > 0) Warn(SameFileText(report));
}

// How a comparison that was written ends: stopped, something missing, or a rebuild
// that left a pair where it was (or, in a dry run, would).
Ending ComparisonEnding(const Report& report, const std::optional<RebuildReport>& rebuilt) {
    if (gStop.Requested()) {
        if (!rebuilt) return Ending::Stopped(" after the comparison was complete");
        int untried = 0;
        for (const MoveReport& entry : rebuilt->entries)
            if (entry.status == MoveStatus::kStopped) ++untried;
        return Ending::Stopped("; " + std::to_string(untried) + " pair(s) left in place untried");
    }
    return Ending::Found(ContentMissing(report) || (rebuilt && rebuilt->notMoved > 0));
}

// The comparison, as the window's buttons run it, then the rebuild when asked for, then the
// output.
Ending Compare(Command& command, ScanState& state, ProgressMeter* meter) {
    const Options& options = command.options;
    RunResult run = RunLikeWindow(state, command.settings, meter);
    if (meter) meter->Finish();
    if (gStop.Requested()) {
        // The rows and counts would look like those of a whole comparison: none is written.
        return Ending::Stopped(" before the comparison was complete; no output written" +
                               std::string(options.rebuild ? ", nothing moved" : ""));
    }
    const Report report = MakeReport(command.settings, std::move(run), state, command.shown);

    // A line-ended list cannot give back a name with a line break: refused before anything moves.
    if (command.format == "paths" && !options.null) {
        if (const std::optional<std::string_view> name = NameWithLineBreak(report))
            return Ending::Failed(
                "'" + std::string(*name) +
                "' holds a line break, which one path a line cannot give back; use -0");
    }

    std::optional<RebuildReport> rebuilt;
    if (options.rebuild) rebuilt = Rebuild(state, command.settings, options.dryRun);
    const RebuildReport* rebuildReport = rebuilt ? &*rebuilt : nullptr;
    // Stopped during the rebuild, the comparison is whole: the output is written, its rebuild
    // report telling the pairs moved so far and those the stop left in place.
    if (std::optional<std::string> failure =
            WriteOutput(report, rebuildReport, command.format, options, command.absoluteFolder)) {
        // Files were moved: whatever became of the chosen output, the user learns which.
        if (rebuilt && !rebuilt->dryRun) ToStderr(RebuildText(*rebuilt));
        return FailedUnlessStopped(*failure);
    }
    WarnAfterComparison(report);
    return ComparisonEnding(report, rebuilt);
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // Past a file-size limit a write then fails with EFBIG and is reported, instead of the signal
    // ending the program with a partial output.
    std::signal(SIGXFSZ, SIG_IGN);

    Command command;
    CLI::App app{
        "Tells which files of ORIGINAL are present, with identical content (by digest), in "
        "COMPARISON, as the Morvell window does.",
        "morvell-cli"};
    AddOptions(app, command.options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        return ExitStatus(Ending::Failed(std::string(error.what()) + " (see --help)"));
    }
    Refusal refused = TakeOptions(app, command);
    if (!refused) refused = ReadKeptList(command);
    if (!refused) refused = ReadSides(command);
    if (!refused) refused = CheckSides(command);
    if (refused) return ExitStatus(Ending::Failed(*refused));

    SetHelperDirectory(FindHelperDirectory(ExecutablePath()));
    ScanState state;
    std::unique_ptr<ProgressMeter> meter;
    if (!command.options.quiet && ::isatty(STDERR_FILENO))
        meter = std::make_unique<ProgressMeter>(stderr);
    InstallStopHandlers();
    state.Stop = &gStop;
    if (!command.options.writeList.empty())
        return ExitStatus(WriteList(state, command.settings, command.options, meter.get(),
                                    std::move(command.update)));
    return ExitStatus(Compare(command, state, meter.get()));
}
