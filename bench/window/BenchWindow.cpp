// The original-folder job over a generated tree of small files, through the real window (offscreen):
// prints the job's time, the longest stall of the window's event loop while it ran, the number of
// batches the writes arrived in, and the peak RSS.
//
//   bench_window [files=100000] [folder=/tmp/morvell-bench-window]
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Dialogs.h"
#include "MainWindow.h"
#include "WindowControls.h"
#include "scan/FolderClicks.h"

namespace fs = std::filesystem;

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int files = argc > 1 ? std::stoi(argv[1]) : 100000;
    const std::string root = argc > 2 ? argv[2] : "/tmp/morvell-bench-window";
    MakeTree(root, files);

    QApplication app(argc, argv);
    morvell::ScanState state;
    morvell::MainWindow window(state, {});
    morvell::SetFolderPicker([&](QWidget*, const QString&) { return root; });
    window.show();

    // The event loop's pulse: a 5 ms timer; the longest gap between two ticks is the worst stall.
    QElapsedTimer pulseClock;
    qint64 lastTick = 0, longestGap = 0;
    QTimer pulse;
    pulse.setInterval(5);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 now = pulseClock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    QElapsedTimer jobClock;
    const long rssBefore = PeakRssKiB();
    window.folderClicks().onRunEnded = [&] {
        const qint64 ms = jobClock.elapsed();
        pulse.stop();
        auto& controls = dynamic_cast<morvell::WindowControls&>(window.controls());
        std::printf("files                 %d\n", files);
        std::printf("rows shown            %d\n", window.model().rowCount());
        std::printf("job time              %.3f s\n", static_cast<double>(ms) / 1000.0);
        std::printf("longest loop stall    %lld ms (goal <= 100)\n", static_cast<long long>(longestGap));
        std::printf("batches applied       %d\n", controls.BatchCount());
        std::printf("peak RSS              %.1f MiB (%.1f MiB before the job)\n",
                    static_cast<double>(PeakRssKiB()) / 1024.0, static_cast<double>(rssBefore) / 1024.0);
        app.quit();
    };
    QTimer::singleShot(0, [&] {
        pulseClock.start();
        pulse.start();
        jobClock.start();
        window.findChild<QPushButton*>(QString::fromUtf8("原始夹按钮"))->click();
    });
    return app.exec();
}
