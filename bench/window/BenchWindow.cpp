// SPDX-License-Identifier: GPL-3.0-or-later
// The window's scale, offscreen, in two parts, each in a process of its own:
//
// 1. --rows N (default 1,000,000): a job that writes N rows through the window's real Controls the
//    way the original-folder job does (row, name, digest, paced progress text and scroll), without
//    files. Prints the fill time, the longest stall of the event loop, and the memory the table
//    takes per row beyond the bytes of the names (goals: no stall over 100 ms, at most 300 bytes).
//    Then, in the full table: copying 100,000 selected rows (复制 / Ctrl+C) and their digests
//    (复制Hash值) to the clipboard, median of 7 runs (goal: at most 250 ms, well under a second
//    also on a loaded machine), and the tooltip of a cut cell.
// 2. --files N [folder] (default 100,000): the original-folder job over a generated tree of small
//    files, through the real window: the job's time, the longest stall, the number of batches the
//    writes arrived in, and the peak RSS.
//
//   bench_window                       both parts, with their defaults
//   bench_window --rows N
//   bench_window --files N [folder=/tmp/morvell-bench-window]
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "Dialogs.h"
#include "MainWindow.h"
#include "ResultTableView.h"
#include "WindowControls.h"
#include "scan/Jobs.h"
#include "window/FolderClicks.h"

namespace fs = std::filesystem;

namespace {

constexpr double kStallGoalMs = 100;
constexpr double kBytesPerRowGoal = 300;
constexpr int kCopyRows = 100000;
constexpr int kCopyRuns = 7;
constexpr double kCopyGoalMs = 250;

// Files of 0 to 4 KiB spread over 100 folders; made once and kept for later runs.
void MakeTree(const std::string& root, int files) {
    const std::string stamp = root + "/.complete-" + std::to_string(files);
    if (fs::exists(stamp)) return;
    fs::remove_all(root);
    std::mt19937 random(12345);
    std::string bytes(4096, '\0');
    for (int i = 0; i < files; ++i) {
        const std::string folder = root + "/d" + std::to_string(i % 100);
        if (i < 100) fs::create_directories(folder);
        const std::size_t size = random() % 4097;
        for (std::size_t b = 0; b < size; ++b) bytes[b] = static_cast<char>(random());
        std::ofstream(folder + "/f" + std::to_string(i) + ".bin", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(size));
    }
    std::ofstream{stamp};
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Resident bytes now.
double RssBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// The event loop's pulse: a 5 ms timer; the longest gap between two ticks is the worst stall.
class Pulse {
  public:
    Pulse() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void Start() {
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    qint64 Longest() const { return longest_; }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, longest_ = 0;
};

std::string DigestFor(std::uint64_t i) {
    static const char kHex[] = "0123456789ABCDEF";
    std::uint64_t a = i * 0x9E3779B97F4A7C15ull + 1, b = a ^ (a >> 29) ^ 0xD6E8FEB86659FD93ull;
    std::string text(32, '0');
    for (int k = 0; k < 16; ++k) {
        text[k] = kHex[(a >> (4 * k)) & 15];
        text[16 + k] = kHex[(b >> (4 * k)) & 15];
    }
    return text;
}

struct Timings {
    double median = 0, least = 0, most = 0;
};

template <class F>
Timings TimeRuns(int runs, F&& run) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        run();
        ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), ms.back()};
}

