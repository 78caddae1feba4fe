#pragma once

#include "model/FileEntry.h"

#include <filesystem>
#include <system_error>

namespace harbrook {

// The ordinary files of one folder, split the way the main window shows them.
struct FolderContents {
    FileEntries files;     // every ordinary file that is not an incomplete download or backup
    FileEntries partials;  // extension "dat" or "backup", any letter case
};

// Reads the files directly inside `folder`, each list sorted by name. Regular files and symbolic
// links to regular files count, hidden ones included; folders, FIFOs, sockets, devices and
// dangling links do not. A file that vanishes or cannot be examined during the scan is left out.
// When the folder itself cannot be opened or searched, `error` is set and both lists are empty; when
// its listing breaks off, `error` is set and the lists hold the files read before.
[[nodiscard]] FolderContents scanFolder(const std::filesystem::path& folder, std::error_code& error);

// True for the extensions that mark an incomplete download ("dat") or its backup ("backup").
[[nodiscard]] bool isPartialName(const QString& name, bool* isBackup = nullptr);

}  // namespace harbrook
