#include "fileops/FileOperations.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "fileops/FileCalls.h"
#include "fileops/NewFile.h"
#include "fileops/UniqueFd.h"

namespace harbrook::fileops {
namespace {

namespace fs = std::filesystem;

std::error_code errorOf(std::errc value)
{
    return std::make_error_code(value);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `destination` lies inside the folder `source`: a folder cannot be moved into itself.
// The walk goes up through ".." from the destination's folder, so links and relative paths count
// as the kernel sees them.
bool insideItself(const char* source, const char* destination)
{
    struct stat moved {};
    if (lstat(source, &moved) != 0 || !S_ISDIR(moved.st_mode)) return false;
    UniqueFd folder(open(folderOf(destination).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // A depth limit, so a file system that answers strangely cannot keep the walk going.
    for (int depth = 0; folder.valid() && depth < 4096; ++depth) {
        struct stat here {};
        if (fstat(folder.get(), &here) != 0) return false;
        if (sameFile(here, moved)) return true;
        UniqueFd parent(openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat up {};
        if (!parent.valid() || fstat(parent.get(), &up) != 0 || sameFile(up, here)) return false;
        folder = std::move(parent);
    }
    return false;
}

// A folder on a file system without RENAME_NOREPLACE: an empty folder made in its place claims
// the name (mkdir never replaces), and a folder may be renamed over an empty one.
std::error_code renameFolderNoReplace(const char* from, const char* to)
{
    if (mkdir(to, 0700) != 0) return lastError();
    if (rename(from, to) != 0) {
        const std::error_code error = lastError();
        rmdir(to);
        return error;
    }
    return {};
}

// Renames without ever replacing an existing file. File systems that reject the flag get a hard
// link and an unlink instead, which fails on an existing destination just the same.
std::error_code renameNoReplace(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL) return lastError();
    // EINVAL means the flag is unknown here, or a folder was to go into its own subfolder.
    if (insideItself(from, to)) return FileOpError::IntoItself;
    if (struct stat details{}; lstat(from, &details) == 0 && S_ISDIR(details.st_mode)) {
        return renameFolderNoReplace(from, to);
    }
    return renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

bool copyFileRangeUnsupported(int error)
{
    // Older kernels and some file systems refuse copy_file_range; plain read/write still works.
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == EPERM ||
           error == ETXTBSY;
}

// Copies the first `size` bytes of one file into another: a clone where the file system shares
// data between files, else copy_file_range (the kernel moves the data, or the file systems
// exchange it themselves), else read and write. Only the source's data is copied: its holes
// (found with SEEK_DATA and SEEK_HOLE) are skipped and stay holes in the copy, so a preallocated
// download of a few gigabytes with a few kilobytes in it costs a few kilobytes. The data goes in
// pieces whose length adapts to take a few tens of milliseconds, so progress is told often even
// on a slow stick without a system call per few kilobytes on a fast disk.
class ContentCopy {
public:
    ContentCopy(int in, int out, std::int64_t size, const CopyProgress& progress)
        : m_in(in), m_out(out), m_size(size), m_progress(progress)
    {
    }

    std::error_code run()
    {
        if (m_size > 0 && cloned()) return trimClone();
        if (const std::error_code error = checkFreeSpace()) return error;
        while (m_done < m_size) {
            const auto [dataStart, dataEnd] = nextData(m_done);
            // Skipped holes count as done: progress is told in bytes of the file, as its size is.
            m_done = dataStart;
            if (const std::error_code error = copyData(dataEnd)) return error;
        }
        // The file ends as long as the source, however much of its end is hole. Only then: a
        // truncate to the size the file has already would still cost a journal entry per file.
        if (m_written < m_size && ftruncate(m_out, m_size) != 0) return lastError();
        if (m_progress && m_told < m_size && !m_progress(m_size)) return errorOf(std::errc::operation_canceled);
        return checkSourceEnd();
    }

private:
    static constexpr std::int64_t kMinPiece = std::int64_t{64} << 10;
    static constexpr std::int64_t kMaxPiece = std::int64_t{64} << 20;
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

    bool cloned() const { return ioctl(m_out, FICLONE, m_in) == 0; }

    // A clone takes the whole file as it is now, so what it grew by since the copy began is cut off.
    std::error_code trimClone()
    {
        struct stat details {};
        if (fstat(m_out, &details) != 0) return lastError();
        if (details.st_size < m_size) return FileOpError::SourceChanged;
        if (details.st_size > m_size && ftruncate(m_out, m_size) != 0) return lastError();
        if (m_progress && !m_progress(m_size)) return errorOf(std::errc::operation_canceled);
        return {};
    }

    // The next stretch of data at or after `offset`, as [start, end) within the size copied; it
    // starts at the size when only hole is left. A file system that cannot tell its holes (or a
    // source cut shorter meanwhile, which checkSourceEnd reports) counts as data to the end.
    [[nodiscard]] std::pair<std::int64_t, std::int64_t> nextData(std::int64_t offset) const
    {
        const off_t start = lseek(m_in, offset, SEEK_DATA);
        if (start < 0) return errno == ENXIO ? std::pair{m_size, m_size} : std::pair{offset, m_size};
        if (start >= m_size) return {m_size, m_size};
        const off_t end = lseek(m_in, start, SEEK_HOLE);
        const std::int64_t stop = end < 0 ? m_size : std::min<std::int64_t>(end, m_size);
        // A hole that starts where the data does can only be the file changing under the walk.
        return {start, stop > start ? stop : m_size};
    }

    // Refuses, before anything is written, a copy whose data cannot fit in the destination's free
    // space: only the data is written, so that is what must fit, not the size with its holes.
    std::error_code checkFreeSpace() const
    {
        std::int64_t data = 0;
        for (std::int64_t offset = 0; offset < m_size;) {
            const auto [start, end] = nextData(offset);
            data += end - start;
            offset = end;
        }
        struct statvfs space {};
        if (fstatvfs(m_out, &space) != 0) return {};  // nothing known: the writes will tell
        // Root may use the blocks kept back for it; anyone else only those available to all.
        const auto blocks = geteuid() == 0 ? space.f_bfree : space.f_bavail;
        const auto freeBytes = static_cast<std::int64_t>(std::min<unsigned long long>(
            static_cast<unsigned long long>(blocks) * space.f_frsize, std::numeric_limits<std::int64_t>::max()));
        if (space.f_blocks > 0 && data > freeBytes) return errorOf(std::errc::no_space_on_device);
        return {};
    }

    // Copies the source's data from where the copy stands up to `end`, in pieces.
    std::error_code copyData(std::int64_t end)
    {
        while (m_done < end) {
            const auto started = std::chrono::steady_clock::now();
            std::int64_t count = 0;
            if (const std::error_code error = copyPiece(std::min(m_piece, end - m_done), count)) return error;
            // The source ended before the size it had when the copy began: it shrank.
            if (count == 0) return FileOpError::SourceChanged;
            m_done += count;
            m_written = m_done;
            adaptPiece(std::chrono::steady_clock::now() - started);
            m_told = m_done;
            if (m_progress && !m_progress(m_done)) return errorOf(std::errc::operation_canceled);
        }
        return {};
    }

    std::error_code copyPiece(std::int64_t length, std::int64_t& count)
    {
        while (m_kernelCopy) {
            loff_t inOffset = m_done;
            loff_t outOffset = m_done;
            const ssize_t copied =
                copy_file_range(m_in, &inOffset, m_out, &outOffset, static_cast<std::size_t>(length), 0);
            if (copied > 0) {
                count = copied;
                return {};
            }
            if (copied < 0 && errno == EINTR) continue;
            if (copied < 0 && !copyFileRangeUnsupported(errno)) return lastError();
            // Some pseudo file systems report an early end to copy_file_range, so read/write confirms it.
            m_kernelCopy = false;
        }
        if (m_buffer.empty()) m_buffer.resize(kBufferSize);
        for (;;) {
            const ssize_t read =
                pread(m_in, m_buffer.data(), std::min(m_buffer.size(), static_cast<std::size_t>(length)), m_done);
            if (read < 0 && errno == EINTR) continue;
            if (read < 0) return lastError();
            count = read;
            return writeAllAt(m_out, m_buffer.data(), static_cast<std::size_t>(read), m_done);
        }
    }

    void adaptPiece(std::chrono::steady_clock::duration took)
    {
        using namespace std::chrono_literals;
        if (took < 15ms && m_piece < kMaxPiece) m_piece *= 2;
        if (took > 60ms && m_piece > kMinPiece) m_piece /= 2;
    }

    // After `size` bytes: a source that is shorter now shrank after its end was read; one that
    // holds more without being longer is a pseudo file whose size means nothing.
    std::error_code checkSourceEnd() const
    {
        char probe = 0;
        ssize_t more = 0;
        do {
            more = pread(m_in, &probe, 1, m_size);
        } while (more < 0 && errno == EINTR);
        if (more < 0) return lastError();
        struct stat now {};
        if (fstat(m_in, &now) != 0) return lastError();
        if (now.st_size < m_size) return FileOpError::SourceChanged;
        if (more > 0 && now.st_size <= m_size) return FileOpError::IncompleteCopy;
        return {};
    }

    const int m_in;
    const int m_out;
    const std::int64_t m_size;
    const CopyProgress& m_progress;
    std::int64_t m_done = 0;
    std::int64_t m_told = 0;     // the last count progress was told
    std::int64_t m_written = 0;  // where the data written so far ends
    std::int64_t m_piece = std::int64_t{1} << 20;
    bool m_kernelCopy = true;
    std::vector<char> m_buffer;
};

// What the new file takes from its source beside the content. A move leaves the file as it was;
// a copy is a new file of the user's, so it keeps only what describes the content.
enum class Purpose { Copy, Move };

// The names of the file's extended attributes, each ending in a NUL; empty when it has none or
// they cannot be listed.
std::vector<char> attributeNames(int fd)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size <= 0) return {};
        std::vector<char> names(static_cast<std::size_t>(size));
        const ssize_t got = flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) return {};  // ERANGE: the list grew meanwhile, so ask again
    }
    return {};
}

bool wantedAttribute(std::string_view name, Purpose purpose)
{
    if (purpose == Purpose::Copy) return name.starts_with("user.");
    // The security label is the destination's to give, by its own policy, as it is for any new file.
    return name != "security.selinux";
}

// Copies the extended attributes (a move: ACLs and the rest too, as far as the caller may set
// them). One the destination's file system does not take is left behind, as mv does, rather than
// failing the whole operation.
void copyAttributes(int in, int out, Purpose purpose)
{
    const std::vector<char> names = attributeNames(in);
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* const name = names.data() + at;
        at += std::strlen(name) + 1;
        if (!wantedAttribute(name, purpose)) continue;
        const ssize_t size = fgetxattr(in, name, nullptr, 0);
        if (size < 0) continue;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = fgetxattr(in, name, value.data(), value.size());
        if (got < 0) continue;
        (void)fsetxattr(out, name, value.data(), static_cast<std::size_t>(got), 0);
    }
}

// Gives the new file what a move keeps of its source beside the content and times, in an order where each step
// keeps the ones before: a change of owner clears setuid and setgid bits (and file capabilities), so the owner
// comes first, and the permissions after the attributes (an ACL sets the group bits).
std::error_code keepOwnerAttributesAndMode(int in, int out, const struct stat& source, bool& ownerKept)
{
    ownerKept = fchown(out, source.st_uid, source.st_gid) == 0;
    if (!ownerKept) {
        // Not permitted for another user's file: the group alone, where the caller is in it. Where that is refused
        // too, the file stays the caller's.
        [[maybe_unused]] const int groupKept = fchown(out, static_cast<uid_t>(-1), source.st_gid);
        struct stat now {};
        ownerKept = fstat(out, &now) == 0 && now.st_uid == source.st_uid;
    }
    copyAttributes(in, out, Purpose::Move);
    if (fchmod(out, source.st_mode & 07777) != 0) return lastError();
    return {};
}

// Gives the new file its source's metadata: a move's copy keeps what keepOwnerAttributesAndMode keeps (an owner
// that cannot be kept is not worth failing the move for), a copy only what describes the content; both keep the
// times, which come last.
std::error_code copyMetadata(int in, int out, const struct stat& source, Purpose purpose)
{
    if (purpose == Purpose::Move) {
        bool ownerKept = false;
        if (const std::error_code error = keepOwnerAttributesAndMode(in, out, source, ownerKept)) return error;
    } else {
        copyAttributes(in, out, purpose);
        // A copy belongs to whoever made it, so it never carries setuid, setgid or sticky bits.
        if (fchmod(out, source.st_mode & 0777) != 0) return lastError();
    }
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (futimens(out, times) != 0) return lastError();
    return {};
}

// Fills the pending file with the source's content as far as its size when the copy began (`source`), with the
// metadata its purpose keeps. A move's copy is on disk when this returns, since the source is removed next; a
// copy's may stay in the cache, since a copy lost to a crash loses nothing.
std::error_code fillPending(int in, const struct stat& source, NewFile& pending, Purpose purpose,
                            const CopyProgress& progress)
{
    if (const std::error_code error = ContentCopy(in, pending.fd(), source.st_size, progress).run()) return error;
    if (const std::error_code error = copyMetadata(in, pending.fd(), source, purpose)) return error;
    if (purpose == Purpose::Move && fsync(pending.fd()) != 0) return lastError();
    return {};
}

// The same in a new pending file in `folder`.
std::error_code copyToPending(int in, const struct stat& source, const fs::path& folder, NewFile& pending,
                              Purpose purpose, const CopyProgress& progress)
{
    if (const std::error_code error = pending.create(folder, ".harbrook-copy-")) return error;
    return fillPending(in, source, pending, purpose, progress);
}

// The second half of a move across file systems, once `created` holds the source's content: the
// source goes only after the copy's name is safely on disk, and the copy goes if the source cannot.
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

std::error_code checkUnchangedSince(int fd, const struct stat& before)
{
    struct stat now {};
    if (fstat(fd, &now) != 0) return lastError();
    const bool sameTime = now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    if (now.st_size != before.st_size || !sameTime) return FileOpError::SourceChanged;
    return {};
}

// The source of a move across file systems, held through its folder: the name is looked up in
// the folder opened at the start whatever happens to the path meanwhile, and is removed only
// while it still names the file that was copied.
class MoveSource {
public:
    std::error_code open(const fs::path& source)
    {
        UniqueFd folder(::open(folderOf(source).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid()) return lastError();
        return openAt(folder.get(), source.filename().native());
    }
    // The file `name` in the open folder `folder` (which this object holds a descriptor of its own to).
    std::error_code openAt(int folder, const std::string& name)
    {
        m_name = name;
        m_folder = UniqueFd(fcntl(folder, F_DUPFD_CLOEXEC, 0));
        if (!m_folder.valid()) return lastError();
        // O_NONBLOCK: should a FIFO take the name meanwhile, opening it must not wait for a writer.
        m_file = UniqueFd(openat(m_folder.get(), m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!m_file.valid()) return lastError();
        if (fstat(m_file.get(), &m_details) != 0) return lastError();
        if (!S_ISREG(m_details.st_mode)) return FileOpError::NotRegularFile;
        if (fcntl(m_file.get(), F_SETFL, 0) != 0) return lastError();
        return {};
    }
    [[nodiscard]] int fd() const { return m_file.get(); }
    [[nodiscard]] const struct stat& details() const { return m_details; }

    // Removes the name once the copy at `created` is safely on disk. A name that now belongs to
    // another file (saved over the source during the copy) is left alone, and so is the copy:
    // ReplacedDuringMove. A name already gone leaves nothing to remove.
    std::error_code remove(const fs::path& created) const
    {
        const UniqueFd folder(::open(folderOf(created).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid()) {
            const std::error_code error = lastError();
            unlink(created.c_str());
            return error;
        }
        return removeAt(folder.get(), created.filename().native());
    }
    // The same for the copy `createdName` in the open folder `createdFolder`.
    std::error_code removeAt(int createdFolder, const std::string& createdName) const
    {
        std::error_code error = syncAt(createdFolder);
        struct stat now {};
        if (!error && fstatat(m_folder.get(), m_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return {};
            error = lastError();
        }
        if (!error && !sameFile(now, m_details)) return FileOpError::ReplacedDuringMove;
        if (!error && unlinkat(m_folder.get(), m_name.c_str(), 0) != 0) error = lastError();
        if (error) unlinkat(createdFolder, createdName.c_str(), 0);
        return error;
    }

private:
    std::string m_name;
    UniqueFd m_folder;
    UniqueFd m_file;
    struct stat m_details {};
};

std::error_code moveAcross(const fs::path& source, const fs::path& destination, const CopyProgress& progress)
{
    struct stat details {};
    if (lstat(source.c_str(), &details) != 0) return lastError();
    // Checked before the copy: the kernel reports the file system change before an existing destination.
    if (struct stat existing{}; lstat(destination.c_str(), &existing) == 0) return errorOf(std::errc::file_exists);
    if (S_ISLNK(details.st_mode)) return moveLinkAcross(source, destination);
    if (!S_ISREG(details.st_mode)) return FileOpError::NotRegularFile;

    // The size to copy is the one of the file opened, whatever the name pointed to a moment before.
    MoveSource in;
    if (const std::error_code error = in.open(source)) return error;
    NewFile pending;
    if (const std::error_code error =
            copyToPending(in.fd(), in.details(), folderOf(destination), pending, Purpose::Move, progress)) {
        return error;
    }
    // The source goes next, so it must still be what was copied: a download still being written
    // grows while it is moved, and removing it would lose what it gained since the copy began.
    if (const std::error_code error = checkUnchangedSince(in.fd(), in.details())) return error;
    if (const std::error_code error = pending.publish(destination.filename().native(), Existing::Keep)) return error;
    return in.remove(destination);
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
            case FileOpError::SourceChanged:
                return "The file changed while it was being copied.";
            case FileOpError::ReplacedDuringMove:
                return "The file was replaced while it was being moved; both versions were kept.";
            case FileOpError::IntoItself:
                return "A folder cannot be moved into itself or into one of its own subfolders.";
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

std::error_code MoveFile(const fs::path& source, const fs::path& destination, const CopyProgress& progress)
{
    struct stat from {};
    struct stat to {};
    if (lstat(source.c_str(), &from) != 0) return lastError();
    if (lstat(destination.c_str(), &to) == 0 && sameFile(from, to)) return FileOpError::SameFile;
    const std::error_code error = renameNoReplace(source.c_str(), destination.c_str());
    if (error != std::errc::cross_device_link) return error;
    return moveAcross(source, destination, progress);
}

std::error_code MoveFileAcrossAt(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
                                 const CopyProgress& progress)
{
    // Checked before the copy, as a rename would have failed on it.
    if (struct stat existing{}; fstatat(toFolder, toName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return errorOf(std::errc::file_exists);
    MoveSource in;
    if (const std::error_code error = in.openAt(fromFolder, fromName)) return error;
    NewFile pending;
    if (const std::error_code error = pending.create(toFolder, ".harbrook-copy-")) return error;
    if (const std::error_code error = fillPending(in.fd(), in.details(), pending, Purpose::Move, progress))
        return error;
    if (const std::error_code error = checkUnchangedSince(in.fd(), in.details())) return error;
    if (const std::error_code error = pending.publish(toName, Existing::Keep)) return error;
    return in.removeAt(toFolder, toName);
}

std::error_code KeepOwnerAndAttributes(int in, int out, bool& ownerKept)
{
    struct stat source {};
    if (fstat(in, &source) != 0) return lastError();
    return keepOwnerAttributesAndMode(in, out, source, ownerKept);
}

std::error_code CopyFile(const fs::path& source, const fs::path& destination, bool overwrite,
                         const CopyProgress& progress)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    const UniqueFd in(open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) return lastError();
    struct stat details {};
    if (fstat(in.get(), &details) != 0) return lastError();
    if (!S_ISREG(details.st_mode)) return FileOpError::NotRegularFile;
    if (fcntl(in.get(), F_SETFL, 0) != 0) return lastError();
    if (const std::error_code error = checkCopyDestination(destination, details, overwrite)) return error;

    NewFile pending;
    if (const std::error_code error =
            copyToPending(in.get(), details, folderOf(destination), pending, Purpose::Copy, progress)) {
        return error;
    }
    return pending.publish(destination.filename().native(), overwrite ? Existing::Replace : Existing::Keep);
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

std::string errorSentence(const std::error_code& error)
{
    if (!error) return {};
    if (error.category() == fileOpCategory()) return error.message();
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() != std::generic_category()) return error.message() + '.';
    switch (static_cast<std::errc>(condition.value())) {
        case std::errc::file_exists:
            return "A file of that name is already there.";
        case std::errc::no_such_file_or_directory:
            return "The file or folder does not exist.";
        case std::errc::permission_denied:
        case std::errc::operation_not_permitted:
            return "Permission denied.";
        case std::errc::no_space_on_device:
            return "No space left on the device.";
        case std::errc::read_only_file_system:
            return "The disk is read-only.";
        case std::errc::is_a_directory:
            return "The destination is a folder.";
        case std::errc::device_or_resource_busy:
        case std::errc::text_file_busy:
            return "The file is in use.";
        case std::errc::filename_too_long:
            return "The name is too long.";
        default:
            // strerror's text is English and short; make it a sentence.
            return error.message() + '.';
    }
}

}  // namespace harbrook::fileops
