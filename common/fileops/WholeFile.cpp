#include "fileops/WholeFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fileops/FileCalls.h"

namespace harbrook::fileops {

namespace {

// Gives the new file the permission bits asked for, else those of the file it replaces and, where the system
// allows, its owner. A new file without either keeps the mode it was created with.
std::error_code setAttributes(int fd, const std::optional<mode_t>& mode, const struct stat* replaced)
{
    if (mode) return ::fchmod(fd, *mode) == 0 ? std::error_code() : lastError();
    if (replaced == nullptr) return {};
    // Only root may give a file away, so for anyone else the new file stays theirs: not worth failing for.
    [[maybe_unused]] const int ownerKept = ::fchown(fd, replaced->st_uid, replaced->st_gid);
    return ::fchmod(fd, replaced->st_mode & 07777) == 0 ? std::error_code() : lastError();
}

}  // namespace

std::error_code writeWholeFile(const std::filesystem::path& target, std::string_view bytes, const WholeFileRules& rules)
{
    struct stat existing {};
    const bool replacesFile = ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    const std::filesystem::path folder = folderOf(target);

    NewFile file;
    if (const std::error_code error = file.create(folder, rules.hiddenPrefix, 0666)) return error;
    if (const std::error_code error = setAttributes(file.fd(), rules.mode, replacesFile ? &existing : nullptr))
        return error;
    if (const std::error_code error = writeAll(file.fd(), bytes)) return error;
    if (rules.durability == Durability::OnDisk)
        if (const std::error_code error = syncAt(file.fd())) return error;
    if (const std::error_code error = file.publish(target.filename().native(), rules.existing)) return error;
    // The name is given; a folder that cannot be flushed loses nothing that was there before.
    if (rules.durability == Durability::OnDisk) syncFolder(folder);
    return {};
}

}  // namespace harbrook::fileops
