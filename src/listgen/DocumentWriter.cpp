#include "listgen/DocumentWriter.h"

#include <sys/stat.h>

#include <cerrno>

#include "fileops/FileCalls.h"
#include "fileops/FileOperations.h"
#include "fileops/WholeFile.h"

namespace harbrook {
namespace {

// A symbolic link is followed, so saving onto a link updates the file it names instead of
// replacing the link by a plain file.
std::filesystem::path resolveLinks(const std::filesystem::path& target)
{
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) return target;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
    return error ? target : resolved;
}

}  // namespace

std::error_code writeDocument(const std::filesystem::path& requested, std::string_view bytes)
{
    const std::filesystem::path target = resolveLinks(requested);

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return fileops::lastError();
    if (exists && !S_ISREG(existing.st_mode)) {
        return S_ISDIR(existing.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                         : fileops::make_error_code(fileops::FileOpError::NotRegularFile);
    }
    // The rename would replace even a read-only file (and root ignores the bit), so it is checked here.
    if (exists && (existing.st_mode & S_IWUSR) == 0) return fileops::make_error_code(fileops::FileOpError::ReadOnly);

    // An existing document keeps its permission bits (and owner, where allowed); a new one gets those a file
    // created in place would.
    fileops::WholeFileRules rules;
    rules.hiddenPrefix = ".harbrook-list-";
    return fileops::writeWholeFile(target, bytes, rules);
}

}  // namespace harbrook
