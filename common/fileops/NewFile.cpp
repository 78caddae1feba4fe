#include "fileops/NewFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "fileops/FileCalls.h"

namespace harbrook::fileops {

namespace {

// An unnamed file gets its name through /proc, so that has to be mounted.
bool canNameUnnamedFiles()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

bool unnamedFilesUnsupported(int error)
{
    // EISDIR: kernels older than O_TMPFILE take it for O_DIRECTORY.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

std::string randomName(std::string_view prefix)
{
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::string name(prefix);
    for (int i = 0; i < 8; ++i) name += kLetters[random() % kLetters.size()];
    return name;
}

}  // namespace

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

NewFile::~NewFile()
{
    if (!m_hidden.empty()) ::unlinkat(m_folder, m_hidden.c_str(), 0);
}

std::error_code NewFile::create(const std::filesystem::path& folder, std::string_view hiddenPrefix, mode_t mode)
{
    // O_PATH: a folder the user may write to but not list still takes new files.
    m_ownFolder.reset(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!m_ownFolder) return lastError();
    return create(m_ownFolder.get(), hiddenPrefix, mode);
}

std::error_code NewFile::create(int folder, std::string_view hiddenPrefix, mode_t mode)
{
    m_folder = folder;
    m_prefix = hiddenPrefix;
    if (canNameUnnamedFiles()) {
        m_fd.reset(::openat(m_folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (m_fd) return {};
        if (!unnamedFilesUnsupported(errno)) return lastError();
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = randomName(m_prefix);
        // O_EXCL: an existing file (or a link planted under that name) is never taken over.
        m_fd.reset(::openat(m_folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (m_fd) {
            m_hidden = std::move(name);
            return {};
        }
        if (errno != EEXIST) return lastError();
    }
    return std::make_error_code(std::errc::file_exists);
}

std::error_code NewFile::linkUnnamed(const std::string& name) const
{
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), m_folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return lastError();
    return {};
}

// An unnamed file about to replace another: linkat never replaces, so it takes a hidden name first
// and is renamed over the existing file from there, in one step.
std::error_code NewFile::takeHiddenName()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = randomName(m_prefix);
        const std::error_code error = linkUnnamed(name);
        if (!error) {
            m_hidden = std::move(name);
            return {};
        }
        if (error != std::errc::file_exists) return error;
    }
    return std::make_error_code(std::errc::file_exists);
}

std::error_code NewFile::publish(const std::string& name, Existing existing)
{
    if (m_hidden.empty()) {
        const std::error_code error = linkUnnamed(name);
        if (error != std::errc::file_exists || existing == Existing::Keep) return error;
        if (const std::error_code hiddenError = takeHiddenName()) return hiddenError;
    }
    if (existing == Existing::Replace) {
        if (::renameat(m_folder, m_hidden.c_str(), m_folder, name.c_str()) != 0) return lastError();
    } else if (const std::error_code error = renameNoReplaceAt(m_folder, m_hidden.c_str(), m_folder, name.c_str())) {
        return error;
    }
    m_hidden.clear();
    return {};
}

}  // namespace harbrook::fileops
