#include "files/Quarantine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fileops/FileCalls.h"
#include "fileops/FreeName.h"
#include "fileops/NewFile.h"

namespace fs = std::filesystem;

namespace quindle {

namespace {

constexpr const char* kQuarantine = "Quarantine";
constexpr const char* kRecords = ".quindle-origins";
// A record is a path; anything much longer is not one of ours.
constexpr std::size_t kLongestRecord = 64 * 1024;
constexpr int kMostNumbers = 10000;

using harbrook::fileops::lastError;
using harbrook::fileops::numberedName;

// "dl/Quarantine/" names the same folder as "dl/Quarantine".
fs::path withoutTrailingSeparator(const fs::path& path)
{
    return path.has_filename() || !path.has_parent_path() ? path : path.parent_path();
}

using harbrook::fileops::folderOf;

constexpr FolderRule kOwnFolder{false, true, QuarantineError::QuarantineNotFolder, QuarantineError::QuarantineNotYours};

// The folder the Quarantine folder is in, the Quarantine folder and its records folder, open. The first is
// the user's choice and followed wherever it leads; the other two come with the download folder and are
// taken only as real folders of this user.
struct QuarantineFolders {
    UniqueFd parent;
    UniqueFd quarantine;
    UniqueFd records;

    std::error_code open(const fs::path& path, bool create)
    {
        const fs::path folder = withoutTrailingSeparator(path);
        if (const std::error_code error = openFolder(folderOf(folder), parent)) return error;
        FolderRule rule = kOwnFolder;
        rule.create = create;
        bool madeQuarantine = false;
        bool madeRecords = false;
        if (const std::error_code error =
                openFolderAt(parent.get(), folder.filename().native(), rule, quarantine, madeQuarantine))
            return error;
        if (const std::error_code error = openFolderAt(quarantine.get(), kRecords, rule, records, madeRecords))
            return error;
        // New folders' names reach the disk before anything recorded in them depends on them.
        if (madeRecords)
            if (const std::error_code error = syncAt(quarantine.get())) return error;
        if (madeQuarantine)
            if (const std::error_code error = syncAt(parent.get())) return error;
        return {};
    }
};

// One record: written whole and flushed without a name, then linked to the name it claims. The link fails when
// the name is taken, so two quarantines never share a record, and a record is whole or absent whatever happens.
class NewRecord {
public:
    explicit NewRecord(int records) : records_(records) {}

    std::error_code write(const std::string& origin)
    {
        if (const std::error_code error = file_.create(records_, ".quindle-record-")) return error;
        if (const std::error_code error = harbrook::fileops::writeAll(file_.fd(), origin)) return error;
        if (const std::error_code error = syncAt(file_.fd())) return error;
        return ::fstat(file_.fd(), &written_) == 0 ? std::error_code() : lastError();
    }

    // Takes `name` for the record; file_exists when it is taken.
    std::error_code claim(const std::string& name)
    {
        if (const std::error_code error = file_.publish(name, harbrook::fileops::Existing::Keep)) return error;
        claimed_ = name;
        return {};
    }

