#include "model/FileOperations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace harbrook::fileops {
namespace {

namespace fs = std::filesystem;

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

std::error_code errorOf(std::errc value)
{
    return std::make_error_code(value);
}

// Closes a file descriptor however the operation ends.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// A hidden temporary file beside the destination; removed unless it was renamed into place.
class TempFile {
public:
    TempFile() = default;
    ~TempFile()
    {
        if (!m_path.empty()) unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    std::error_code create(const fs::path& folder)
    {
        // mkostemp opens with O_CREAT | O_EXCL, so an existing file is never taken over.
        std::string name = folder.native() + "/.harbrook-copy-XXXXXX";
        m_fd = Fd(mkostemp(name.data(), O_CLOEXEC));
        if (!m_fd.valid()) return lastError();
        m_path = std::move(name);
        return {};
    }
    [[nodiscard]] int fd() const { return m_fd.get(); }
    [[nodiscard]] const std::string& path() const { return m_path; }
    void keep() { m_path.clear(); }

private:
    Fd m_fd;
    std::string m_path;
};

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool copyFileRangeUnsupported(int error)
{
    // Older kernels and some file systems refuse copy_file_range; plain read/write still works.
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == EPERM ||
           error == ETXTBSY;
}

std::error_code writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

// Copies from the current offset of `in` to its end, adding the bytes copied to `copied`.
std::error_code copyData(int in, int out, std::int64_t& copied)
{
    constexpr std::size_t kRangeChunk = std::size_t{1} << 30;
    for (;;) {
        const ssize_t count = copy_file_range(in, nullptr, out, nullptr, kRangeChunk, 0);
        if (count > 0) {
            copied += count;
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && !copyFileRangeUnsupported(errno)) return lastError();
        // Some pseudo file systems report an early end to copy_file_range, so read/write confirms it.
        break;
    }
    std::vector<char> buffer(std::size_t{128} * 1024);
    for (;;) {
        const ssize_t count = read(in, buffer.data(), buffer.size());
        if (count == 0) return {};
        if (count < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        if (const std::error_code error = writeAll(out, buffer.data(), static_cast<std::size_t>(count))) return error;
        copied += count;
    }
}

// Fills a temporary file in `folder` with the whole content of `in`, with the source's permissions
// and times. The byte count is checked against the source's size, so a file that shrank, grew or
// could not be read to its end never passes for a copy.
std::error_code copyToTemp(int in, const struct stat& source, const fs::path& folder, TempFile& temp)
{
    if (const std::error_code error = temp.create(folder)) return error;
    std::int64_t copied = 0;
    if (const std::error_code error = copyData(in, temp.fd(), copied)) return error;
    if (copied != source.st_size) return FileOpError::IncompleteCopy;
    if (fdatasync(temp.fd()) != 0) return lastError();
    if (fchmod(temp.fd(), source.st_mode & 0777) != 0) return lastError();
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (futimens(temp.fd(), times) != 0) return lastError();
    return {};
}

// Renames without ever replacing an existing file. File systems that reject the flag get a hard
// link and an unlink instead, which fails on an existing destination just the same.
std::error_code renameNoReplace(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL) return lastError();
    if (link(from, to) != 0) return lastError();
    if (unlink(from) != 0) {
        const std::error_code error = lastError();
        unlink(to);
        return error;
    }
    return {};
}

fs::path folderOf(const fs::path& file)
{
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

std::error_code syncFolder(const fs::path& folder)
{
    const Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || fsync(dir.get()) != 0) return lastError();
    return {};
}

// The second half of a move across file systems, once `created` holds the source's content: the
// source goes only after the copy is safely on disk, and the copy goes if the source cannot.
std::error_code removeSourceOrCopy(const fs::path& source, const fs::path& created)
{
    std::error_code error = syncFolder(folderOf(created));
    if (!error && unlink(source.c_str()) != 0) error = lastError();
    if (error) unlink(created.c_str());
    return error;
}

std::error_code moveLinkAcross(const fs::path& source, const fs::path& destination)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(source, error);
    if (error) return error;
    if (symlink(target.c_str(), destination.c_str()) != 0) return lastError();
    return removeSourceOrCopy(source, destination);
}

std::error_code moveAcross(const fs::path& source, const fs::path& destination)
{
    struct stat details {};
    if (lstat(source.c_str(), &details) != 0) return lastError();
    // Checked before the copy: the kernel reports the file system change before an existing destination.
    if (struct stat existing{}; lstat(destination.c_str(), &existing) == 0) return errorOf(std::errc::file_exists);
    if (S_ISLNK(details.st_mode)) return moveLinkAcross(source, destination);
    if (!S_ISREG(details.st_mode)) return FileOpError::NotRegularFile;

    const Fd in(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) return lastError();
    TempFile temp;
    if (const std::error_code error = copyToTemp(in.get(), details, folderOf(destination), temp)) return error;
    if (const std::error_code error = renameNoReplace(temp.path().c_str(), destination.c_str())) return error;
    temp.keep();
    return removeSourceOrCopy(source, destination);
}

// Checks an existing destination of a copy; no error when the copy may go ahead.
std::error_code checkCopyDestination(const fs::path& destination, const struct stat& source, bool overwrite)
{
    struct stat details {};
    if (lstat(destination.c_str(), &details) != 0) {
        return errno == ENOENT ? std::error_code() : lastError();
    }
    // Follow a link to see what would really be replaced; a dangling link is only a name.
    if (S_ISLNK(details.st_mode) && stat(destination.c_str(), &details) != 0 && errno != ENOENT) return lastError();
    if (sameFile(details, source)) return FileOpError::SameFile;
    if (S_ISDIR(details.st_mode)) return errorOf(std::errc::is_a_directory);
    if (!overwrite) return errorOf(std::errc::file_exists);
    if ((details.st_mode & S_IWUSR) == 0) return FileOpError::ReadOnly;
    return {};
}

class FileOpCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "harbrook.fileops"; }
    std::string message(int value) const override
    {
        switch (static_cast<FileOpError>(value)) {
            case FileOpError::SameFile:
                return "The source and the destination are the same file.";
            case FileOpError::InvalidName:
                return "The new name is not a valid file name.";
            case FileOpError::NotRegularFile:
                return "The name belongs to a folder or device, not an ordinary file.";
            case FileOpError::ReadOnly:
                return "The file is read-only.";
            case FileOpError::IncompleteCopy:
                return "The copy is incomplete: the source could not be read to its end.";
        }
        return "Unknown file operation error.";
    }
};

}  // namespace

