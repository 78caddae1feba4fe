/*
 * Thin error-code wrappers over system calls. A call interrupted by a signal is retried, and a
 * failure is turned into an error code by lastError, which must read errno before any later call
 * changes it. renameNoReplaceAt falls back to a hard link and an unlink when the flag is refused.
 */
#include "fileops/FileCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fileops/UniqueFd.h"

namespace harbrook::fileops {

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

std::error_code writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return lastError();
        // A write of zero bytes would loop forever, so it is reported as an I/O error.
        if (written == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::error_code writeAllAt(int fd, const void* bytes, std::size_t size, off_t offset)
{
    const char* data = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return lastError();
        if (written == 0) return std::make_error_code(std::errc::io_error);
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return {};
}

std::error_code syncAt(int fd)
{
    return ::fsync(fd) == 0 ? std::error_code() : lastError();
}

std::error_code syncFolder(const std::filesystem::path& folder)
{
    // An empty folder path means the current folder.
    const UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return lastError();
    return syncAt(dir.get());
}

std::error_code renameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return {};
    // Only EINVAL leads to the fallback; any other failure is returned as it is.
    if (errno != EINVAL) return lastError();
    if (::linkat(fromFolder, from, toFolder, to, 0) != 0) return lastError();
    // The error is captured before the cleanup unlink can change errno, and the new name is
    // removed so the file keeps a single name.
    if (::unlinkat(fromFolder, from, 0) != 0) {
        const std::error_code error = lastError();
        ::unlinkat(toFolder, to, 0);
        return error;
    }
    return {};
}

}  // namespace harbrook::fileops
