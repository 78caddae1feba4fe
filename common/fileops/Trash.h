#pragma once

#include <filesystem>
#include <system_error>

namespace harbrook::fileops {

struct TrashOutcome {
    std::error_code error;            // empty when the file is in the trash
    bool noTrash = false;             // no trash can take the file (the caller may offer to delete it for good)
    std::filesystem::path trashedAs;  // where the file is in the trash, when it went there
};

// Moves a file to the desktop's trash the way the freedesktop.org trash specification describes,
// so a file manager shows it there and can put it back: the user's trash ($XDG_DATA_HOME/Trash)
// for files on the same file system, else $topdir/.Trash/$uid or $topdir/.Trash-$uid of the file's
// own file system. The file keeps its name's bytes; its record holds the original path
// percent-encoded. Never replaces anything in the trash.
TrashOutcome moveToTrash(const std::filesystem::path& file);

}  // namespace harbrook::fileops
