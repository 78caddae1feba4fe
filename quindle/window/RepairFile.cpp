#include "RepairFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "MappedFile.h"
#include "Quarantine.h"

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// The repaired file while it is written and checked, in the original's folder so that it can take the
// original's name without a copy. Where the file system has unnamed files (O_TMPFILE) it has no name until it
// is complete; elsewhere it has a hidden one. Either way it is gone unless it was given its name.
class NewFile {
public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        if (!hidden_.empty()) unlink(hidden_.c_str());
        if (fd_ >= 0) close(fd_);
    }

    std::error_code create(const fs::path& folder)
    {
        fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0 && access("/proc/self/fd", X_OK) == 0) return {};
        if (fd_ >= 0) close(fd_), fd_ = -1;
        // mkostemp creates with O_EXCL: an existing file is never taken over.
        std::string name = folder.native() + "/.quindle-repair-XXXXXX";
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) return lastError();
        hidden_ = std::move(name);
        return {};
    }

    // Writes everything, gives it the original's permissions and owner, and flushes it to the disk.
    std::error_code write(const std::vector<std::uint8_t>& bytes, const struct stat& like) const
    {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t written = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return written < 0 ? lastError() : std::make_error_code(std::errc::io_error);
            done += static_cast<std::size_t>(written);
        }
        if (fchmod(fd_, like.st_mode & 07777) != 0) return lastError();
        if (fchown(fd_, like.st_uid, like.st_gid) != 0) {
            // Only root may give a file away; a user's own files keep their owner anyway.
        }
        if (fsync(fd_) != 0) return lastError();
        return {};
    }

    // Reads the file back: what reached the disk must be what was meant to.
    bool holds(const std::vector<std::uint8_t>& bytes) const
    {
        std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
        std::size_t done = 0;
        while (true) {
            const ssize_t got = pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) return done == bytes.size();
            const auto count = static_cast<std::size_t>(got);
            if (done + count > bytes.size() || std::memcmp(buffer.data(), bytes.data() + done, count) != 0)
                return false;
            done += count;
        }
    }

    // Gives the file its name; never replaces a file that has that name.
    std::error_code publish(const fs::path& name)
    {
        if (hidden_.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return lastError();
            return {};
        }
        if (renameat2(AT_FDCWD, hidden_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL) return lastError();
            // A file system without the flag: a hard link fails on an existing name just the same.
            if (link(hidden_.c_str(), name.c_str()) != 0) return lastError();
            unlink(hidden_.c_str());
        }
        hidden_.clear();
        return {};
    }

private:
    int fd_ = -1;
    std::string hidden_;
};

void syncFolder(const fs::path& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

FileRepair failed(const std::string& what, const std::error_code& error)
{
    return {FileRepairStatus::Error, what + ": " + error.message(), {}};
}

FileRepair changedMeanwhile(const std::string& change)
{
    return {FileRepairStatus::Refused,
            "The file changed while it was being repaired: " + change + ". Repair it once nothing writes to it.",
            {}};
}

}  // namespace

FileRepair repairFile(const fs::path& file, const fs::path& quarantine, const RepairOptions& options)
{
    struct stat before {};
    if (lstat(file.c_str(), &before) != 0) return failed("The file cannot be read", lastError());
    if (S_ISLNK(before.st_mode))
        return {FileRepairStatus::Refused, "This is a symbolic link; repair the file it points to.", {}};

    MappedFile original;
    std::string error;
    if (!original.open(file, error)) return {FileRepairStatus::Error, error, {}};
    RepairResult repair = repairBytes(original.bytes(), options);
    if (const std::string change = original.changeSinceOpened(file); !change.empty()) return changedMeanwhile(change);
    if (repair.status == RepairStatus::NothingToRepair) return {FileRepairStatus::NothingToRepair, {}, {}};
    if (repair.status == RepairStatus::Refused) return {FileRepairStatus::Refused, repair.summary, {}};

    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    NewFile repaired;
    if (const std::error_code e = repaired.create(folder)) return failed("No new file can be made beside it", e);
    if (const std::error_code e = repaired.write(repair.bytes, before))
        return failed("The repaired file could not be written", e);
    if (!repaired.holds(repair.bytes))
        return failed("The repaired file reads back differently", std::make_error_code(std::errc::io_error));
    // The last moment to notice a writer: from here on the original is moved, not read.
    if (const std::string change = original.changeSinceOpened(file); !change.empty()) return changedMeanwhile(change);

    std::error_code absoluteError;
    const fs::path origin = fs::absolute(file, absoluteError).lexically_normal();
    fs::path movedTo;
    // Only the original that was read: a file another repair put in its place meanwhile stays.
    if (const std::error_code e = quarantineFile(file, quarantine, movedTo, FileIdentity{before.st_dev, before.st_ino}))
        return failed("The original could not be moved into the Quarantine folder", e);
    if (const std::error_code e = repaired.publish(file)) {
        // Someone took the name in the meantime: the original goes back (under a free name if need be).
        fs::path restoredTo;
        const std::error_code undo = restoreFile({movedTo, absoluteError ? file : origin, {}}, restoredTo);
        std::string what = "The repaired file could not take the original's name";
        if (undo) what += " (the original stays in the Quarantine folder)";
        return failed(what, e);
    }
    syncFolder(folder);
    return {FileRepairStatus::Repaired, repair.summary, movedTo};
}

}  // namespace quindle::window
