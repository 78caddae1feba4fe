#include "listgen/DocumentWriter.h"

#include "model/FileOperations.h"

#include <QRandomGenerator>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harbrook {
namespace {

std::error_code lastError()
{
    return {errno, std::system_category()};
}

// Closes a descriptor it owns unless released, so every early return cleans up.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    // Closes now and reports the result: on some file systems the write error only shows here.
    std::error_code close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? std::error_code() : lastError();
    }

private:
    int m_fd;
};

// A symbolic link is followed, so saving onto a link updates the file it names instead of
// replacing the link by a plain file.
std::filesystem::path resolveLinks(const std::filesystem::path& target)
{
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) return target;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
    return error ? target : resolved;
}

// Opens a new, uniquely named file in `folder`. O_CREAT with mode 0666 lets the umask decide the
// permissions, exactly as for a file created in place.
int createTemporary(const std::filesystem::path& folder, std::filesystem::path& temporary)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = std::to_string(QRandomGenerator::global()->generate64());
        temporary = folder / (".harbrook-list-" + suffix + ".tmp");
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

std::error_code writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Gives the new file the old one's permission bits and, where the system allows, its owner.
std::error_code copyAttributes(int fd, const struct stat& existing)
{
    // Only root may give a file away, so for anyone else the new file stays theirs: not worth failing for.
    [[maybe_unused]] const int ownerKept = ::fchown(fd, existing.st_uid, existing.st_gid);
    return ::fchmod(fd, existing.st_mode & 07777) == 0 ? std::error_code() : lastError();
}

std::error_code fillTemporary(int fd, std::string_view bytes, const struct stat* existing)
{
    if (existing != nullptr) {
        if (const std::error_code error = copyAttributes(fd, *existing)) return error;
    }
    if (const std::error_code error = writeAll(fd, bytes)) return error;
    return ::fsync(fd) == 0 ? std::error_code() : lastError();
}

// Makes the rename itself durable; a failure here loses nothing, so it is not reported.
void syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::error_code writeDocument(const std::filesystem::path& requested, std::string_view bytes)
{
    const std::filesystem::path target = resolveLinks(requested);

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return lastError();
    if (exists && !S_ISREG(existing.st_mode)) {
        return S_ISDIR(existing.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                         : fileops::make_error_code(fileops::FileOpError::NotRegularFile);
    }
    // The rename would replace even a read-only file (and root ignores the bit), so it is checked here.
    if (exists && (existing.st_mode & S_IWUSR) == 0) return fileops::make_error_code(fileops::FileOpError::ReadOnly);

    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::filesystem::path temporary;
    FileDescriptor fd(createTemporary(folder, temporary));
    if (fd.get() < 0) return lastError();

    std::error_code error = fillTemporary(fd.get(), bytes, exists ? &existing : nullptr);
    const std::error_code closeError = fd.close();
    if (!error) error = closeError;
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = lastError();
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    syncFolder(folder);
    return {};
}

}  // namespace harbrook
