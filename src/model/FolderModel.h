#pragma once

#include "model/FileEntry.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace harbrook {

// The dialogs that start in a folder; each remembers where the user last chose one.
enum class FolderDialog { CopyFile, SaveFileList, FolderChooser };

// The loaded download folder: the folder's path, the two lists that mirror the main window's list
// controls, and whether a scan has completed. `LoadFiles` is the only writer of the lists.
class FolderModel {
public:
    // Rebuilds both lists from `folder`. A folder that cannot be opened leaves two empty lists and
    // `FolderLoaded` as it was; the error is returned for callers that want to show it.
    std::error_code LoadFiles(const std::filesystem::path& folder);

    FileEntries FileList;                 // ordinary files, entry i is row i of the file list
    FileEntries PartialList;              // incomplete downloads and their backups
    std::filesystem::path CurrentFolder;  // the loaded folder; its text always ends with "/"
    bool FolderLoaded = false;

    // Where `dialog` opens: the folder last chosen in it during this run, else the loaded folder;
    // empty before either exists (the dialog's own choice).
    [[nodiscard]] std::filesystem::path dialogFolder(FolderDialog dialog) const;
    // `folder` was chosen in `dialog` (the folder of a file chosen in a save dialog).
    void rememberDialogFolder(FolderDialog dialog, const std::filesystem::path& folder);

private:
    std::array<std::filesystem::path, 3> m_lastChosen;
};

// `folder` with exactly one "/" at the end of its text.
[[nodiscard]] std::filesystem::path withTrailingSeparator(const std::filesystem::path& folder);

}  // namespace harbrook