    // Removes the claimed name again, but only while it is still this record.
    void withdraw()
    {
        struct stat now {};
        if (claimed_.empty()) return;
        if (::fstatat(records_, claimed_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == written_.st_dev &&
            now.st_ino == written_.st_ino)
            ::unlinkat(records_, claimed_.c_str(), 0);
        claimed_.clear();
    }

private:
    int records_;
    harbrook::fileops::NewFile file_;
    std::string claimed_;
    struct stat written_ {};
};

// What a record says, and which file holds it (so that only that one is removed after a restore).
std::error_code readRecord(int records, const std::string& name, std::string& origin, struct stat& held)
{
    const UniqueFd fd(::openat(records, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ELOOP ? std::error_code(QuarantineError::NoPath) : lastError();
    if (::fstat(fd.get(), &held) != 0) return lastError();
    if (!S_ISREG(held.st_mode) || std::size_t(held.st_size) > kLongestRecord) return QuarantineError::NoPath;
    origin.assign(std::size_t(held.st_size), '\0');
    std::size_t done = 0;
    while (done < origin.size()) {
        const ssize_t got = ::read(fd.get(), origin.data() + done, origin.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return lastError();
        if (got == 0) break;
        done += std::size_t(got);
    }
    origin.resize(done);
    return {};
}

bool isRegularFileAt(int folder, const std::string& name)
{
    struct stat details {};
    return ::fstatat(folder, name.c_str(), &details, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(details.st_mode);
}

// Opens, folder by folder, the place a file goes back to below `folder`, making the missing ones when `make`
// (else the walk ends at the first one missing: it would be made). No link is followed: a link planted in the
// download folder cannot lead the file out of it. The listing and the restore both walk it, so a file the
// listing says goes back does.
std::error_code openWayBack(int folder, const fs::path& relativeFolder, bool make, UniqueFd& target)
{
    target.reset(::dup(folder));
    if (!target) return lastError();
    const FolderRule rule{make, false, QuarantineError::WayNotFolder};
    for (const fs::path& part : relativeFolder) {
        UniqueFd next;
        bool made = false;
        const std::error_code error = openFolderAt(target.get(), part.native(), rule, next, made);
        if (!make && error == std::errc::no_such_file_or_directory) return {};
        if (error) return error;
        if (made)
            if (const std::error_code synced = syncAt(target.get())) return synced;
        target = std::move(next);
    }
    return {};
}

FileIdentity identityOf(const struct stat& details)
{
    return {std::uint64_t(details.st_dev), std::uint64_t(details.st_ino)};
}

// Whether the file now called `name` is the one expected. A copy from another file system is a new file; the
// copy checked that its source kept its name throughout.
bool movedWhatWasExpected(int folder, const std::string& name, const FileIdentity& expected)
{
    struct stat details {};
    if (::fstatat(folder, name.c_str(), &details, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return identityOf(details) == expected || std::uint64_t(details.st_dev) != expected.device;
}

}  // namespace

fs::path quarantineFolder(const fs::path& folder)
{
    return folder / kQuarantine;
}

bool isQuindleQuarantine(const fs::path& folder)
{
    std::error_code ignored;
    return folder.filename() == kQuarantine && fs::is_directory(folder / kRecords, ignored);
}

std::error_code quarantineFile(const fs::path& file, const fs::path& quarantine, fs::path& movedTo,
                               const std::optional<FileIdentity>& expected)
{
    if (!file.has_filename()) return QuarantineError::NotRegularFile;
    UniqueFd source;
    if (const std::error_code error = openFolder(folderOf(file), source)) return error;
    const std::string sourceName = file.filename().native();
    struct stat details {};
    if (::fstatat(source.get(), sourceName.c_str(), &details, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    if (!S_ISREG(details.st_mode)) return QuarantineError::NotRegularFile;
    if (expected && identityOf(details) != *expected) return QuarantineError::ReplacedMeanwhile;

    std::error_code error;
    const fs::path origin = fs::absolute(file, error).lexically_normal();
    if (error) return error;
    QuarantineFolders folders;
    if ((error = folders.open(quarantine, true))) return error;
    for (int number = 1; number < kMostNumbers; ++number) {
        const std::string name = numberedName(file.filename(), number).native();
        if (nameTakenAt(folders.quarantine.get(), name)) continue;
        NewRecord record(folders.records.get());
        if ((error = record.write(origin.native()))) return error;
        error = record.claim(name);
        if (error == std::errc::file_exists) continue;  // claimed by another quarantine meanwhile
        if (!error) error = syncAt(folders.records.get());
        if (!error) error = moveAt(source.get(), sourceName, folders.quarantine.get(), name);
        if (!error && expected && !movedWhatWasExpected(folders.quarantine.get(), name, *expected)) {
            // Another file took the name between the look above and the move: it goes back untouched. Should
            // that fail, it stays here with its record, as any quarantined file.
            if (moveAt(folders.quarantine.get(), name, source.get(), sourceName))
                return QuarantineError::ReplacedMeanwhile;
            record.withdraw();
            return QuarantineError::ReplacedMeanwhile;
        }
        if (!error) {
            movedTo = withoutTrailingSeparator(quarantine) / name;
            // The move itself on disk too; were it lost, the file would only still be in its place.
            syncAt(folders.quarantine.get());
            syncAt(source.get());
            return {};
        }
        record.withdraw();
        // A file without a record holds the name: the next one.
        if (error != std::errc::file_exists) return error;
    }
    return std::make_error_code(std::errc::file_exists);
}

std::vector<QuarantinedFile> quarantinedFiles(const fs::path& quarantine, std::error_code& error)
{
    error.clear();
    std::vector<QuarantinedFile> found;
    QuarantineFolders folders;
    if ((error = folders.open(quarantine, false))) {
        if (error == std::errc::no_such_file_or_directory) error.clear();
        return found;
    }
    const fs::path shown = withoutTrailingSeparator(quarantine);
    const int listed = ::dup(folders.records.get());
    DIR* const list = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!list) {
        error = lastError();
        if (listed >= 0) ::close(listed);
        return found;
    }
    while (const dirent* entry = ::readdir(list)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !isRegularFileAt(folders.quarantine.get(), name)) continue;
        std::string origin;
        struct stat held {};
        QuarantinedFile item{shown / name, {}, readRecord(folders.records.get(), name, origin, held)};
        if (!item.refusal) {
            item.origin = origin;
            fs::path place;
            item.refusal = placeInFolder(folderOf(shown), item.origin, place);
            UniqueFd way;
            if (!item.refusal) item.refusal = openWayBack(folders.parent.get(), place.parent_path(), false, way);
        }
        found.push_back(std::move(item));
    }
    ::closedir(list);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
    return found;
}

std::error_code placeInFolder(const fs::path& folder, const fs::path& origin, fs::path& relative)
{
    const std::string& bytes = origin.native();
    if (bytes.empty() || bytes.front() != '/' || bytes.find('\0') != std::string::npos) return QuarantineError::NoPath;
    const fs::path normal = withoutTrailingSeparator(origin.lexically_normal());
    if (!normal.has_relative_path()) return QuarantineError::NoPath;

    // The folder as given (the records name it so); else the folder and the recorded one as they really are,
    // for a folder named through a link once and by its real path now (or the other way round). Either way only
    // the place inside the folder is taken from here: the way there is walked from the folder itself.
    std::error_code error;
    std::vector<std::pair<fs::path, fs::path>> spellings{
        {normal, withoutTrailingSeparator(fs::absolute(folder, error).lexically_normal())}};
    if (const fs::path real = fs::canonical(folder, error); !error) {
        spellings.emplace_back(normal, real);
        if (const fs::path realParent = fs::weakly_canonical(normal.parent_path(), error); !error)
            spellings.emplace_back(realParent / normal.filename(), real);
    }
    for (const auto& [path, base] : spellings) {
        const fs::path inside = path.lexically_relative(base);
        if (inside.empty() || inside == "." || *inside.begin() == "..") continue;
        if (*inside.begin() == kQuarantine) return QuarantineError::IntoQuarantine;
        relative = inside;
        return {};
    }
    return QuarantineError::OutsideFolder;
}

std::error_code restoreFile(const QuarantinedFile& item, fs::path& restoredTo)
{
    const fs::path quarantine = folderOf(item.file);
    const fs::path folder = folderOf(withoutTrailingSeparator(quarantine));
    fs::path relative;
    if (const std::error_code error = placeInFolder(folder, item.origin, relative)) return error;
    QuarantineFolders folders;
    if (const std::error_code error = folders.open(quarantine, false)) return error;
    const std::string name = item.file.filename().native();
    if (!isRegularFileAt(folders.quarantine.get(), name)) {
        struct stat details {};
        return ::fstatat(folders.quarantine.get(), name.c_str(), &details, AT_SYMLINK_NOFOLLOW) != 0
                   ? lastError()
                   : std::error_code(QuarantineError::NotRegularFile);
    }
    // The record must still say what the listing showed: the user chose to send the file there.
    std::string recorded;
    struct stat record {};
    if (const std::error_code error = readRecord(folders.records.get(), name, recorded, record)) return error;
    if (recorded != item.origin.native()) return QuarantineError::RecordChanged;

    UniqueFd target;
    if (const std::error_code error = openWayBack(folders.parent.get(), relative.parent_path(), true, target))
        return error;
    for (int number = 1; number < kMostNumbers; ++number) {
        const std::string targetName = numberedName(relative.filename(), number).native();
        if (nameTakenAt(target.get(), targetName)) continue;
        const std::error_code error = moveAt(folders.quarantine.get(), name, target.get(), targetName);
        if (error == std::errc::file_exists) continue;
        if (error) return error;
        restoredTo = folder / relative.parent_path() / targetName;
        // The file is back on disk before its record goes; a record left by a power cut names no file.
        syncAt(target.get());
        syncAt(folders.quarantine.get());
        struct stat now {};
        if (::fstatat(folders.records.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == record.st_dev && now.st_ino == record.st_ino)
            ::unlinkat(folders.records.get(), name.c_str(), 0);
        syncAt(folders.records.get());
        return {};
    }
    return std::make_error_code(std::errc::file_exists);
}

}  // namespace quindle
