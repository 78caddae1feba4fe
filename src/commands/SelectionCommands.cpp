#include "commands/SelectionCommands.h"

#include "dialogs/FolderChooser.h"
#include "model/FileErrorText.h"

#include <QStringBuilder>

namespace harbrook {
namespace {

constexpr int kErrorOk = MessageStyle::Ok | MessageStyle::Error;
constexpr int kWarningYesNoDefaultNo = MessageStyle::YesNo | MessageStyle::Warning | MessageStyle::SecondButtonDefault;
constexpr int kQuestionYesNoDefaultNo =
    MessageStyle::YesNo | MessageStyle::Question | MessageStyle::SecondButtonDefault;

// The failure box names the first few failed files; the count tells how many more there were.
constexpr std::size_t kFailuresNamed = 10;

struct SelectionCommand {
    QString confirmation;
    int confirmationStyle;
    QString nothingMarked;
    QString progressTitle;
    bool needsFolder;
    QString doneVerb;  // "deleted", "moved", "copied": how the failure box words what failed
    // The operation on one marked file, with its outcome; a failure does not stop the batch. A copy
    // tells `progress` how far it is and abandons the file when the answer is false.
    std::function<std::error_code(const FileEntry& entry, const std::filesystem::path& folder,
                                  const fileops::CopyProgress& progress)>
        perFile;
};

// "2 of 55 files could not be copied:" and the first few names, each with its reason. Empty
// when nothing failed. A file the user abandoned through Cancel is no failure.
QString failureText(const SelectionCommand& command, const std::vector<FileEntry>& entries,
                    const std::vector<std::error_code>& outcomes)
{
    std::vector<std::size_t> failed;
    for (std::size_t index = 0; index < outcomes.size(); ++index) {
        if (outcomes[index] && outcomes[index] != std::errc::operation_canceled) failed.push_back(index);
    }
    if (failed.empty()) return {};
    QString text = QStringLiteral("%1 of %2 files could not be %3:\r\n")
                       .arg(failed.size())
                       .arg(entries.size())
                       .arg(command.doneVerb);
    const std::size_t named = std::min(failed.size(), kFailuresNamed);
    for (std::size_t i = 0; i < named; ++i) {
        text += u"\r\n" % entries[failed[i]].Name % u": " % fileops::describeError(outcomes[failed[i]]);
    }
    if (failed.size() > named) text += u"\r\n" % QStringLiteral("... and %1 more.").arg(failed.size() - named);
    return text;
}

// The marked rows, read once, in row order.
std::vector<std::size_t> markedRows(const CommandContext& context)
{
    std::vector<std::size_t> rows;
    const int count = std::min(context.list.rowCount(), static_cast<int>(context.model.FileList.size()));
    for (int row = 0; row < count; ++row) {
        if (context.list.isChecked(row)) rows.push_back(static_cast<std::size_t>(row));
    }
    return rows;
}

void runSelectionCommand(CommandContext& context, const SelectionCommand& command)
{
    Platform& platform = context.platform;
    if (platform.messageBox(MessageBoxSpec::fromStyle(command.confirmation, command.confirmationStyle,
                                                      applicationTitle())) != MessageAnswer::Yes) {
        return;
    }
    const std::vector<std::size_t> rows = markedRows(context);
    if (rows.empty()) {
        platform.messageBox(MessageBoxSpec::fromStyle(command.nothingMarked, kErrorOk, applicationTitle()));
        return;
    }
    std::filesystem::path folder;
    if (command.needsFolder) {
        folder = PickFolder(platform, false, context.model);
        if (folder.empty()) return;
    }

    // The entries are copied, so the batch works on what was marked whatever happens to the lists.
    std::vector<FileEntry> entries;
    std::vector<BatchItem> items;
    for (const std::size_t row : rows) {
        entries.push_back(context.model.FileList[row]);
        items.push_back({entries.back().Name, entries.back().Size});
    }
    // Each slot is written by the batch's worker for its own file and read only once it is over.
    std::vector<std::error_code> outcomes(entries.size());
    platform.runBatch(command.progressTitle, items, [&](std::size_t index, const BatchItemProgress& progress) {
        outcomes[index] = command.perFile(entries[index], folder, progress);
    });
    context.list.rescan();
    // The rescan cannot show a copy that failed, or a move refused by a taken name: say so.
    if (const QString failures = failureText(command, entries, outcomes); !failures.isEmpty()) {
        platform.messageBox(MessageBoxSpec::fromStyle(failures, kErrorOk, applicationTitle()));
    }
}

}  // namespace

void cmdDeleteSel_Click(CommandContext& context)
{
    runSelectionCommand(
        context, {QStringLiteral("Are you sure you wish to permenantly delete all the selected files?\r\n"
                                 "You will not be able to recover these files once deleted."),
                  kWarningYesNoDefaultNo, QStringLiteral("No files selected."), QStringLiteral("Deleting files"), false,
                  QStringLiteral("deleted"),
                  [](const FileEntry& entry, const std::filesystem::path&, const fileops::CopyProgress&) {
                      return fileops::DeleteFile(entry.Path(), true);
                  }});
}

void cmdMoveSel_Click(CommandContext& context)
{
    runSelectionCommand(
        context,
        {QStringLiteral("Are you sure you would like to move the selected files to another folder?"),
         kQuestionYesNoDefaultNo, QStringLiteral("No files selected."), QStringLiteral("Moving files"), true,
         QStringLiteral("moved"),
         [](const FileEntry& entry, const std::filesystem::path& folder, const fileops::CopyProgress& progress) {
             // Never replaces a file of that name in the chosen folder.
             return fileops::MoveFile(entry.Path(), fileops::BuildPath(folder, entry.RawName), progress);
         }});
}

void cmdCopySel_Click(CommandContext& context)
{
    runSelectionCommand(
        context,
        {QStringLiteral("Are you sure you would like to copy the selected files to another folder?"),
         kQuestionYesNoDefaultNo, QStringLiteral("No files selected in file list for copying."),
         QStringLiteral("Copying files"), true, QStringLiteral("copied"),
         [](const FileEntry& entry, const std::filesystem::path& folder, const fileops::CopyProgress& progress) {
             // Into the loaded folder itself this is a copy onto itself, which is refused.
             return fileops::CopyFile(entry.Path(), fileops::BuildPath(folder, entry.RawName), true, progress);
         }});
}

void SelectAllItems(FileListPort& list)
{
    list.setAllChecked(true);
    if (list.rowCount() > 0) list.setCursorRow(0);
}

void SelectNoItems(FileListPort& list)
{
    list.setAllChecked(false);
    if (list.rowCount() > 0) list.setCursorRow(0);
}

}  // namespace harbrook
