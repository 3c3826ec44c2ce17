// morvell-cli: the comparison of the window, for scripts and terminals without a display.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "cli/Output.h"
#include "cli/Progress.h"
#include "cli/Run.h"
#include "digest/ConsoleRunner.h"
#include "digest/Digest.h"
#include "results/AtomicFile.h"
#include "results/CsvExport.h"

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
};

// A one-line message on stderr, as scripts read it.
int Fail(std::string message) {
    for (char& c : message)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "morvell-cli: %s\n", message.c_str());
    return kExitError;
}

std::string ExecutablePath() {
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Why `folder` cannot be compared, or nothing when it can: it must be a folder that can be read.
std::optional<std::string> FolderProblem(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return ErrorText(errno);
    errno = 0;
    ::readdir(dir);
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return ErrorText(error);
    return std::nullopt;
}

// The window refuses the same folder text; the same folder under another spelling would match
// every file with itself, and a rebuild would move the original files.
bool SameFolder(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Why nothing could be written to `path`, found before the comparison runs (which may take hours);
// the write itself reports anything this cannot foresee.
std::optional<std::string> OutputProblem(const std::string& path) {
    std::string why = OutputFileProblem(path);
    if (why.empty()) return std::nullopt;
    return why;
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

bool WriteToStdout(const std::string& bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        return false;
    return std::fflush(stdout) == 0;
}

// Writes the chosen format to standard output or to `-o`; the reason when that failed.
std::optional<std::string> WriteOutput(const Report& report, const RebuildReport* rebuilt,
                                       const std::string& format, const Options& options) {
    std::string bytes;
    std::string rebuildText;  // the rebuild report, when it does not go inside the output
    try {
        if (format == "json") {
            bytes = JsonText(report, rebuilt);
        } else if (format == "csv") {
            const std::optional<std::tm> now = CurrentLocalTime();
            bytes = CsvText(
                report, now ? DateTimeText(DateTimeForm::kLong, *now, LocaleUsesTwelveHourClock())
                            : std::string());
            if (rebuilt) rebuildText = RebuildText(*rebuilt);
        } else {
            bytes = TableText(report);
            if (rebuilt) bytes += "\n" + RebuildText(*rebuilt);
        }
    } catch (const std::exception& error) {
        return std::string("cannot make the ") + format + " output: " + error.what();
    }

    if (options.output.empty()) {
        if (!WriteToStdout(bytes)) return "cannot write to standard output: " + ErrorText(errno);
        // The CSV fills standard output byte for byte; the rebuild report cannot follow it there.
        if (!rebuildText.empty()) std::fputs(rebuildText.c_str(), stderr);
        return std::nullopt;
    }
    if (std::string error = WriteFileAtomically(options.output, bytes); !error.empty())
        return "cannot write '" + options.output + "': " + error;
    if (!rebuildText.empty() && !WriteToStdout(rebuildText))
        return "cannot write to standard output: " + ErrorText(errno);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // Past a file-size limit a write then fails with EFBIG and is reported, instead of the signal
    // ending the program with a partial output.
    std::signal(SIGXFSZ, SIG_IGN);

    Options options;
    CLI::App app{
        "Tells which files of ORIGINAL are present, with identical content (by digest), in "
        "COMPARISON, as the Morvell window does.",
        "morvell-cli"};
    app.add_option("ORIGINAL", options.original, "The original folder")->required();
    app.add_option("COMPARISON", options.comparison, "The comparison folder")->required();
    std::vector<std::string> algorithms;
    for (int a = 1; a <= kAlgorithmCount; ++a) algorithms.emplace_back(AlgorithmItemText(a));
    app.add_option("-a,--algorithm", options.algorithm, "Digest algorithm")
        ->check(CLI::IsMember(algorithms, CLI::ignore_case))
        ->capture_default_str();
    app.add_flag("--no-subfolders", options.noSubfolders,
                 "Compare only the folders' own files, not those of their subfolders");
    app.add_option("--format", options.format, "Output format")
        ->check(CLI::IsMember({"table", "csv", "json"}, CLI::ignore_case))
        ->capture_default_str();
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
    app.set_version_flag("--version", "morvell-cli " MORVELL_VERSION);
    app.footer("Exit status: 0 every original file found a match, 1 some did not, 2 an error.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        return Fail(std::string(error.what()) + " (see --help)");
    }

    RunSettings settings;
    settings.original = options.original;
    settings.comparison = options.comparison;
    // The checks above accept any letter case; the item texts are upper case.
    std::string algorithm = options.algorithm;
    for (char& c : algorithm) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    settings.algorithm = AlgorithmFromItemText(algorithm);
    settings.includeSubfolders = !options.noSubfolders;
    std::string problem;
    std::optional<std::uint64_t> tierLimit = TierLimit(&problem);
    if (!tierLimit) return Fail(problem);
    settings.tierLimit = *tierLimit;

    if (auto why = FolderProblem(settings.original))
        return Fail("original folder '" + settings.original + "': " + *why);
    if (auto why = FolderProblem(settings.comparison))
        return Fail("comparison folder '" + settings.comparison + "': " + *why);
    if (SameFolder(settings.original, settings.comparison))
        return Fail("'" + settings.original + "' and '" + settings.comparison +
                    "' are the same folder (相同文件夹无需比对)");
    if (!options.output.empty()) {
        if (auto why = OutputProblem(options.output))
            return Fail("cannot write '" + options.output + "': " + *why);
    }

    SetHelperDirectory(FindHelperDirectory(ExecutablePath()));

    ScanState state;
    std::unique_ptr<ProgressMeter> meter;
    if (!options.quiet && ::isatty(STDERR_FILENO)) meter = std::make_unique<ProgressMeter>(stderr);
    RunResult run = RunLikeWindow(state, settings, meter.get());
    if (meter) meter->Finish();
    const Report report = MakeReport(settings, std::move(run), state);

    std::optional<RebuildReport> rebuilt;
    if (options.rebuild) rebuilt = Rebuild(state, settings, options.dryRun);

    std::string format = options.format;
    for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const RebuildReport* rebuildReport = rebuilt ? &*rebuilt : nullptr;
    if (std::optional<std::string> failure = WriteOutput(report, rebuildReport, format, options)) {
        // Files were moved: whatever became of the chosen output, the user learns which.
        if (rebuilt && !rebuilt->dryRun) std::fputs(RebuildText(*rebuilt).c_str(), stderr);
        return Fail(*failure);
    }

    if (report.run.original.Unreadable() > 0)
        std::fprintf(stderr, "morvell-cli: %d file(s) of the original folder could not be read\n",
                     report.run.original.Unreadable());
    if (report.run.original.unreadableFolders > 0)
        std::fprintf(stderr,
                     "morvell-cli: %d subfolder(s) of the original folder could not be read\n",
                     report.run.original.unreadableFolders);
    const int status = ExitStatusFor(report);
    // A pair left where it was (or, in a dry run, that would be) is a rebuild not done.
    return status == 0 && rebuilt && rebuilt->notMoved > 0 ? 1 : status;
}
