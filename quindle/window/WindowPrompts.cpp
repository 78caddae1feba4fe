/*
 * Builds the desktop's WindowPrompts by filling each std::function with a lambda that opens a real
 * Qt dialog or calls the desktop helpers. Callers in the window get the same answers a test would
 * hand back. When the user cancels a file or folder dialog it returns an empty string, and each
 * lambda turns that into nullopt.
 */
#include "window/WindowPrompts.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>

#include "window/DesktopOpen.h"
#include "window/FileActions.h"
#include "window/RestoreDialog.h"

namespace fs = std::filesystem;

namespace quindle::window {

WindowPrompts WindowPrompts::desktop()
{
    WindowPrompts prompts;
    prompts.confirm = [](QWidget* parent, const QString& question) {
        // No is the default button, so only a Yes the user actually picks returns true.
        return QMessageBox::warning(parent, QStringLiteral("Quindle 2.0"), question, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    };
    prompts.warn = [](QWidget* parent, const QString& message) {
        QMessageBox::warning(parent, QStringLiteral("Quindle 2.0"), message);
    };
    prompts.exportTarget = [](QWidget* parent,
                              const QString& suggested) -> std::optional<std::pair<QString, ReportFormat>> {
        const QString csvFilter = QObject::tr("CSV table (*.csv)");
        const QString htmlFilter = QObject::tr("Web page (*.html)");
        // CSV is preselected. The dialog writes the filter the user settles on back into
        // chosenFilter, and HTML is chosen only when that equals htmlFilter exactly.
        QString chosenFilter = csvFilter;
        const QString target = QFileDialog::getSaveFileName(parent, QObject::tr("Export Report"), suggested,
                                                            csvFilter + u";;" + htmlFilter, &chosenFilter);
        if (target.isEmpty()) return std::nullopt;
        return reportTarget(target, chosenFilter == htmlFilter ? ReportFormat::Html : ReportFormat::Csv);
    };
    prompts.chooseRestore = [](QWidget* parent, const std::vector<RestoreOffer>& offers) {
        return chooseFilesToRestore(parent, offers);
    };
    prompts.chooseFolder = [](QWidget* parent, const fs::path& current) -> std::optional<fs::path> {
        const QString chosen =
            QFileDialog::getExistingDirectory(parent, QObject::tr("Choose a folder to scan"), shownPath(current));
        if (chosen.isEmpty()) return std::nullopt;
        // encodeName converts the chosen name into the file system's encoding, so the path holds
        // the same bytes the system uses for that folder.
        return fs::path(QFile::encodeName(chosen).toStdString());
    };
    prompts.openWithDefault = [](QWidget* parent, const fs::path& path, std::function<void(const QString&)> failed) {
        openWithDefaultApplication(path, parent, std::move(failed));
    };
    return prompts;
}

}  // namespace quindle::window
