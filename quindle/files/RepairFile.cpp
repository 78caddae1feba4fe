#include "files/RepairFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/input/MappedFile.h"
#include "fileops/FileCalls.h"
#include "fileops/FileOperations.h"
#include "fileops/NewFile.h"
#include "fileops/UniqueFd.h"
#include "files/LossRecord.h"
#include "files/Quarantine.h"

namespace fs = std::filesystem;

namespace quindle {

namespace {

using harbrook::fileops::lastError;

// Writes the repaired bytes into the new file, gives it what a move would keep of the original (`original`, open):
// owner and group where permitted, extended attributes, permissions; and flushes it to the disk. `ownerKept`
// tells whether the new file has the original's owner.
std::error_code writeRepaired(int fd, const std::vector<std::uint8_t>& bytes, int original, bool& ownerKept)
{
    if (const std::error_code error = harbrook::fileops::writeAllAt(fd, bytes.data(), bytes.size(), 0)) return error;
    if (const std::error_code error = harbrook::fileops::KeepOwnerAndAttributes(original, fd, ownerKept)) return error;
    return harbrook::fileops::syncAt(fd);
}

// The user's name for `uid`, or its number.
std::string ownerName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
    return "user " + std::to_string(uid);
}

// Reads the file back: what reached the disk must be what was meant to.
bool holds(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    std::size_t done = 0;
    while (true) {
        const ssize_t got = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return done == bytes.size();
        const auto count = static_cast<std::size_t>(got);
        if (done + count > bytes.size() || std::memcmp(buffer.data(), bytes.data() + done, count) != 0) return false;
        done += count;
    }
}

FileRepair failed(const std::string& what, const std::error_code& error)
{
    return {FileRepairStatus::Error, what + ": " + error.message(), {}, false};
}

FileRepair changedMeanwhile(const std::string& change)
{
    return {FileRepairStatus::Refused,
            "The file changed while it was being repaired: " + change + ". Repair it once nothing writes to it.",
            {},
            false};
}

}  // namespace

FileRepair repairFile(const fs::path& file, const fs::path& quarantine, const RepairOptions& options)
{
    struct stat before {};
    if (lstat(file.c_str(), &before) != 0) return failed("The file cannot be read", lastError());
    if (S_ISLNK(before.st_mode))
        return {FileRepairStatus::Refused, "This is a symbolic link; repair the file it points to.", {}, false};

    MappedFile original;
    std::string error;
    if (!original.open(file, error)) return {FileRepairStatus::Error, error, {}, false};
    RepairOptions reading = options;
    reading.mapping = &original;
    const RepairResult repair = repairBytes(original.bytes(), reading);
    if (const std::string change = original.changeSinceOpened(file); !change.empty()) return changedMeanwhile(change);
    if (repair.status == RepairStatus::NothingToRepair) return {FileRepairStatus::NothingToRepair, {}, {}, false};
    if (repair.status == RepairStatus::Refused) return {FileRepairStatus::Refused, repair.summary, {}, false};

    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // Beside the original, so that it can take the original's name without a copy; it has no visible name until
    // then, and is gone unless it took that name.
    // The original once more, for what the repaired file keeps of it: the very file that was read.
    const harbrook::fileops::UniqueFd source(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!source.valid() || fstat(source.get(), &opened) != 0 || opened.st_dev != before.st_dev ||
        opened.st_ino != before.st_ino)
        return changedMeanwhile("it was replaced by another file");
    harbrook::fileops::NewFile repaired;
    if (const std::error_code e = repaired.create(folder, ".quindle-repair-"))
        return failed("No new file can be made beside it", e);
    bool ownerKept = false;
    if (const std::error_code e = writeRepaired(repaired.fd(), repair.bytes, source.get(), ownerKept))
        return failed("The repaired file could not be written", e);
    if (!holds(repaired.fd(), repair.bytes))
        return failed("The repaired file reads back differently", std::make_error_code(std::errc::io_error));
    // The last moment to notice a writer: from here on the original is moved, not read.
    if (const std::string change = original.changeSinceOpened(file); !change.empty()) return changedMeanwhile(change);

    // The original's record names the repaired file as it takes the original's place (its name keeps its inode,
    // size and modification time), so that restoring the original can undo the repair.
    struct stat written {};
    if (fstat(repaired.fd(), &written) != 0) return failed("The repaired file cannot be looked at", lastError());
    const RepairedCopy copy{{std::uint64_t(written.st_dev), std::uint64_t(written.st_ino)},
                            std::uint64_t(written.st_size),
                            std::int64_t{written.st_mtim.tv_sec} * 1'000'000'000 + written.st_mtim.tv_nsec};

    std::error_code absoluteError;
    const fs::path origin = fs::absolute(file, absoluteError).lexically_normal();
    // Missing audio the repaired file can no longer show is recorded before the file takes the original's place:
    // a repair that cannot leave that record is no repair.
    if (!repair.missing.empty())
        if (const std::error_code e =
                recordMissingAudio(quarantine, absoluteError ? file : origin, repair.fingerprint, repair.missing))
            return failed("What is missing could not be recorded in the Quarantine folder", e);
    fs::path movedTo;
    // Only the original that was read: a file another repair put in its place meanwhile stays.
    if (const std::error_code e =
            quarantineFile(file, quarantine, movedTo, FileIdentity{before.st_dev, before.st_ino}, copy))
        return failed("The original could not be moved into the Quarantine folder", e);
    if (const std::error_code e = repaired.publish(file.filename().native(), harbrook::fileops::Existing::Keep)) {
        // Someone took the name in the meantime: the original goes back (under a free name if need be).
        fs::path restoredTo;
        const std::error_code undo = restoreFile({movedTo, absoluteError ? file : origin, {}, {}}, restoredTo);
        std::string what = "The repaired file could not take the original's name";
        if (undo) what += " (the original stays in the Quarantine folder)";
        return failed(what, e);
    }
    harbrook::fileops::syncFolder(folder);
    std::string summary = repair.summary;
    if (!ownerKept)
        summary += std::string(summary.empty() ? "" : " ") + "The repaired file belongs to " + ownerName(::geteuid()) +
                   ": the original's owner, " + ownerName(before.st_uid) + ", could not be kept.";
    return {FileRepairStatus::Repaired, summary, movedTo, repair.stillIncomplete};
}

}  // namespace quindle
