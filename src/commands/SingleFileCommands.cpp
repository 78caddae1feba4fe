/*
 * Carries out the commands on a single list row: open, copy, rename, delete and properties. Each
 * one looks up its entry through entryAt, usually at the list cursor, so a missing or stale row
 * makes the command do nothing. Dialogs, message boxes and opening go through context.platform.
 * Rename and delete end with context.list.rescan, so the list shows what the disk now holds; copy
 * only remembers the dialog folder and reports a failure.
 */
#include "commands/SingleFileCommands.h"

#include "listgen/Megabytes.h"
#include "model/FileErrorText.h"

#include <QDateTime>

#include <sys/stat.h>

namespace harbrook {
namespace {

constexpr int kErrorOk = MessageStyle::Ok | MessageStyle::Error;
constexpr int kInformationOk = MessageStyle::Ok | MessageStyle::Information;
// SecondButtonDefault makes No the preselected answer, so pressing Enter alone never confirms a
// delete.
constexpr int kWarningYesNoDefaultNo = MessageStyle::YesNo | MessageStyle::Warning | MessageStyle::SecondButtonDefault;

// Any index outside the loaded list yields nullptr; with three entries, both index 3 and index -1
// give nothing.
const FileEntry* entryAt(const CommandContext& context, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= context.model.FileList.size()) return nullptr;
    return &context.model.FileList[static_cast<std::size_t>(index)];
}

const FileEntry* currentEntry(const CommandContext& context)
{
    return entryAt(context, context.list.cursorRow());
}

// lstat does not follow links, so a link whose target has gone still counts as there.
bool stillThere(const std::filesystem::path& path)
{
    struct stat details {};
    return lstat(path.c_str(), &details) == 0;
}

// The name the user typed, as the bytes the file system stores.
std::string rawName(const QString& name)
{
    return name.toStdString();
}

// Rejects an empty name, ".", "..", and anything holding a slash or NUL, so the renamed file stays
// in its own folder.
bool isOneComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A plain file of that name; a folder of that name is not a clash the user can resolve here.
bool fileExists(const std::filesystem::path& path)
{
    // status follows links, and any error, a missing file included, counts as no clash.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

void OpenEntry(CommandContext& context, int index)
{
    if (const FileEntry* entry = entryAt(context, index)) context.platform.openFile(entry->Path());
}

void cmdOpen_Click(CommandContext& context)
{
    OpenEntry(context, context.list.cursorRow());
}

void mnuOpen_Click(CommandContext& context)
{
    OpenEntry(context, context.list.cursorRow());
}

void cmdCopy_Click(CommandContext& context)
{
    const FileEntry* const entry = currentEntry(context);
    if (entry == nullptr) return;
    const QString name = entry->Name;
    const std::filesystem::path source = entry->Path();
    const std::filesystem::path destination =
        context.platform.saveFileDialog(u"Save Copy of " + name, u"All Files (*.*)" + QChar(u'\0') + u"*.*",
                                        context.model.dialogFolder(FolderDialog::CopyFile), u"Copy Of " + name);
    // An empty path means the dialog was cancelled.
    if (destination.empty()) {
        context.platform.beep();
        return;
    }
    // The folder is remembered before copying, so the next dialog opens there even if this copy
    // fails.
    context.model.rememberDialogFolder(FolderDialog::CopyFile, destination.parent_path());
    if (const std::error_code error = fileops::CopyFile(source, destination, true)) {
        const QString text = u"The file \"" + name + u"\" could not be copied to \"" +
                             QString::fromStdString(destination.native()) + u"\".\r\n" + fileops::describeError(error);
        context.platform.messageBox(MessageBoxSpec::fromStyle(text, kErrorOk, applicationTitle()));
    }
}

void cmdRename_Click(CommandContext& context)
{
    const FileEntry* const entry = currentEntry(context);
    if (entry == nullptr) return;
    const QString oldName = entry->Name;
    const std::filesystem::path path = entry->Path();

    while (true) {
        const std::optional<QString> typed = context.platform.inputBox(
            QStringLiteral("Please enter the new name for the file below :"), QStringLiteral("Rename File"), oldName);
        // A cancel, an empty answer or the same name in another case ends the command with a beep
        // and without a rescan; "Report.TXT" typed for "report.txt" counts as unchanged.
        if (!typed || typed->isEmpty() || typed->toLower() == oldName.toLower()) {
            context.platform.beep();
            return;
        }
        const std::string newName = rawName(*typed);
        // A file gone since the last scan is renamed to nothing; the rescan shows what is there now.
        // A name that would leave the folder is refused like any name the file system refuses.
        if (!stillThere(path) || !isOneComponent(newName)) break;
        if (fileExists(path.parent_path() / newName)) {
            context.platform.messageBox(MessageBoxSpec::fromStyle(
                QStringLiteral("A file with that name already exists!\r\nPlease enter another file name."), kErrorOk,
                QStringLiteral("File Exists")));
            // The user is asked again, with the old name offered once more.
            continue;
        }
        // A refusal (a folder of that name, a name the file system rejects) is shown by the rescan.
        (void)fileops::RenameFile(path, newName);
        break;
    }
    // Reached after a rename attempt, a vanished file or a refused name, but never after a cancel.
    context.list.rescan();
}

void mnuDELETE_Click(CommandContext& context)
{
    const int row = context.list.cursorRow();
    const FileEntry* const entry = entryAt(context, row);
    if (entry == nullptr) return;
    const QString question = u"Delete " + entry->Name + u" from your computer permenantly?";
    if (context.platform.messageBox(MessageBoxSpec::fromStyle(question, kWarningYesNoDefaultNo, applicationTitle())) ==
        MessageAnswer::Yes) {
        // The row is passed rather than the entry, so DeleteEntry looks it up again.
        DeleteEntry(context, row);
    }
}

void DeleteEntry(CommandContext& context, int index)
{
    if (const FileEntry* entry = entryAt(context, index)) {
        // Without force a read-only file stays; the rescan shows it still there.
        (void)fileops::DeleteFile(entry->Path(), false);
    }
    // Runs even when the index matched no entry.
    context.list.rescan();
}

QString filePropertiesText(const FileEntry& entry, const QLocale& locale)
{
    const QDateTime created = QDateTime::fromSecsSinceEpoch(unixTimeFromDate(entry.DateCreated));
    QString dateText = locale.toString(created.date(), QLocale::ShortFormat);
    // The time is added only when it is not exactly midnight; a file created at 00:00 shows its
    // date alone.
    if (created.time() != QTime(0, 0)) dateText += u' ' + locale.toString(created.time(), QLocale::ShortFormat);
    return u"File Name: " + entry.Name + u"\r\nSize: " + megabyteText(entry.Size, locale) + u" MB\r\nDate Created: " +
           dateText;
}

void mnuPROPERTIES_Click(CommandContext& context, const QLocale& locale)
{
    const FileEntry* const entry = currentEntry(context);
    if (entry == nullptr) return;
    context.platform.messageBox(
        MessageBoxSpec::fromStyle(filePropertiesText(*entry, locale), kInformationOk, applicationTitle()));
}

}  // namespace harbrook
