/*
 * Backup, restore and delete-backup share one runner. Each command is a BackupCommand of texts,
 * box styles, a filter picking downloads or backups, and a per-file step that returns an empty
 * string on success or a reason. run asks the question and walks a copy of PartialList through the
 * filter and the step, collecting failures. It then calls rescan, shows the notice and, when a
 * file failed, a list of failures capped in length. restoreTargetName derives the name a backup
 * restores to by cutting at its last dot.
 */
#include "backup/BackupCommands.h"

#include "model/FileErrorText.h"

#include <QStringBuilder>

#include <system_error>
#include <vector>

namespace harbrook {
namespace {

constexpr int kYesNoQuestion = MessageStyle::YesNo | MessageStyle::Question;  // Yes the default
// SecondButtonDefault preselects the second of Yes and No, the answer that leaves the files alone,
// for the two commands that overwrite or delete.
constexpr int kYesNoWarningNoDefault = MessageStyle::YesNo | MessageStyle::Warning | MessageStyle::SecondButtonDefault;
constexpr int kOkWarning = MessageStyle::Ok | MessageStyle::Warning;
constexpr int kOkInformation = MessageStyle::Ok | MessageStyle::Information;
constexpr int kOkError = MessageStyle::Ok | MessageStyle::Error;

// One error box must stay smaller than the screen, however many files failed.
constexpr std::size_t kFailuresListed = 20;

// One failed file: its display name and the reason its step returned.
struct Failure {
    QString name;
    QString reason;
};

// What one command says and does; the frame around it is the same for all three.
struct BackupCommand {
    QString question;
    int questionStyle;
    QString notice;
    int noticeStyle;
    QString failureHeading;
    // Chooses which PartialList entries the step touches; the rest are skipped.
    bool (*selects)(const FileEntry&);
    // Empty when the file was handled; otherwise the reason it was not.
    QString (*step)(const FolderModel&, const FileEntry&);
};

bool isDownload(const FileEntry& entry)
{
    // isDownload and isBackup split PartialList by IsBackup, so every entry is picked by exactly
    // one of them.
    return !entry.IsBackup;
}

bool isBackup(const FileEntry& entry)
{
    return entry.IsBackup;
}

QString reasonOf(const std::error_code& error)
{
    // No error becomes an empty string, the step's sign of success.
    return error ? fileops::describeError(error) : QString();
}

QString backUp(const FolderModel& model, const FileEntry& entry)
{
    // Built from RawName with ".BACKUP" appended: "movie.avi" gives "movie.avi.BACKUP" in
    // CurrentFolder.
    const std::filesystem::path backup = fileops::BuildPath(model.CurrentFolder, entry.RawName + ".BACKUP");
    return reasonOf(fileops::CopyFile(entry.Path(), backup, true));
}

QString restore(const FolderModel& model, const FileEntry& entry)
{
    const std::optional<std::string> target = restoreTargetName(entry.RawName);
    // Example: "movie.avi.BACKUP" restores to "movie.avi"; a name with nothing left to restore to
    // is a failure with this reason.
    if (!target) return QStringLiteral("Its name holds no file name to restore to.");
    return reasonOf(fileops::CopyFile(entry.Path(), fileops::BuildPath(model.CurrentFolder, *target), true));
}

QString deleteBackup(const FolderModel& /*model*/, const FileEntry& entry)
{
    // The model is unused; the parameter only matches the step's signature.
    return reasonOf(fileops::DeleteFile(entry.Path(), true));
}

QString failureText(const QString& heading, const std::vector<Failure>& failures)
{
    // Each name line begins with a line break, so a blank line follows the heading. Example: 23
    // failures list 20 names, then "... and 3 more."
    QString text = heading % u"\r\n";
    const std::size_t listed = std::min(failures.size(), kFailuresListed);
    for (std::size_t i = 0; i < listed; ++i) text += u"\r\n" % failures[i].name % u": " % failures[i].reason;
    if (failures.size() > listed) {
        text += u"\r\n" % QStringLiteral("... and %1 more.").arg(failures.size() - listed);
    }
    return text;
}

void run(Platform& platform, const FolderModel& model, const std::function<void()>& rescan,
         const BackupCommand& command)
{
    const MessageAnswer answer =
        platform.messageBox(MessageBoxSpec::fromStyle(command.question, command.questionStyle, QString()));
    // Any answer but Yes, such as closing the box, ends the command before a file is touched.
    if (answer != MessageAnswer::Yes) return;

    // The walk works on a copy: the list is taken as it is now, whatever the rescan later does.
    const FileEntries entries = model.PartialList;
    std::vector<Failure> failures;
    for (const FileEntry& entry : entries) {
        if (!command.selects(entry)) continue;
        if (QString reason = command.step(model, entry); !reason.isEmpty()) {
            failures.push_back({entry.Name, std::move(reason)});
        }
    }

    // The rescan comes before the notice, so the list behind the box already shows the new state;
    // an empty callback is skipped.
    if (rescan) rescan();
    // The notice appears whatever the outcome; the error box, when there is one, follows it.
    platform.messageBox(MessageBoxSpec::fromStyle(command.notice, command.noticeStyle, QString()));
    if (!failures.empty()) {
        platform.messageBox(
            MessageBoxSpec::fromStyle(failureText(command.failureHeading, failures), kOkError, QString()));
    }
}

}  // namespace

std::optional<std::string> restoreTargetName(const std::string& backupRawName)
{
    // A "." byte is never part of a longer UTF-8 sequence, so cutting at the last one cuts exactly
    // the characters ".BACKUP" however the name's other bytes are encoded.
    const std::string::size_type dot = backupRawName.rfind('.');
    // No dot ("backup") or a dot only at the start (".backup") leaves no name, so nothing is
    // returned.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string target = backupRawName.substr(0, dot);
    // "..backup" leaves "."; both "." and ".." would name a folder, not a file.
    if (target == "." || target == "..") return std::nullopt;
    return target;
}

// The backup question keeps Yes as its default, unlike restore and delete.
void cmbBackup_Click(Platform& platform, const FolderModel& model, const std::function<void()>& rescan)
{
    run(platform, model, rescan,
        {QStringLiteral("This will create backups of your currently progressing P2P downloads. This can be useful if "
                        "you are downloading large files, to have a backup if your P2P client accidentally corrupts or "
                        "deletes your download.\r\nDo you wish to continue?"),
         kYesNoQuestion,
         QStringLiteral("All your pending downloads have been backed up. The backup files have a .BACKUP file "
                        "extension if you need to restore any of them manually."),
         kOkInformation, QStringLiteral("These downloads could not be backed up:"), isDownload, backUp});
}

void cmdRestoreBackup_Click(Platform& platform, const FolderModel& model, const std::function<void()>& rescan)
{
    run(platform, model, rescan,
        {QStringLiteral("This will restore all the present backups of incomplete downloads. This feature is useful "
                        "if your P2P downloads have been corrupted or lost, otherwise any progress made on the "
                        "download since the backup was made will be lost!\r\nPlease make sure your P2P client is not "
                        "running before proceeding.\r\nDo you wish to continue?"),
         kYesNoWarningNoDefault,
         QStringLiteral("Your backups have been restored!\r\nPlease restart your P2P client for the changes to take "
                        "effect!"),
         kOkWarning, QStringLiteral("These backups could not be restored:"), isBackup, restore});
}

void cmdDelBackup_Click(Platform& platform, const FolderModel& model, const std::function<void()>& rescan)
{
    run(platform, model, rescan,
        {QStringLiteral("This will delete all the present backups of incomplete downloads. You may want to check that "
                        "all your files are safe before you delete all your backups.\r\nDo you wish to continue?"),
         kYesNoWarningNoDefault, QStringLiteral("Your backups have been deleted!"), kOkInformation,
         QStringLiteral("These backups could not be deleted:"), isBackup, deleteBackup});
}

}  // namespace harbrook
