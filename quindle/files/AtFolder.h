#pragma once
// File operations relative to an open folder (openat, renameat2, linkat): once a folder is open, what
// its name points to may change (a folder swapped for a link to another user's folder) without the
// files going anywhere else. Paths stay bytes; every call reports through its error code and none
// throws.

#include <filesystem>
#include <string>
#include <system_error>

#include "fileops/FileCalls.h"
#include "fileops/UniqueFd.h"

namespace quindle {

// Reasons of our own, beside the errno values the system gives.
enum class QuarantineError {
    QuarantineNotFolder = 1,  // the Quarantine folder (or its records folder) is a link or not a folder
    QuarantineNotYours,       // ... or belongs to another user
    WayNotFolder,             // a folder on the way back is a link or not a folder
    NotRegularFile,           // the file is not an ordinary file
    SourceChanged,            // the file changed while it was copied to another file system
    OutsideFolder,            // its record points outside the folder the Quarantine folder belongs to
    IntoQuarantine,           // its record points into the Quarantine folder itself
    NoPath,                   // its record holds no full path
    RecordChanged,            // its record changed between the listing and the restore
    ReplacedMeanwhile,        // another file took the name of the one to move
    NoTrash,                  // no Trash can take the repaired file that holds the original's place
};
const std::error_category& quarantineCategory();
std::error_code make_error_code(QuarantineError error);

using harbrook::fileops::syncAt;
using harbrook::fileops::UniqueFd;

// Opens a folder the user named (links on the way are followed: the user chose that path).
std::error_code openFolder(const std::filesystem::path& folder, UniqueFd& fd);

struct FolderRule {
    bool create = false;         // made (mode 0777 less the umask) when missing
    bool mustBeOwn = false;      // must belong to this process's user
    QuarantineError notFolder;   // the error for a link or something that is not a folder
    QuarantineError notYours{};  // the error for a folder of another user
};

// Opens the folder `name` inside `parent` without following a link. `created` tells whether this
// call made it.
std::error_code openFolderAt(int parent, const std::string& name, const FolderRule& rule, UniqueFd& fd, bool& created);

// Whether anything (a dangling link too) carries `name` in the folder.
bool nameTakenAt(int folder, const std::string& name);

// Moves `fromName` in one folder to `toName` in another; never replaces a file (fails with
// file_exists). Only ordinary files. Across file systems it is Harbrook's own move
// (harbrook::fileops::MoveFileAcrossAt): the copy keeps holes, owner, extended attributes, permissions
// and times, is flushed to disk and named only when whole; the source goes only once the copy's name
// is on disk and only if it did not change since the copy began. On any failure the source is where it
// was and no copy is left. Should the source's name go to another file meanwhile, the copy is kept and
// that file is left alone.
std::error_code moveAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName);

}  // namespace quindle

template <>
struct std::is_error_code_enum<quindle::QuarantineError> : std::true_type {
};