// Copying kCopyRows selected rows from the middle of the full table, through the actions the menu
// and Ctrl+C trigger: from the selection to text on the clipboard.
void MeasureCopy(morvell::MainWindow& window, int rows) {
    auto* table = window.findChild<morvell::ResultTableView*>();
    const QAbstractItemModel* model = table->model();
    const int count = std::min(kCopyRows, rows);
    const int first = (rows - count) / 2;
    table->selectionModel()->select(
        QItemSelection(model->index(first, 0),
                       model->index(first + count - 1, morvell::kColumnCount - 1)),
        QItemSelectionModel::ClearAndSelect);
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (QAction* action : {table->CopyRowsAction(), table->CopyDigestsAction()}) {
        qsizetype chars = 0, lines = 0;
        const Timings t = TimeRuns(kCopyRuns, [&] { action->trigger(); });
        const QString text = clipboard->text();
        chars = text.size();
        lines = text.count(u'\n') + 1;
        std::printf(
            "  %-21s %d rows: median %.1f ms of %d runs (%.1f to %.1f)  (goal <= %.0f: %s)\n",
            action->objectName() == QStringLiteral("copyRows") ? "copy rows" : "copy digests",
            count, t.median, kCopyRuns, t.least, t.most, kCopyGoalMs,
            t.median <= kCopyGoalMs && lines == count ? "met" : "MISSED");
        std::printf("  %-21s %lld lines, %.1f MiB of text\n", "", static_cast<long long>(lines),
                    static_cast<double>(chars) * 2 / 1048576.0);
        clipboard->clear();
    }
    // A hover over a cut cell asks the model, which asks the view whether the text fits.
    const QModelIndex cut = model->index(rows - 1, morvell::kDigestColumn);
    constexpr int kHovers = 1000;
    bool shown = true;
    const Timings t = TimeRuns(kCopyRuns, [&] {
        for (int i = 0; i < kHovers; ++i)
            shown = shown && model->data(cut, Qt::ToolTipRole).isValid();
    });
    std::printf("  tooltip of a cut cell %.1f us (median of %d runs of %d)%s\n",
                t.median * 1000.0 / kHovers, kCopyRuns, kHovers, shown ? "" : "  NOT SHOWN");
}

int SyntheticRows(QApplication& app, int rows) {
    morvell::ScanState state;
    morvell::MainWindow window(state, {});
    window.show();
    auto& controls = dynamic_cast<morvell::WindowControls&>(window.controls());
    QApplication::processEvents();

    Pulse pulse;
    QElapsedTimer fillClock;
    double namesBytes = 0;
    double rssBefore = 0;
    std::thread worker;
    QTimer::singleShot(0, [&] {
        rssBefore = RssBytes();
        pulse.Start();
        fillClock.start();
        worker = std::thread([&] {
            // What the original-folder job writes per kept file, with its paced progress.
            const std::string total = std::to_string(rows);
            std::int64_t lastProgress = -1000;
            for (int i = 0; i < rows; ++i) {
                const int row = controls.AppendRow(std::to_string(i + 1));
                std::string name = "Folder" + std::to_string(i % 997) + "/sub" +
                                   std::to_string(i % 13) + "/file_" + std::to_string(i) + ".dat";
                namesBytes += static_cast<double>(name.size());
                controls.SetCell(row, morvell::kNameColumn, std::move(name));
                controls.SetCell(row, morvell::kDigestColumn,
                                 DigestFor(static_cast<std::uint64_t>(i)));
                const std::int64_t now = morvell::ClockMs();
                if (now - lastProgress >= morvell::kProgressIntervalMs || i + 1 == rows) {
                    lastProgress = now;
                    controls.SetText(morvell::control::kOriginalProgress,
                                     " " + std::to_string(i + 1) + "/" + total);
                    controls.ScrollToRow(row);
                }
            }
            QMetaObject::invokeMethod(&app, [&] {
                // The last batch is in once the view shows every row.
                QTimer* wait = new QTimer(&app);
                QObject::connect(wait, &QTimer::timeout, [&, wait] {
                    if (window.model().rowCount() < rows) return;
                    wait->stop();
                    const double seconds = static_cast<double>(fillClock.elapsed()) / 1000.0;
                    pulse.Stop();
                    const double rssAfter = RssBytes();
                    const double perRow = (rssAfter - rssBefore - namesBytes) / rows;
                    std::printf("synthetic fill: %d rows through the window's Controls\n", rows);
                    std::printf("  rows shown            %d\n", window.model().rowCount());
                    std::printf("  fill time             %.3f s\n", seconds);
                    std::printf("  longest loop stall    %lld ms  (goal <= %.0f: %s)\n",
                                static_cast<long long>(pulse.Longest()), kStallGoalMs,
                                pulse.Longest() <= kStallGoalMs ? "met" : "MISSED");
                    std::printf("  batches applied       %d\n", controls.BatchCount());
                    std::printf("  names                 %.1f MiB (%.1f bytes a row)\n",
                                namesBytes / 1048576.0, namesBytes / rows);
                    std::printf("  resident growth       %.1f MiB\n",
                                (rssAfter - rssBefore) / 1048576.0);
                    std::printf("  beyond the names      %.0f bytes a row  (goal <= %.0f: %s)\n",
                                perRow, kBytesPerRowGoal,
                                perRow <= kBytesPerRowGoal ? "met" : "MISSED");
                    std::printf("  peak RSS              %.1f MiB\n",
                                static_cast<double>(PeakRssKiB()) / 1024.0);
                    MeasureCopy(window, rows);
                    app.quit();
                });
                wait->start(1);
            });
        });
    });
    const int status = app.exec();
    worker.join();
    return status;
}

