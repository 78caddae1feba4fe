#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "window/ReportExport.h"
#include "window/ReportJob.h"
#include "window/ResultModel.h"
#include "window/ScanJob.h"
#include "window/SpectrogramView.h"

namespace Ui {
class ScanWindow;
}

namespace quindle::window {

// "1 file", "2 files".
QString countOf(qsizetype count, const QString& one, const QString& many);

// Everything the window asks of the user or the desktop goes through here, so tests can answer
// in advance instead of driving real dialogs.
struct WindowPrompts {
    std::function<bool(QWidget* parent, const QString& question)> confirm;  // Yes/No, No by default
    std::function<void(QWidget* parent, const QString& message)> warn;
    // The file a report goes to and its format, starting from a suggested path; nullopt when the user cancels.
    std::function<std::optional<std::pair<QString, ReportFormat>>(QWidget* parent, const QString& suggested)>
        exportTarget;
    // Which of the quarantined files (by name) go back; none when the user cancels.
    std::function<std::vector<int>(QWidget* parent, const QStringList& names)> chooseRestore;
    std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::filesystem::path& current)>
        chooseFolder;
    // Opens a file or folder with the desktop's default application; `failed` is called, perhaps
    // later, with a sentence for the user when that does not work.
    std::function<void(QWidget* parent, const std::filesystem::path& path, std::function<void(const QString&)> failed)>
        openWithDefault;

    static WindowPrompts desktop();
};

class ScanWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ScanWindow(std::filesystem::path folder, WindowPrompts prompts = WindowPrompts::desktop(),
                        QWidget* parent = nullptr);
    ~ScanWindow() override;

    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }
    [[nodiscard]] ResultModel& results() { return m_model; }
    [[nodiscard]] bool isScanning() const { return m_job.isRunning(); }
    [[nodiscard]] ScanJob& scanJob() { return m_job; }

    // Shows a batch of results; the scan feeds the window through this.
    void addResults(const std::vector<ScanResult>& batch);

public slots:
    void startScan();
    // A second start asked for this window: shown normally (not minimised or maximised) and in front.
    void bringForward();
    // Shows `folder` instead of the folder on show and scans it, as a dropped folder does. The folder on
    // show, named again (perhaps another way), keeps its results.
    void showFolder(const std::filesystem::path& folder);

signals:
    void scanFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void onListed(qsizetype files, quint64 bytes, const QString& error, bool folderMissing);
    void onFinished(bool cancelled);
    void showDetails();
    void showTags();
    void updateSpeed();
    void quarantineChecked();
    void quarantine(const std::vector<std::filesystem::path>& paths);
    void restoreFromQuarantine();
    void repair(const std::vector<std::filesystem::path>& paths);
    void showRepairs();
    void deleteChecked();
    void moveToTrash(const std::vector<std::filesystem::path>& paths);
    void openContainingFolders(const std::vector<std::filesystem::path>& paths);
    void play(const std::vector<std::filesystem::path>& paths);
    void copyPaths(const std::vector<std::filesystem::path>& paths);
    void showContextMenu(const QPoint& position);
    void exportReport();
    void checkShown(Qt::CheckState state);
    void chooseFolder();
    // The checked files, or the file of the current row when none is checked.
    std::vector<std::filesystem::path> targets();
    [[nodiscard]] std::vector<std::filesystem::path> checkedShownPaths() const;
    void openEach(const std::vector<std::filesystem::path>& paths);
    void loadSettings();
    void saveSettings() const;

    std::unique_ptr<Ui::ScanWindow> m_ui;
    std::filesystem::path m_folder;
    WindowPrompts m_prompts;
    ResultModel m_model;
    ProblemFilter m_filter;
    ScanJob m_job;
    QElapsedTimer m_clock;
    qsizetype m_total = 0;
    qsizetype m_done = 0;
    quint64 m_totalBytes = 0;
    quint64 m_doneBytes = 0;
    bool m_scanStarted = false;
    QLabel* m_mode = nullptr;  // which check produced the results shown
    // The tags of the current row, read off the window's thread (a slow drive must not hold it up).
    struct TagRequest;
    std::shared_ptr<TagRequest> m_tags;
    QTimer m_tagPoll;
    SpectrogramView* m_spectrum = nullptr;
    ReportJob m_report;  // a web page report waits for its pictures off the window's thread  // the current row's
                         // spectrum, beside its details

    // The repair under way, off the window's thread; its results are picked up by a timer.
    struct RepairRequest;
    std::shared_ptr<RepairRequest> m_repair;
    QTimer m_repairPoll;
};

}  // namespace quindle::window
