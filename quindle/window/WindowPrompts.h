#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "window/ReportExport.h"

class QWidget;

namespace quindle::window {

// A quarantined file offered for restore: its name, and what restoring it does, the repair's result going to
// the Trash (undo) or staying (keep both); the two are the same for a file that is no original of a repair.
struct RestoreOffer {
    QString name;
    QString undo;
    QString keepBoth;
};

// Which of the offered files go back (by index) and whether the repaired files stay; no files when the user
// cancels.
struct RestoreChoice {
    std::vector<int> files;
    bool keepBoth = false;
};

// Everything the window asks of the user or the desktop goes through here, so tests can answer
// in advance instead of driving real dialogs.
struct WindowPrompts {
    std::function<bool(QWidget* parent, const QString& question)> confirm;  // Yes/No, No by default
    std::function<void(QWidget* parent, const QString& message)> warn;
    // The file a report goes to and its format, starting from a suggested path; nullopt when the user cancels.
    std::function<std::optional<std::pair<QString, ReportFormat>>(QWidget* parent, const QString& suggested)>
        exportTarget;
    // Which of the quarantined files go back, and how; none when the user cancels.
    std::function<RestoreChoice(QWidget* parent, const std::vector<RestoreOffer>& offers)> chooseRestore;
    std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::filesystem::path& current)>
        chooseFolder;
    // Opens a file or folder with the desktop's default application; `failed` is called, perhaps
    // later, with a sentence for the user when that does not work.
    std::function<void(QWidget* parent, const std::filesystem::path& path, std::function<void(const QString&)> failed)>
        openWithDefault;

    static WindowPrompts desktop();
};

}  // namespace quindle::window
