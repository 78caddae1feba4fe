#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

// File operations both programs rely on (no Qt: Quindle's command line links it too). Every path is used as raw bytes
// (no conversion through QString), every function reports failure through its std::error_code result (empty on success)
// and none throws. None of them ever loses data: a move never replaces a file, a copy never
// truncates its own source, and a failed copy leaves no half-written destination.
namespace harbrook::fileops {

// Failures of our own making, beside the errno values the system reports.
enum class FileOpError {
    SameFile = 1,        // a copy or move onto the very file it reads from
    InvalidName,         // a new name that is empty, ".", ".." or holds "/"
    NotRegularFile,      // a file that is not an ordinary file (folder, FIFO, device ...)
    ReadOnly,            // a read-only file (owner-write bit clear) without force
    IncompleteCopy,      // the source holds more than its size tells (a pseudo file)
    SourceChanged,       // the source shrank while it was being copied
    ReplacedDuringMove,  // the source's name was given to another file while it was moved; both kept
    IntoItself,          // a folder moved into itself or into one of its own subfolders
};
[[nodiscard]] const std::error_category& fileOpCategory();
[[nodiscard]] std::error_code make_error_code(FileOpError error);

// True when the owner-write bit of the file is clear. Root would otherwise ignore it.
[[nodiscard]] bool isReadOnly(const std::filesystem::path& path);

// Joins a folder and a name with exactly one separator between them.
[[nodiscard]] std::filesystem::path BuildPath(const std::filesystem::path& folder, const std::string& rawName);

// Deletes a file (a symbolic link itself, not its target). Without force a read-only file stays
// and the call fails with FileOpError::ReadOnly.
[[nodiscard]] std::error_code DeleteFile(const std::filesystem::path& path, bool force);

// Told, while a file's data is copied, how many of its bytes are done; answering false abandons
// the copy, which then fails with operation_canceled and leaves no destination behind.
using CopyProgress = std::function<bool(std::int64_t bytesCopied)>;

// Moves a file; never replaces an existing destination (fails with file_exists). Across file
// systems it copies, makes the copy durable on disk, and only then removes the source; on any
// failure (or when `progress` abandons it) the source is intact and no partial destination is left.
// The copy keeps what a rename keeps: holes, permissions (setuid/setgid included), times, owner and
// group where permitted, extended attributes and ACLs where the destination takes them. Should the
// source's name be given to another file meanwhile (a program saving by "write a new file, rename
// it over"), that file is not removed: both stay and the call fails with ReplacedDuringMove.
// A folder moved into itself or into one of its subfolders fails with IntoItself.
[[nodiscard]] std::error_code MoveFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                                       const CopyProgress& progress = {});

// The copy half of MoveFile for callers that hold both folders open: moves the ordinary file `fromName` in the
// open folder `fromFolder` to `toName` in the open folder `toFolder` on another file system, by MoveFile's rules
// (what the copy keeps, never replacing, the source removed only once the copy is on disk and only while its name
// still holds the file copied: ReplacedDuringMove otherwise, both kept). Whatever the folders' paths point to
// meanwhile, the files stay in the folders opened. Anything but an ordinary file fails with NotRegularFile.
[[nodiscard]] std::error_code MoveFileAcrossAt(int fromFolder, const std::string& fromName, int toFolder,
                                               const std::string& toName, const CopyProgress& progress = {});

// Gives the open file `out` what a move keeps of the open file `in` beside its content and times: owner and group
// where permitted, extended attributes (ACLs included) where `out`'s file system takes them, and the permissions
// (setuid and setgid too). `ownerKept` tells whether `out` has `in`'s owner.
[[nodiscard]] std::error_code KeepOwnerAndAttributes(int in, int out, bool& ownerKept);

// Copies a regular file. Refuses a destination that is the source itself (SameFile), an existing
// destination without `overwrite` (file_exists) and a read-only destination (ReadOnly). The data
// is written to a file without a name (or, where the file system has none, a hidden temporary
// one) in the destination folder, which gets the destination's name only when complete, so an
// interrupted copy never leaves a half-written file under a visible name. A source that grows
// meanwhile is copied up to the size it had when the copy began; one that shrinks fails with
// SourceChanged. Holes stay holes, and a copy that would not fit in the free space of the
// destination (counting only the bytes really written) fails with no_space_on_device before
// writing. Permissions (less setuid, setgid and sticky), times and user extended attributes
// ("user.*") follow the source.
[[nodiscard]] std::error_code CopyFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                                       bool overwrite, const CopyProgress& progress = {});

// Renames a file inside its own folder. The new name must be one path component (not empty, no
// "/", not "." or "..") and never replaces an existing file.
[[nodiscard]] std::error_code RenameFile(const std::filesystem::path& path, const std::string& newRawName);

// A short sentence for the user: "A file of that name is already there.", "Permission denied." ...
// The system's own texts are in the locale's encoding.
[[nodiscard]] std::string errorSentence(const std::error_code& error);

}  // namespace harbrook::fileops

template <>
struct std::is_error_code_enum<harbrook::fileops::FileOpError> : std::true_type {
};
