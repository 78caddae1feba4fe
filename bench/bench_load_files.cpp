// The folder scan against a bare readdir + statx loop over the same folder, and the scan plus
// filling the main window's list.
#include "BenchFolder.h"
#include "app/frmMain.h"
#include "model/FolderModel.h"
#include "platform/QtPlatform.h"
#include "ui/ExtentListView.h"

#include <QApplication>

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace {

constexpr int kFiles = 100000;

void BM_BareScan(benchmark::State& state)
{
    const std::filesystem::path& folder = harbrook::bench::downloadFolder(kFiles);
    for (auto _ : state) {
        std::size_t regular = 0;
        DIR* dir = opendir(folder.c_str());
        while (const dirent* item = readdir(dir)) {
            struct statx details {};
            if (statx(dirfd(dir), item->d_name, AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_BTIME,
                      &details) == 0 &&
                S_ISREG(details.stx_mode)) {
                ++regular;
            }
        }
        closedir(dir);
        benchmark::DoNotOptimize(regular);
    }
}
BENCHMARK(BM_BareScan)->Unit(benchmark::kMillisecond);

void BM_LoadFiles(benchmark::State& state)
{
    const std::filesystem::path& folder = harbrook::bench::downloadFolder(kFiles);
    for (auto _ : state) {
        harbrook::FolderModel model;
        benchmark::DoNotOptimize(model.LoadFiles(folder));
    }
}
BENCHMARK(BM_LoadFiles)->Unit(benchmark::kMillisecond);

void BM_LoadFilesAndFill(benchmark::State& state)
{
    const std::filesystem::path& folder = harbrook::bench::downloadFolder(kFiles);
    harbrook::QtPlatform platform;
    harbrook::frmMain window(platform);
    // Marked as loaded so showing the window does not start the start-up sequence.
    window.folderModel().FolderLoaded = true;
    window.show();
    QApplication::processEvents();
    for (auto _ : state) {
        window.LoadFiles(folder);
        // The list lays out its rows on the next pass of the event loop; that is part of the fill.
        window.fileListView().doItemsLayout();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_LoadFilesAndFill)->Unit(benchmark::kMillisecond);

}  // namespace
