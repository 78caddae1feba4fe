#pragma once

#include "app/StartupExit.h"
#include "model/FileListModel.h"
#include "model/FolderModel.h"
#include "platform/Platform.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <vector>

namespace Ui {
class frmMain;
}

namespace harbrook {

class ExtentListView;

// The main window: the file list of the loaded folder, the file commands, the list generator's
// options and the menus. It routes each action to the code that carries it out.
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(Platform& platform, QWidget* parent = nullptr);
    ~frmMain() override;

    // Rescans `folder` into both lists and both list controls; clears the cursor and every mark.
    void LoadFiles(const std::filesystem::path& folder);
    // The path of the file under the list cursor, or an empty path when no row is current.
    [[nodiscard]] std::filesystem::path CurrentFile() const;
    void SaveSettings();

    // A window of the program that the closing sequence closes before the main window.
    void closeAtExit(QWidget* window);

    [[nodiscard]] FolderModel& folderModel() { return m_model; }
    [[nodiscard]] FileListModel& fileListModel() { return *m_fileRows; }
    [[nodiscard]] ExtentListView& fileListView();
    [[nodiscard]] StartupExit& startupExit() { return m_startupExit; }
    [[nodiscard]] Ui::frmMain& form() { return *m_ui; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void connectMenus();
    void runClosingSequence();

    Platform& m_platform;
    std::unique_ptr<Ui::frmMain> m_ui;
    FolderModel m_model;
    FileListModel* m_fileRows = nullptr;
    FileListModel* m_partialRows = nullptr;
    StartupExit m_startupExit;
    std::vector<QPointer<QWidget>> m_closedAtExit;
    bool m_closingSequenceDone = false;
};

}  // namespace harbrook
