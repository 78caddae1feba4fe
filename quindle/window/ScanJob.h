#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/check/Analyzer.h"
#include "window/BackgroundWork.h"

namespace quindle::window {

// What one file's analysis gave; `readable` is false when the file could not be opened or mapped.
struct ScanResult {
    std::filesystem::path path;
    bool readable = false;
    std::string error;
    Report report;
    std::int64_t checkedAt = 0;  // seconds since 1970 (UTC) when the report was made
    bool remembered = false;     // the report was taken from the remembered results, made by an earlier check
    // What the window's last repair of the file came to, told in its row and its details: "Repaired", "Repaired,
    // still INCOMPLETE", "Not repaired", "Repair failed" or "Nothing to repair"; and the repair's own words.
    std::string repairOutcome;
    std::string repairMessage;
};

// The MP3 files a scan covers (see listMp3Files); `error` tells of the first folder that could not be read.
std::vector<std::filesystem::path> collectMp3Files(const std::filesystem::path& folder, bool recursive,
                                                   std::string& error, const std::atomic<bool>* stop = nullptr);

// Scans files on worker threads, one per core. Each file goes through checkFile (store/StoredCheck.h), exactly as
// on the command line: a file provably unchanged since its last check keeps the remembered result, and every new
// result is remembered. The store is opened, used and closed on the scan's own worker; the window's thread never
// touches it. A store that cannot be used leaves the scan without it, and says so once through storeWarning.
// The window's thread never waits for them: results
// are collected in the background and handed over in batches every 100 ms, and a cancelled scan is
// simply abandoned: its stop flag ends the checks under way within milliseconds, and whatever its
// workers still produce is dropped (see BackgroundWork).
class ScanJob : public QObject {
    Q_OBJECT
public:
    explicit ScanJob(QObject* parent = nullptr);
    ~ScanJob() override;

    // Starts a new scan of a folder; a scan still running is abandoned first.
    void start(const std::filesystem::path& folder, bool deep, bool recursive);
    // Examines the given files only (files put back into the folder, say); with `fresh` each is checked again even
    // when a result is remembered for it.
    void check(std::vector<std::filesystem::path> files, bool deep, bool fresh = false);
    // Abandons the running scan at once; finished(true) follows before this returns.
    void cancel();
    [[nodiscard]] bool isRunning() const { return m_running; }
    [[nodiscard]] unsigned generation() const { return m_generation; }
    // Called by the checks of later scans wherever they look at their stop flag (see Options).
    void setCheckpoint(std::function<void(Stage, std::uint64_t)> checkpoint) { m_checkpoint = std::move(checkpoint); }

signals:
    // `folderMissing` when the scanned folder does not exist at all. `bytes` are those of the files still to read:
    // the remembered ones, looked up before this, are not.
    void listed(qsizetype files, quint64 bytes, const QString& error, bool folderMissing);
    void resultsReady(const std::vector<quindle::window::ScanResult>& batch);
    void finished(bool cancelled);
    // The remembered results could not be used (or no longer written): a sentence for the user.
    void storeWarning(const QString& message);

private:
    struct Run;
    void launch(const std::shared_ptr<Run>& run);
    // Runs on the scan's worker, which may outlive `job`: it reaches `job` only through `ticket`'s deliveries.
    static void runInBackground(Run& run, const WorkTicket& ticket, ScanJob* job);
    void finish();

    BackgroundWork m_work{this, BackgroundWork::Overlap::Abandon};
    bool m_running = false;
    unsigned m_generation = 0;
    std::function<void(Stage, std::uint64_t)> m_checkpoint;
};

}  // namespace quindle::window
