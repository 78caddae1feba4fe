#pragma once

#include "model/FileEntry.h"

#include <filesystem>
#include <system_error>

namespace harbrook {

// The ordinary files of one folder, split the way the main window shows them.
struct FolderContents {
    FileEntries files;     // every ordinary file that is not an incomplete download or backup
    FileEntries partials;  // incomplete downloads (see isPartialName, and aria2's) and their backups
};

// Reads the files directly inside `folder`, each list sorted by name. Regular files and symbolic
// links to regular files count, hidden ones included; folders, FIFOs, sockets, devices and
// dangling links do not. A file that vanishes or cannot be examined during the scan is left out.
// When the folder itself cannot be opened or searched, `error` is set and both lists are empty; when
// its listing breaks off, `error` is set and the lists hold the files read before.
[[nodiscard]] FolderContents scanFolder(const std::filesystem::path& folder, std::error_code& error);

// True for the extensions, in any letter case, that mark an incomplete download ("dat", "part",
// "!qB", "crdownload", "aria2", "!ut", "bc!") or its backup ("backup"). The scan also counts a file
// whose aria2 control file ("<name>.aria2") lies beside it.
[[nodiscard]] bool isPartialName(const QString& name, bool* isBackup = nullptr);

}  // namespace harbrook
