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

}  // namespace quindle::window