int RealFiles(QApplication& app, int files, const std::string& root) {
    MakeTree(root, files);
    morvell::ScanState state;
    morvell::MainWindow window(state, {});
    morvell::SetFolderPicker([&](QWidget*, const QString&, const std::string&) { return root; });
    // The folder chosen is remembered in the settings: the bench's (a hidden folder, which the
    // listing does not enter), not the user's.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(root + "/.settings"));
    window.show();

    Pulse pulse;
    QElapsedTimer jobClock;
    const long rssBefore = PeakRssKiB();
    window.folderClicks().onRunEnded = [&] {
        const qint64 ms = jobClock.elapsed();
        pulse.Stop();
        auto& controls = dynamic_cast<morvell::WindowControls&>(window.controls());
        std::printf("original-folder job over %d small files, through the window\n", files);
        std::printf("  rows shown            %d\n", window.model().rowCount());
        std::printf("  job time              %.3f s\n", static_cast<double>(ms) / 1000.0);
        std::printf("  longest loop stall    %lld ms  (goal <= %.0f: %s)\n",
                    static_cast<long long>(pulse.Longest()), kStallGoalMs,
                    pulse.Longest() <= kStallGoalMs ? "met" : "MISSED");
        std::printf("  batches applied       %d\n", controls.BatchCount());
        std::printf("  peak RSS              %.1f MiB (%.1f MiB before the job)\n",
                    static_cast<double>(PeakRssKiB()) / 1024.0,
                    static_cast<double>(rssBefore) / 1024.0);
        app.quit();
    };
    QTimer::singleShot(0, [&] {
        pulse.Start();
        jobClock.start();
        window.findChild<QPushButton*>(QString::fromUtf8("原始夹按钮"))->click();
    });
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 1) {
        // Each part in a fresh process, so that one's memory does not count in the other's.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const int first = std::system(("'" + self + "' --rows 1000000").c_str());
        std::fflush(stdout);
        const int second = std::system(("'" + self + "' --files 100000").c_str());
        return first == 0 && second == 0 ? 0 : 1;
    }
    QApplication app(argc, argv);
    if (std::strcmp(argv[1], "--rows") == 0 && argc >= 3)
        return SyntheticRows(app, std::atoi(argv[2]));
    if (std::strcmp(argv[1], "--files") == 0 && argc >= 3)
        return RealFiles(app, std::atoi(argv[2]), argc > 3 ? argv[3] : "/tmp/morvell-bench-window");
    std::fprintf(stderr,
                 "usage: bench_window [--rows N | --files N [folder]]  (no argument: both, "
                 "1000000 rows and 100000 files)\n");
    return 2;
}
