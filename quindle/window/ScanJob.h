#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/check/Analyzer.h"

namespace quindle::window {

// What one file's analysis gave; `readable` is false when the file could not be opened or mapped.
struct ScanResult {
    std::filesystem::path path;
    bool readable = false;
    std::string error;
    Report report;
};

// The MP3 files a scan covers (see listMp3Files); `error` tells of the first folder that could not be read.
std::vector<std::filesystem::path> collectMp3Files(const std::filesystem::path& folder, bool recursive,
                                                   std::string& error, const std::atomic<bool>* stop = nullptr);

// Counts a thread of the window's other background work (the spectrum pictures) while it lives, so that
// ScanJob::waitForAllWorkers lets it end too before the program exits. Made on the window's thread before the
// worker starts, and handed to it.
class CountedWorker {
public:
    CountedWorker();
    ~CountedWorker();
    CountedWorker(const CountedWorker&) = delete;
    CountedWorker& operator=(const CountedWorker&) = delete;
};

// Scans files on worker threads, one per core. The window's thread never waits for them: results
// are collected in the background and handed over in batches every 100 ms, and a cancelled scan is
// simply abandoned: its stop flag ends the checks under way within milliseconds, and whatever its
// workers still produce is dropped, since only the current scan generation is ever read.
class ScanJob : public QObject {
    Q_OBJECT
public:
    explicit ScanJob(QObject* parent = nullptr);
    ~ScanJob() override;

    // Starts a new scan of a folder; a scan still running is abandoned first.
    void start(const std::filesystem::path& folder, bool deep, bool recursive);
    // Examines the given files only (files put back into the folder, say).
    void check(std::vector<std::filesystem::path> files, bool deep);
    // Abandons the running scan at once; finished(true) follows before this returns.
    void cancel();
    [[nodiscard]] bool isRunning() const { return m_run != nullptr; }
    [[nodiscard]] unsigned generation() const { return m_generation; }
    // Called by the checks of later scans wherever they look at their stop flag (see Options).
    void setCheckpoint(std::function<void(Stage, std::uint64_t)> checkpoint) { m_checkpoint = std::move(checkpoint); }

    // Waits up to `timeout` for the workers of every scan of this process, abandoned ones too, to
    // end. Only for a program that is about to exit and has no window left to answer.
    static bool waitForAllWorkers(std::chrono::milliseconds timeout);
    // Runs `work` on a thread of its own that counts as a worker: the program waits for it at exit too, so
    // that a repair is not cut off between moving the original away and naming the repaired file.
    static void startWorker(std::function<void()> work);

signals:
    // `folderMissing` when the scanned folder does not exist at all.
    void listed(qsizetype files, quint64 bytes, const QString& error, bool folderMissing);
    void resultsReady(const std::vector<quindle::window::ScanResult>& batch);
    void finished(bool cancelled);

private:
    struct Run;
    void launch(const std::shared_ptr<Run>& run);
    static void runInBackground(Run& run);
    void collect();
    void abandon();

    std::shared_ptr<Run> m_run;
    QTimer m_collector;
    unsigned m_generation = 0;
    std::function<void(Stage, std::uint64_t)> m_checkpoint;
};

}  // namespace quindle::window
