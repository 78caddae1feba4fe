#pragma once
// What the window does to files: quarantine and restore, repair, move to the trash, open, copy their paths. Every
// question, warning and choice goes to the user through WindowPrompts; what changed in the folder goes back to the
// window as signals.

#include <QObject>
#include <QString>

#include <filesystem>
#include <vector>

#include "files/RepairFile.h"
#include "window/BackgroundWork.h"
#include "window/WindowPrompts.h"

class QWidget;

namespace quindle::window {

class ResultModel;

// "1 file", "2 files".
QString countOf(qsizetype count, const QString& one, const QString& many);
// A path as the user reads it; the bytes stay in the path itself.
QString shownPath(const std::filesystem::path& path);

class FileActions : public QObject {
    Q_OBJECT
public:
    // Acts for `window` (the parent of every prompt) on the files of `model`, which shows `folder`; all of them
    // outlive this object.
    FileActions(QWidget* window, const WindowPrompts& prompts, ResultModel& model, const std::filesystem::path& folder);
    // A repair still running ends after the file it is at: a check under way stops at once and leaves the file as
    // it was; one already writing finishes, and the program waits for it at exit.
    ~FileActions() override;

    void quarantine(const std::vector<std::filesystem::path>& paths);
    void restoreFromQuarantine();
    // Repairs the files off the window's thread, one repair at a time; `deep` decodes all audio in the checks.
    void repair(const std::vector<std::filesystem::path>& paths, bool deep);
    void moveToTrash(const std::vector<std::filesystem::path>& paths);
    void openContainingFolders(const std::vector<std::filesystem::path>& paths);
    void play(const std::vector<std::filesystem::path>& paths);
    void copyPaths(const std::vector<std::filesystem::path>& paths);

signals:
    // A sentence for the status line.
    void status(const QString& message);
    // These files are back in the folder or were rewritten: their rows need a new check.
    void changed(const std::vector<std::filesystem::path>& files);
    void repairRunning(bool running);

private:
    void repaired(const std::vector<std::filesystem::path>& paths, const std::vector<FileRepair>& results);
    void openEach(const std::vector<std::filesystem::path>& paths);

    QWidget* m_window;
    const WindowPrompts& m_prompts;
    ResultModel& m_model;
    const std::filesystem::path& m_folder;
    BackgroundWork m_repair{this};
};

}  // namespace quindle::window
