// How the Quindle window takes in the results of a large folder: 50,000 results, handed over in
// the batches a scan delivers every 100 ms, go into the table with every row shown and the table
// sorted. Reports the longest time one batch kept the window's thread busy (the window answers
// input after each batch), as wall-clock time and as the thread's processor time (which other
// programs on a busy machine do not inflate), and the whole.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "core/report/FindingKinds.h"
#include "window/ScanWindow.h"

namespace fs = std::filesystem;
using quindle::window::ResultModel;
using quindle::window::ScanResult;
using quindle::window::ScanWindow;
using quindle::window::WindowPrompts;

namespace {

constexpr int kFiles = 50000;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Results as the workers produce them: in name order, roughly one file in eight with a problem.
std::vector<ScanResult> makeResults(const fs::path& folder)
{
    std::mt19937 random(7);
    std::vector<ScanResult> results(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Artist %03d - Song %05d.mp3", i % 997, i);
        ScanResult& result = results[std::size_t(i)];
        result.path = folder / name;
        result.readable = true;
        quindle::Report& report = result.report;
        report.fileSize = 3'000'000 + random() % 5'000'000;
        report.stream.sampleRate = 44100;
        report.stream.samples = 44100ULL * (120 + random() % 240);
        report.stream.audioBytes = report.fileSize - 4096;
        report.stream.format = "MPEG-1 Layer III, 44100 Hz, joint stereo";
        if (random() % 8 == 0) {
            report.verdict = quindle::Verdict::Corrupt;
            report.findings.push_back({quindle::Severity::Corrupt, quindle::kind::TruncatedFrame,
                                       std::int64_t(report.fileSize - 100), "The last frame is cut short."});
        }
    }
    return results;
}

void BM_ResultsIntoWindow(benchmark::State& state)
{
    const int batchSize = int(state.range(0));
    const auto sortColumn = ResultModel::Column(state.range(1));
    const fs::path folder = "/music/downloads";
    const std::vector<ScanResult> results = makeResults(folder);
    double longestBatch = 0, longestBatchCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<ScanWindow>(folder, WindowPrompts{});
        window->findChild<QCheckBox*>(QStringLiteral("chkProblemsOnly"))->setChecked(false);
        window->findChild<QTableView*>(QStringLiteral("tblResults"))->sortByColumn(sortColumn, Qt::AscendingOrder);
        window->show();
        QApplication::processEvents();
        state.ResumeTiming();
        for (int first = 0; first < kFiles; first += batchSize) {
            QElapsedTimer clock;
            clock.start();
            const double cpuBefore = threadCpuMs();
            const auto begin = results.begin() + first;
            window->addResults({begin, begin + std::min(batchSize, kFiles - first)});
            // What the event loop does before it turns to the user's input: layout and painting.
            QApplication::processEvents();
            longestBatch = std::max(longestBatch, double(clock.nsecsElapsed()) / 1e6);
            longestBatchCpu = std::max(longestBatchCpu, threadCpuMs() - cpuBefore);
        }
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    state.counters["longest_batch_ms"] = longestBatch;
    state.counters["longest_batch_cpu_ms"] = longestBatchCpu;
    state.counters["rows"] = kFiles;
}
BENCHMARK(BM_ResultsIntoWindow)
    ->ArgNames({"batch", "sort_column"})
    ->Args({1000, ResultModel::File})
    ->Args({1000, ResultModel::Verdict})
    ->Args({1000, ResultModel::Size})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window remembers its options; the benchmark's must not reach the user's.
    qputenv("XDG_CONFIG_HOME", "/nonexistent-quindle-bench");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
