#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Analyzer.h"

namespace quindle::window {

// What one file's analysis gave; `readable` is false when the file could not be opened or mapped.
struct ScanResult {
    std::filesystem::path path;
    bool readable = false;
    std::string error;
    Report report;
};

// The MP3 files a scan covers, sorted by name. Subfolders only when asked, never the quarantine
// folder itself (its files were put away on purpose) and never through links to folders (no loops).
std::vector<std::filesystem::path> collectMp3Files(const std::filesystem::path& folder, bool recursive,
                                                   std::string& error);

// The folder checked files are moved to, inside the scanned folder.
std::filesystem::path quarantineFolder(const std::filesystem::path& scannedFolder);

// Scans a folder on worker threads, one per core, and reports each file back on the thread that
// owns this object, so the window stays responsive and only ever touches its widgets from its own thread.
class ScanJob : public QObject {
    Q_OBJECT
public:
    explicit ScanJob(QObject* parent = nullptr);
    ~ScanJob() override;

    // Starts a new scan; a scan still running is cancelled first.
    void start(const std::filesystem::path& folder, bool deep, bool recursive);
    // Stops after the files being analysed now; their results still arrive.
    void cancel();
    [[nodiscard]] bool isRunning() const { return m_running; }

signals:
    void listed(qsizetype files, quint64 bytes, const QString& error);
    void fileDone(const quindle::window::ScanResult& result);
    void finished(bool cancelled);

private:
    struct Run;
    void stop();
    void work(const std::shared_ptr<Run>& run);

    std::shared_ptr<Run> m_run;
    std::thread m_thread;
    unsigned m_generation = 0;
    bool m_running = false;
};

}  // namespace quindle::window
