// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of `--update` one at a time, in this process, warm: what each costs at least, to set
// beside the whole command's time (update_bench.py).
//
//   bench_update_floors [set=/var/tmp/morvell-update/set] [list=/var/tmp/morvell-update/kept.json]
//                       [runs=9]
//
// Each figure is the median of `runs` runs, in milliseconds of wall time (one thread, so also its
// CPU time on an idle core).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "results/AtomicFile.h"
#include "scan/FolderListing.h"
#include "scan/lists/DigestList.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes its own copy to sort and returns the middle, the upper one for an even count; it needs at
// least one value, which main's floor of one run ensures.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds of `work`, median of `runs`.
double Timed(int runs, const std::function<void()>& work) {
    // Every run is counted, the first one too; the median keeps a slow first run from deciding the
    // figure.
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return Median(ms);
}

// The plainest walk: each folder read once, its files' names kept, and with `stat` each file
// looked at through its folder's descriptor.
void Walk(int parent, const char* name, std::string& prefix, std::vector<std::string>& files,
          bool stat) {
    // Opened relative to the parent's descriptor; at the top AT_FDCWD lets the name be a relative
    // or an absolute path.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is left out without a word, along with everything under it.
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    // On success the DIR owns the descriptor and closedir closes it; on failure it must be closed
    // here.
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips every name that starts with a dot: ".", "..", and hidden files and folders alike.
        if (entry->d_name[0] == '.') continue;
        // Goes by d_type only: links and entries whose type is DT_UNKNOWN are neither, so they are
        // skipped.
        if (entry->d_type == DT_DIR) {
            folders.emplace_back(entry->d_name);
        } else if (entry->d_type == DT_REG) {
            if (stat) {
                struct stat st {};
                // With stat, a file whose fstatat fails is left out of the list.
                if (::fstatat(fd, entry->d_name, &st, 0) != 0) continue;
            }
            // Names are relative to the walk's root, e.g. "a/b/file" once the prefix has become
            // "a/b/".
            files.push_back(prefix + entry->d_name);
        }
    }
    // One prefix string serves the whole walk: "a/" grows to "a/b/" for the call and is cut back
    // to "a/" after it, so it is empty again when the top call returns and can be reused by the
    // next run.
    const std::size_t length = prefix.size();
    for (const std::string& folder : folders) {
        prefix += folder;
        prefix += '/';
        Walk(fd, folder.c_str(), prefix, files, stat);
        prefix.resize(length);
    }
    ::closedir(dir);
}

// The file is sized by fstat and read until that many bytes arrive; an error or end of file stops
// early and the string is trimmed to what came. A file that cannot be opened gives an empty
// string, and one that fails fstat reads as empty.
std::string FileBytes(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat st {};
    ::fstat(fd, &st);
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    ::close(fd);
    return bytes;
}

// Takes every event and keeps nothing: what the library's parsing costs by itself.
struct NoSax : nlohmann::json::json_sax_t {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false stops the parse at the first error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
        return false;
    }
};

// Counts the entries handed on and ignores what Start is told.
class CountingSink final : public morvell::ListEntrySink {
  public:
    void Start(morvell::ListFormat, std::size_t) override {}
    void Take(const morvell::ListEntryView&) override { ++count; }
    std::size_t count = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string set = argc > 1 ? argv[1] : "/var/tmp/morvell-update/set";
    const std::string listPath = argc > 2 ? argv[2] : "/var/tmp/morvell-update/kept.json";
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;

    std::vector<std::string> files;
    std::string prefix;
    const double walk = Timed(runs, [&] {
        files.clear();
        // The list is cleared each run, so it ends with one walk's names.
        Walk(AT_FDCWD, set.c_str(), prefix, files, false);
    });
    const double walkStat = Timed(runs, [&] {
        files.clear();
        Walk(AT_FDCWD, set.c_str(), prefix, files, true);
    });
    // The count comes from the stat walk, which drops files whose fstatat failed.
    const std::size_t count = files.size();
    const double listing = Timed(runs, [&] { morvell::ListFolderFiles(set, files, 1); });
    const std::string joined = morvell::JoinedFolderText(set);
    const double listingStat = Timed(runs, [&] {
        morvell::ListFolderFiles(set, files, 1);
        struct stat st {};
        // Each path is looked up from the start, unlike the fstatat through the folder's
        // descriptor above; results are ignored.
        for (const std::string& file : files) ::stat(file.c_str(), &st);
    });

    std::string bytes;
    // Later timings all use the bytes of the last read.
    const double read = Timed(runs, [&] { bytes = FileBytes(listPath); });
    const double parse = Timed(runs, [&] {
        NoSax sax;
        nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &sax);
    });
    std::size_t entries = 0;
    const double reader = Timed(runs, [&] {
        CountingSink sink;
        (void)morvell::ReadDigestList(bytes, sink, std::nullopt);
        entries = sink.count;
    });
    // Read once more outside the timing to have a list for ListText; a list that fails to read
    // stops the program with its reason.
    const auto list = morvell::ReadDigestList(bytes);
    if (!list) {
        std::fprintf(stderr, "%s: %s\n", listPath.c_str(), list.Why().Text().c_str());
        return 1;
    }
    std::string text;
    const double write = Timed(runs, [&] { text = morvell::ListText(*list); });
    const std::string out = listPath + ".floors";
    // Writes a copy of the list's bytes beside it under a ".floors" name, removed once the timing
    // is done.
    const double store = Timed(runs, [&] { (void)morvell::WriteFileAtomically(out, bytes); });
    ::unlink(out.c_str());

    std::printf("%zu files in %s; list %s: %zu bytes, %zu entries; median of %d, ms\n", count,
                set.c_str(), listPath.c_str(), bytes.size(), entries, runs);
    std::printf("  walk, names only (readdir)                 %7.1f\n", walk);
    std::printf("  walk and fstatat of each file by folder    %7.1f\n", walkStat);
    std::printf("  ListFolderFiles                            %7.1f\n", listing);
    std::printf("  ListFolderFiles and stat of each path      %7.1f\n", listingStat);
    std::printf("  read the list's bytes                      %7.1f\n", read);
    std::printf("  parse them, events thrown away (SAX)       %7.1f\n", parse);
    std::printf("  ReadDigestList, entries handed on          %7.1f\n", reader);
    std::printf("  ListText of the list read                  %7.1f\n", write);
    std::printf("  WriteFileAtomically of the bytes           %7.1f\n", store);
    return 0;
}
