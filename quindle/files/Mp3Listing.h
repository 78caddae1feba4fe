#pragma once
// Which files a check of a folder covers: one rule for the command line and the window.

#include <atomic>
#include <filesystem>
#include <system_error>
#include <vector>

namespace quindle {

// Named *.mp3, in any case.
bool hasMp3Extension(const std::filesystem::path& path);

// Whether a listing of `root` passes over its subfolder `folder`: `root`'s own Quarantine folder, and any other
// holding Quindle's records (their files were put away on purpose). A watch of `root` follows the same rule.
bool passesOverFolder(const std::filesystem::path& root, const std::filesystem::path& folder);

// One entry of a folder's listing: a file to check, or a folder that could not be read.
struct ListedPath {
    std::filesystem::path path;
    std::error_code folderError;  // set: `path` is a folder that could not be read (to its end when `partly`)
    bool partly = false;          // the folder was read in part: the files found before the error follow
};

// The MP3 files of `folder`, each folder's files sorted by name, then its subfolders in name order (only with
// `recursive`). Everything named *.mp3 that is not a folder is listed, so that what cannot be checked (a pipe, a
// device, a dangling link) is reported with its reason instead of being passed over in silence; no file is opened.
// Never listed: Quindle's own Quarantine folders, `folder`'s own and any other holding Quindle's records (their
// files were put away on purpose), and folders reached through links (no loops). A set `stop` ends the listing
// early.
std::vector<ListedPath> listMp3Files(const std::filesystem::path& folder, bool recursive,
                                     const std::atomic<bool>* stop = nullptr);

}  // namespace quindle
