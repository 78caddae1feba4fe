#pragma once

#include "model/FolderModel.h"
#include "platform/Platform.h"

#include <filesystem>

namespace harbrook {

// The chooser's title line, the same for every caller.
inline QString folderChooserTitle()
{
    return QStringLiteral("Select a folder to load :");
}

// Shows the folder chooser once, starting in `startFolder`. Returns the chosen folder with a "/"
// at its end, or an empty path when nothing usable was chosen (Cancel, an empty answer, or a path
// that is not an existing folder).
[[nodiscard]] std::filesystem::path BrowseForFolder(Platform& platform, const std::filesystem::path& startFolder);

// With mustChoose, shows the chooser again and again until a folder is chosen; otherwise once,
// and the result may be empty. The chooser starts where `model` says and remembers the choice.
[[nodiscard]] std::filesystem::path PickFolder(Platform& platform, bool mustChoose, FolderModel& model);

}  // namespace harbrook
