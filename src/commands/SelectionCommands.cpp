#include "commands/SelectionCommands.h"

#include "dialogs/FolderChooser.h"
#include "model/FileOperations.h"

namespace harbrook {
namespace {

constexpr int kErrorOk = 16;
constexpr int kWarningYesNoDefaultNo = 4 + 48 + 256;
constexpr int kQuestionYesNoDefaultNo = 4 + 32 + 256;

struct SelectionCommand {
    QString confirmation;
    int confirmationStyle;
    QString nothingMarked;
    QString progressTitle;
    bool needsFolder;
    // The operation on one marked file; a failure skips that file without a word. A copy tells
    // `progress` how far it is and abandons the file when the answer is false.
    std::function<void(const FileEntry& entry, const std::filesystem::path& folder,
                       const fileops::CopyProgress& progress)>
        perFile;
};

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
        folder = PickFolder(platform, false);
        if (folder.empty()) return;
    }

    // The entries are copied, so the batch works on what was marked whatever happens to the lists.
    std::vector<FileEntry> entries;
    std::vector<BatchItem> items;
    for (const std::size_t row : rows) {
        entries.push_back(context.model.FileList[row]);
        items.push_back({entries.back().Name, entries.back().Size});
    }
    platform.runBatch(command.progressTitle, items, [&](std::size_t index, const BatchItemProgress& progress) {
        command.perFile(entries[index], folder, progress);
    });
    context.list.rescan();
}

}  // namespace

void cmdDeleteSel_Click(CommandContext& context)
{
    runSelectionCommand(
        context, {QStringLiteral("Are you sure you wish to permenantly delete all the selected files?\r\n"
                                 "You will not be able to recover these files once deleted."),
                  kWarningYesNoDefaultNo, QStringLiteral("No files selected."), QStringLiteral("Deleting files"), false,
                  [](const FileEntry& entry, const std::filesystem::path&, const fileops::CopyProgress&) {
                      (void)fileops::DeleteFile(entry.Path(), true);
                  }});
}

void cmdMoveSel_Click(CommandContext& context)
{
    runSelectionCommand(
        context,
        {QStringLiteral("Are you sure you would like to move the selected files to another folder?"),
         kQuestionYesNoDefaultNo, QStringLiteral("No files selected."), QStringLiteral("Moving files"), true,
         [](const FileEntry& entry, const std::filesystem::path& folder, const fileops::CopyProgress& progress) {
             // Never replaces a file of that name in the chosen folder.
             (void)fileops::MoveFile(entry.Path(), fileops::BuildPath(folder, entry.RawName), progress);
         }});
}

void cmdCopySel_Click(CommandContext& context)
{
    runSelectionCommand(
        context,
        {QStringLiteral("Are you sure you would like to copy the selected files to another folder?"),
         kQuestionYesNoDefaultNo, QStringLiteral("No files selected in file list for copying."),
         QStringLiteral("Copying files"), true,
         [](const FileEntry& entry, const std::filesystem::path& folder, const fileops::CopyProgress& progress) {
             // Into the loaded folder itself this is a copy onto itself, which is refused.
             (void)fileops::CopyFile(entry.Path(), fileops::BuildPath(folder, entry.RawName), true, progress);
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
