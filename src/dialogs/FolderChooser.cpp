/*
 * Shows the platform's folder chooser and turns its answer into a folder path ending in a
 * separator, or an empty path. PickFolder repeats the chooser when a choice is required and stores
 * the result in the model.
 */
#include "dialogs/FolderChooser.h"

#include "model/FolderModel.h"

#include <system_error>

namespace harbrook {

std::filesystem::path BrowseForFolder(Platform& platform, const std::filesystem::path& startFolder)
{
    const std::filesystem::path chosen = platform.chooseFolder(folderChooserTitle(), startFolder);
    std::error_code error;
    // An error from is_directory also yields the empty path.
    if (chosen.empty() || !std::filesystem::is_directory(chosen, error)) return {};
    return withTrailingSeparator(chosen);
}

std::filesystem::path PickFolder(Platform& platform, bool mustChoose, FolderModel& model)
{
    const std::filesystem::path start = model.dialogFolder(FolderDialog::FolderChooser);
    std::filesystem::path folder = BrowseForFolder(platform, start);
    while (mustChoose && folder.empty()) folder = BrowseForFolder(platform, start);
    if (!folder.empty()) model.rememberDialogFolder(FolderDialog::FolderChooser, folder);
    return folder;
}

}  // namespace harbrook
