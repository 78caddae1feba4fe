#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QRect>

#include <filesystem>
#include <memory>
#include <optional>

#include "window/DetailsPane.h"
#include "window/FileActions.h"
#include "window/FolderWatcher.h"
#include "window/ReportJob.h"
#include "window/ResultModel.h"
#include "window/ScanJob.h"
#include "window/StretchColumns.h"
#include "window/WindowPrompts.h"

namespace Ui {
class ScanWindow;
}

namespace quindle::window {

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
    [[nodiscard]] FolderWatcher& folderWatcher() { return m_watcher; }
    // How many results of the latest scan or check were remembered, and how many were checked.
    [[nodiscard]] qsizetype rememberedCount() const { return m_remembered; }
    [[nodiscard]] qsizetype checkedCount() const { return m_checked; }

    // Puts the window, before it is shown, in the middle of `area` (the window of the program that started it), or
    // of the screen when there is none; wholly on the screen either way.
    void placeOver(const std::optional<QRect>& area);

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
    void followCurrentRow(const std::vector<ScanResult>& batch);
    void updateSpeed();
    void showProgressTotal();
    // Files that came back or were rewritten are checked again.
    void checkAgain(const std::vector<std::filesystem::path>& files);
    // "Check Again": the files are checked whatever is remembered for them.
    void checkAgainFresh(std::vector<std::filesystem::path> files);
    // The ticked files on show, or every file listed when none is ticked.
    [[nodiscard]] std::vector<std::filesystem::path> checkAgainTargets() const;
    void showStoreWarning(const QString& message);
    // Counts a batch of results as remembered or checked.
    void tally(const std::vector<ScanResult>& batch);
    [[nodiscard]] QString tallyText() const;
    // "53 files scanned: 49 remembered, 4 checked (structure check); 2 with problems."
    [[nodiscard]] QString summaryText() const;
    [[nodiscard]] qsizetype problemCount() const;
    // "Watch this folder": follows the folder on show while the option is on.
    void updateWatch();
    void watchLanded(const std::vector<std::filesystem::path>& files);
    void addWatchedResults(const std::vector<ScanResult>& batch);
    void watchedFolderGone(const QString& message);
    void showContextMenu(const QPoint& position);
    void exportReport();
    void checkShown(Qt::CheckState state);
    void chooseFolder();
    // The checked files, or the file of the current row when none is checked.
    std::vector<std::filesystem::path> targets();
    [[nodiscard]] std::vector<std::filesystem::path> checkedShownPaths() const;
    void loadSettings();
    void saveSettings() const;

    std::unique_ptr<Ui::ScanWindow> m_ui;
    std::filesystem::path m_folder;
    WindowPrompts m_prompts;
    ResultModel m_model;
    QString m_actionMessage;  // what the last file action told, shown again when the check it asked for ends
    ProblemFilter m_filter;
    ScanJob m_job;
    QElapsedTimer m_clock;
    qsizetype m_total = 0;
    qsizetype m_done = 0;
    qsizetype m_remembered = 0;
    qsizetype m_checked = 0;
    quint64 m_totalBytes = 0;
    quint64 m_doneBytes = 0;
    bool m_scanStarted = false;
    bool m_watchOption = false;  // "Watch this folder" as the user last set it, which the box may no longer show
    QLabel* m_mode = nullptr;    // which check produced the results shown
    StretchColumns* m_columns = nullptr;
    std::unique_ptr<DetailsPane> m_details;
    FileActions m_actions{this, m_prompts, m_model, m_folder};
    ReportJob m_report;             // a web page report waits for its pictures off the window's thread
    QLabel* m_storeNote = nullptr;  // says, once, that results are not remembered
    FolderWatcher m_watcher;
    // Files that landed are checked by a job of their own, so that they never abandon the scan under way; files
    // that land while it checks wait for it.
    ScanJob m_watchJob;
    std::vector<std::filesystem::path> m_landedWaiting;
};

}  // namespace quindle::window
