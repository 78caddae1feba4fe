#pragma once

#include "app/StartupExit.h"
#include "commands/FileListPort.h"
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
class frmMENU;

// The main window: the file list of the loaded folder, the file commands, the list generator's
// options and the menus. It routes each action to the code that carries it out.
class frmMain : public QMainWindow, public FileListPort {
    Q_OBJECT
public:
    explicit frmMain(Platform& platform, QWidget* parent = nullptr);
    ~frmMain() override;

    // Rescans `folder` into both lists and both list controls; clears the cursor and every mark.
    void LoadFiles(const std::filesystem::path& folder);
    // The path of the file under the list cursor, or an empty path when no row is current.
    [[nodiscard]] std::filesystem::path CurrentFile() const;
    void SaveSettings();
    void cmdCopy_Click();
    void cmdRename_Click();

    // A window of the program that the closing sequence closes before the main window.
    void closeAtExit(QWidget* window);

    [[nodiscard]] FolderModel& folderModel() { return m_model; }
    [[nodiscard]] FileListModel& fileListModel() { return *m_fileRows; }
    [[nodiscard]] ExtentListView& fileListView();
    [[nodiscard]] StartupExit& startupExit() { return m_startupExit; }
    [[nodiscard]] Ui::frmMain& form() { return *m_ui; }
    [[nodiscard]] CommandContext& commandContext() { return m_commands; }
    // The context menu's window, made at the first right click on the file list.
    [[nodiscard]] frmMENU* contextMenuWindow() const { return m_menuWindow; }

    // The file list as the commands see it.
    int cursorRow() const override;
    void setCursorRow(int row) override;
    int rowCount() const override;
    bool isChecked(int row) const override;
    void setAllChecked(bool checked) override;
    void rescan() override;

    // A right click on the file list: the cursor moves to the row under the pointer (or to none),
    // then the context menu pops up at the pointer.
    void lbFILES_RightClick();
    // The context menu from the keyboard: it pops up at the cursor row (at the list's top when no
    // row is current), and the cursor stays.
    void showContextMenuAtCursorRow();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void connectMenus();
    void connectCommands();
    frmMENU& contextMenu();
    void runClosingSequence();

    Platform& m_platform;
    std::unique_ptr<Ui::frmMain> m_ui;
    FolderModel m_model;
    FileListModel* m_fileRows = nullptr;
    FileListModel* m_partialRows = nullptr;
    StartupExit m_startupExit;
    CommandContext m_commands;
    frmMENU* m_menuWindow = nullptr;
    std::vector<QPointer<QWidget>> m_closedAtExit;
    bool m_closingSequenceDone = false;
};

}  // namespace harbrook
