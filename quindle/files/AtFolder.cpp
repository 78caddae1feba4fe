/*
 * Folder-relative file calls with every outcome as an error code: opening a folder by path or by
 * name inside an open folder, checking whether a name is taken, and moving an ordinary file
 * without replacing another. moveAt tries a rename first and falls back to the cross-device copy
 * only when the rename reports another file system. moveAcross maps that copy's errors onto
 * QuarantineError, whose messages QuarantineCategory supplies through make_error_code.
 */
#include "files/AtFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fileops/FileOperations.h"

namespace quindle {

namespace {

using harbrook::fileops::lastError;
using harbrook::fileops::renameNoReplaceAt;

// Gives each QuarantineError value its message; quarantineCategory hands out the single instance.
class QuarantineCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "quindle.quarantine"; }
    std::string message(int value) const override
    {
        switch (static_cast<QuarantineError>(value)) {
            case QuarantineError::QuarantineNotFolder:
                return "The Quarantine folder is a symbolic link or not a folder";
            case QuarantineError::QuarantineNotYours:
                return "The Quarantine folder belongs to another user";
            case QuarantineError::WayNotFolder:
                return "A folder on the way back is a symbolic link or not a folder";
            case QuarantineError::NotRegularFile:
                return "It is not an ordinary file";
            case QuarantineError::SourceChanged:
                return "The file changed while it was being copied";
            case QuarantineError::OutsideFolder:
                return "Its record points outside the folder";
            case QuarantineError::IntoQuarantine:
                return "Its record points into the Quarantine folder";
            case QuarantineError::NoPath:
                return "Its record holds no full path";
            case QuarantineError::RecordChanged:
                return "Its record changed meanwhile";
            case QuarantineError::ReplacedMeanwhile:
                return "Another file took its name meanwhile";
            case QuarantineError::NoTrash:
                return "No Trash can take the repaired file on its drive; keep both files to restore it";
        }
        // An int outside the enum, cast in, falls through the switch to here.
        return "Unknown quarantine error";
    }
};

// A move to another file system, by Harbrook's own rules for one (what the copy keeps: holes, owner, extended
// attributes, times), in the folders held open, with the reasons in this file's words.
std::error_code moveAcross(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName)
{
    const std::error_code error = harbrook::fileops::MoveFileAcrossAt(fromFolder, fromName, toFolder, toName);
    using harbrook::fileops::FileOpError;
    // A link met where a file was expected counts the same as a device or a folder: not an
    // ordinary file.
    if (error == FileOpError::NotRegularFile || error == std::errc::too_many_symbolic_link_levels)
        return QuarantineError::NotRegularFile;
    if (error == FileOpError::SourceChanged) return QuarantineError::SourceChanged;
    // The copy is whole and named; the name it came from was given to another file meanwhile, which stays where it
    // is: what was to move has moved.
    if (error == FileOpError::ReplacedDuringMove) return {};
    return error;
}

}  // namespace

const std::error_category& quarantineCategory()
{
    // A function-local static is built once, on first call, and is thread-safe since C++11.
    // Categories compare by address, so every code must use this one object.
    static const QuarantineCategory category;
    return category;
}

std::error_code make_error_code(QuarantineError error)
{
    return {static_cast<int>(error), quarantineCategory()};
}

std::error_code openFolder(const std::filesystem::path& folder, UniqueFd& fd)
{
    // An empty path means the working folder, since open on an empty string fails.
    fd.reset(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd ? std::error_code() : lastError();
}

std::error_code openFolderAt(int parent, const std::string& name, const FolderRule& rule, UniqueFd& fd, bool& created)
{
    created = false;
    if (rule.create) {
        // EEXIST is no error here: the openat below then checks what already carries the name.
        if (::mkdirat(parent, name.c_str(), 0777) == 0)
            created = true;
        else if (errno != EEXIST)
            return lastError();
    }
    fd.reset(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // With O_NOFOLLOW a link gives ELOOP and a non-folder gives ENOTDIR; both become the rule's
    // own reason.
    if (!fd) return errno == ELOOP || errno == ENOTDIR ? std::error_code(rule.notFolder) : lastError();
    if (rule.mustBeOwn) {
        struct stat details {};
        if (::fstat(fd.get(), &details) != 0) return lastError();
        // Compares against the effective user, and closes the descriptor so a refused folder is
        // not left open.
        if (details.st_uid != ::geteuid()) {
            fd.reset();
            return rule.notYours;
        }
    }
    return {};
}

bool nameTakenAt(int folder, const std::string& name)
{
    struct stat details {};
    // Any error other than ENOENT, such as EACCES, counts as taken, so a name in doubt is never
    // used.
    return ::fstatat(folder, name.c_str(), &details, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::error_code moveAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName)
{
    struct stat details {};
    // AT_SYMLINK_NOFOLLOW makes a link to an ordinary file fail the check below too.
    if (::fstatat(fromFolder, fromName.c_str(), &details, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    if (!S_ISREG(details.st_mode)) return QuarantineError::NotRegularFile;
    const std::error_code error = renameNoReplaceAt(fromFolder, fromName.c_str(), toFolder, toName.c_str());
    // Only EXDEV leads to the copy; success and every other error return as they are.
    if (error != std::errc::cross_device_link) return error;
    return moveAcross(fromFolder, fromName, toFolder, toName);
}

}  // namespace quindle
