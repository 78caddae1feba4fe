#include "dialogs/FolderChooser.h"

#include "model/FolderModel.h"

#include <system_error>

namespace harbrook {

std::filesystem::path BrowseForFolder(Platform& platform)
{
    const std::filesystem::path chosen = platform.chooseFolder(folderChooserTitle());
    std::error_code error;
    if (chosen.empty() || !std::filesystem::is_directory(chosen, error)) return {};
    return withTrailingSeparator(chosen);
}

std::filesystem::path PickFolder(Platform& platform, bool mustChoose)
{
    std::filesystem::path folder = BrowseForFolder(platform);
    while (mustChoose && folder.empty()) folder = BrowseForFolder(platform);
    return folder;
}

}  // namespace harbrook