const std::error_category& fileOpCategory()
{
    static const FileOpCategory category;
    return category;
}

std::error_code make_error_code(FileOpError error)
{
    return {static_cast<int>(error), fileOpCategory()};
}

bool isReadOnly(const fs::path& path)
{
    struct stat details {};
    return stat(path.c_str(), &details) == 0 && (details.st_mode & S_IWUSR) == 0;
}

fs::path BuildPath(const fs::path& folder, const std::string& rawName)
{
    std::string joined = folder.native();
    if (joined.empty()) return rawName;
    while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    if (joined.back() != '/') joined += '/';
    const std::size_t nameStart = std::min(rawName.find_first_not_of('/'), rawName.size());
    return joined + rawName.substr(nameStart);
}

std::error_code DeleteFile(const fs::path& path, bool force)
{
    // lstat: a symbolic link is removed itself, and its own mode always has the write bits set.
    struct stat details {};
    if (lstat(path.c_str(), &details) != 0) return lastError();
    if (!force && (details.st_mode & S_IWUSR) == 0) return FileOpError::ReadOnly;
    if (unlink(path.c_str()) != 0) return lastError();
    return {};
}

std::error_code MoveFile(const fs::path& source, const fs::path& destination)
{
    struct stat from {};
    struct stat to {};
    if (lstat(source.c_str(), &from) != 0) return lastError();
    if (lstat(destination.c_str(), &to) == 0 && sameFile(from, to)) return FileOpError::SameFile;
    const std::error_code error = renameNoReplace(source.c_str(), destination.c_str());
    if (error != std::errc::cross_device_link) return error;
    return moveAcross(source, destination);
}

std::error_code CopyFile(const fs::path& source, const fs::path& destination, bool overwrite)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    const Fd in(open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) return lastError();
    struct stat details {};
    if (fstat(in.get(), &details) != 0) return lastError();
    if (!S_ISREG(details.st_mode)) return FileOpError::NotRegularFile;
    if (fcntl(in.get(), F_SETFL, 0) != 0) return lastError();
    if (const std::error_code error = checkCopyDestination(destination, details, overwrite)) return error;

    TempFile temp;
    if (const std::error_code error = copyToTemp(in.get(), details, folderOf(destination), temp)) return error;
    if (overwrite) {
        if (rename(temp.path().c_str(), destination.c_str()) != 0) return lastError();
    } else if (const std::error_code error = renameNoReplace(temp.path().c_str(), destination.c_str())) {
        return error;
    }
    temp.keep();
    return {};
}

std::error_code RenameFile(const fs::path& path, const std::string& newRawName)
{
    // A NUL would cut the name short on its way to the kernel.
    if (newRawName.empty() || newRawName == "." || newRawName == ".." ||
        newRawName.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return FileOpError::InvalidName;
    }
    const fs::path destination = BuildPath(path.parent_path(), newRawName);
    return renameNoReplace(path.c_str(), destination.c_str());
}

QString describeError(const std::error_code& error)
{
    if (!error) return {};
    if (error.category() == fileOpCategory()) return QString::fromStdString(error.message());
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() != std::generic_category()) return QString::fromLocal8Bit(error.message()) + u'.';
    switch (static_cast<std::errc>(condition.value())) {
        case std::errc::file_exists:
            return QStringLiteral("The file already exists.");
        case std::errc::no_such_file_or_directory:
            return QStringLiteral("The file or folder does not exist.");
        case std::errc::permission_denied:
        case std::errc::operation_not_permitted:
            return QStringLiteral("Permission denied.");
        case std::errc::no_space_on_device:
            return QStringLiteral("There is not enough space on the disk.");
        case std::errc::read_only_file_system:
            return QStringLiteral("The disk is read-only.");
        case std::errc::is_a_directory:
            return QStringLiteral("The destination is a folder.");
        case std::errc::device_or_resource_busy:
        case std::errc::text_file_busy:
            return QStringLiteral("The file is in use.");
        case std::errc::filename_too_long:
            return QStringLiteral("The name is too long.");
        default:
            // strerror's text is English and short; make it a sentence.
            return QString::fromLocal8Bit(error.message()) + u'.';
    }
}

}  // namespace harbrook::fileops
