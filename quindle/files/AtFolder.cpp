#include "files/AtFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "fileops/NewFile.h"

namespace quindle {

namespace {

using harbrook::fileops::lastError;
using harbrook::fileops::renameNoReplaceAt;
using harbrook::fileops::writeAllAt;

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
        return "Unknown quarantine error";
    }
};

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::error_code copyContent(int in, int out, off_t size)
{
    std::vector<char> buffer(std::size_t{1} << 20);
    for (off_t done = 0; done < size;) {
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(size - done, off_t(buffer.size())));
        const ssize_t got = ::pread(in, buffer.data(), wanted, done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return lastError();
        if (got == 0) return QuarantineError::SourceChanged;  // it shrank
        if (const std::error_code error = writeAllAt(out, buffer.data(), std::size_t(got), done)) return error;
        done += got;
    }
    return {};
}

std::error_code moveAcross(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName)
{
    // O_NONBLOCK: a FIFO put in the file's place must not hold the move up.
    const UniqueFd in(::openat(fromFolder, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) return errno == ELOOP ? std::error_code(QuarantineError::NotRegularFile) : lastError();
    struct stat source {};
    if (::fstat(in.get(), &source) != 0) return lastError();
    if (!S_ISREG(source.st_mode)) return QuarantineError::NotRegularFile;
    // Looked at first: the kernel reports the other file system before an existing name.
    if (nameTakenAt(toFolder, toName)) return std::make_error_code(std::errc::file_exists);

    harbrook::fileops::NewFile copy;
    if (const std::error_code error = copy.create(toFolder, ".quindle-move-")) return error;
    if (const std::error_code error = copyContent(in.get(), copy.fd(), source.st_size)) return error;
    if (::fchmod(copy.fd(), source.st_mode & 07777) != 0) return lastError();
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(copy.fd(), times) != 0) return lastError();
    if (::fsync(copy.fd()) != 0) return lastError();

    // The source goes next, so it must still be what was copied, under the name it had.
    struct stat now {};
    struct stat named {};
    if (::fstat(in.get(), &now) != 0) return lastError();
    const bool sameTime = now.st_mtim.tv_sec == source.st_mtim.tv_sec && now.st_mtim.tv_nsec == source.st_mtim.tv_nsec;
    if (now.st_size != source.st_size || !sameTime) return QuarantineError::SourceChanged;
    if (::fstatat(fromFolder, fromName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, source))
        return QuarantineError::SourceChanged;

    if (const std::error_code error = copy.publish(toName, harbrook::fileops::Existing::Keep)) return error;
    std::error_code error = syncAt(toFolder);
    if (!error && ::unlinkat(fromFolder, fromName.c_str(), 0) != 0) error = lastError();
    if (error) ::unlinkat(toFolder, toName.c_str(), 0);
    return error;
}

}  // namespace

const std::error_category& quarantineCategory()
{
    static const QuarantineCategory category;
    return category;
}

std::error_code make_error_code(QuarantineError error)
{
    return {static_cast<int>(error), quarantineCategory()};
}

std::error_code openFolder(const std::filesystem::path& folder, UniqueFd& fd)
{
    fd.reset(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd ? std::error_code() : lastError();
}

std::error_code openFolderAt(int parent, const std::string& name, const FolderRule& rule, UniqueFd& fd, bool& created)
{
    created = false;
    if (rule.create) {
        if (::mkdirat(parent, name.c_str(), 0777) == 0)
            created = true;
        else if (errno != EEXIST)
            return lastError();
    }
    fd.reset(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno == ELOOP || errno == ENOTDIR ? std::error_code(rule.notFolder) : lastError();
    if (rule.mustBeOwn) {
        struct stat details {};
        if (::fstat(fd.get(), &details) != 0) return lastError();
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
    return ::fstatat(folder, name.c_str(), &details, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::error_code moveAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName)
{
    struct stat details {};
    if (::fstatat(fromFolder, fromName.c_str(), &details, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    if (!S_ISREG(details.st_mode)) return QuarantineError::NotRegularFile;
    const std::error_code error = renameNoReplaceAt(fromFolder, fromName.c_str(), toFolder, toName.c_str());
    if (error != std::errc::cross_device_link) return error;
    return moveAcross(fromFolder, fromName, toFolder, toName);
}

}  // namespace quindle
