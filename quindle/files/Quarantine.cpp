#include "files/Quarantine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "fileops/FileCalls.h"
#include "fileops/FileOperations.h"
#include "fileops/FreeName.h"
#include "fileops/NewFile.h"
#include "fileops/Trash.h"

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

// A record holds the origin's path; for the original of a repair, a NUL (which no path holds) and a line that
// names the repaired file put in its place follow: "repaired-copy DEVICE INODE SIZE MTIME-NS". Lines after the
// NUL that are not understood are passed over.
constexpr std::string_view kRepairedCopy = "repaired-copy ";

std::string recordText(const std::string& origin, const std::optional<RepairedCopy>& copy)
{
    if (!copy) return origin;
    char line[128];
    std::snprintf(line, sizeof line, "%llu %llu %llu %lld\n", static_cast<unsigned long long>(copy->identity.device),
                  static_cast<unsigned long long>(copy->identity.inode), static_cast<unsigned long long>(copy->size),
                  static_cast<long long>(copy->modifiedNs));
    return origin + '\0' + std::string(kRepairedCopy) + line;
}

void parseRecord(const std::string& text, std::string& origin, std::optional<RepairedCopy>& copy)
{
    const std::size_t nul = text.find('\0');
    origin = text.substr(0, nul);
    copy.reset();
    if (nul == std::string::npos) return;
    for (std::size_t line = nul + 1; line < text.size();) {
        const std::size_t end = std::min(text.find('\n', line), text.size());
        const std::string_view entry(text.data() + line, end - line);
        if (entry.substr(0, kRepairedCopy.size()) == kRepairedCopy) {
            unsigned long long device = 0, inode = 0, size = 0;
            long long modified = 0;
            const std::string fields(entry.substr(kRepairedCopy.size()));
            if (std::sscanf(fields.c_str(), "%llu %llu %llu %lld", &device, &inode, &size, &modified) == 4)
                copy = RepairedCopy{{device, inode}, size, modified};
        }
        line = end + 1;
    }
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
                               const std::optional<FileIdentity>& expected,
                               const std::optional<RepairedCopy>& repairedCopy)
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
        if ((error = record.write(recordText(origin.native(), repairedCopy)))) return error;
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
        struct stat held {};
        std::string text;
        QuarantinedFile item{shown / name, {}, readRecord(folders.records.get(), name, text, held), {}};
        if (!item.refusal) {
            std::string origin;
            parseRecord(text, origin, item.repairedCopy);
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

namespace {

// What holds `name` in the open folder, for a file whose record may name the repaired file put in its place.
PlaceHeldBy heldBy(int folder, const std::string& name, const std::optional<RepairedCopy>& copy)
{
    struct stat now {};
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return nameTakenAt(folder, name) ? PlaceHeldBy::OtherFile : PlaceHeldBy::Nothing;
    if (!copy || !S_ISREG(now.st_mode) || identityOf(now) != copy->identity) return PlaceHeldBy::OtherFile;
    const std::int64_t modified = std::int64_t{now.st_mtim.tv_sec} * 1'000'000'000 + now.st_mtim.tv_nsec;
    return std::uint64_t(now.st_size) == copy->size && modified == copy->modifiedNs ? PlaceHeldBy::RepairedCopy
                                                                                    : PlaceHeldBy::ChangedRepairedCopy;
}

// Opens the folders on the way back without making any; `missing` when one is not there (the place is free).
std::error_code lookAtWayBack(int folder, const fs::path& relativeFolder, UniqueFd& target, bool& missing)
{
    missing = false;
    target.reset(::dup(folder));
    if (!target) return lastError();
    const FolderRule rule{false, false, QuarantineError::WayNotFolder};
    for (const fs::path& part : relativeFolder) {
        UniqueFd next;
        bool made = false;
        const std::error_code error = openFolderAt(target.get(), part.native(), rule, next, made);
        if (error == std::errc::no_such_file_or_directory) {
            missing = true;
            return {};
        }
        if (error) return error;
        target = std::move(next);
    }
    return {};
}

// The first name of the numbered series ("name.mp3", "name (2).mp3" ...) that nothing holds in the folder.
std::string freeNameAt(int folder, const fs::path& name)
{
    for (int number = 1; number < kMostNumbers; ++number) {
        std::string candidate = numberedName(name, number).native();
        if (!nameTakenAt(folder, candidate)) return candidate;
    }
    return {};
}

// Sends the repaired file at `path` (in the open folder `target` as `name`) to the Trash, and only that file: one
// that took the name between the look and the move comes back out of the Trash.
std::error_code trashRepairedCopy(int target, const std::string& name, const fs::path& path, const RepairedCopy& copy)
{
    struct stat now {};
    if (::fstatat(target, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    if (identityOf(now) != copy.identity) return QuarantineError::ReplacedMeanwhile;
    const harbrook::fileops::TrashOutcome outcome = harbrook::fileops::moveToTrash(path);
    if (outcome.noTrash) return QuarantineError::NoTrash;
    if (outcome.error) return outcome.error;
    struct stat trashed {};
    if (::lstat(outcome.trashedAs.c_str(), &trashed) == 0 && identityOf(trashed) != copy.identity) {
        if (harbrook::fileops::MoveFile(outcome.trashedAs, path)) {
            // It stays in the Trash, from where the desktop can put it back.
        }
        return QuarantineError::ReplacedMeanwhile;
    }
    return {};
}

}  // namespace

std::error_code planRestore(const QuarantinedFile& item, RestoreWay way, Restore& plan)
{
    const fs::path quarantine = folderOf(item.file);
    const fs::path folder = folderOf(withoutTrailingSeparator(quarantine));
    fs::path relative;
    if (const std::error_code error = placeInFolder(folder, item.origin, relative)) return error;
    UniqueFd parent;
    if (const std::error_code error = openFolder(folder, parent)) return error;
    UniqueFd target;
    bool missing = false;
    if (const std::error_code error = lookAtWayBack(parent.get(), relative.parent_path(), target, missing))
        return error;
    plan = {folder / relative, folder / relative, PlaceHeldBy::Nothing, false};
    if (missing) return {};
    plan.heldBy = heldBy(target.get(), relative.filename().native(), item.repairedCopy);
    if (plan.heldBy == PlaceHeldBy::Nothing) return {};
    if (plan.heldBy == PlaceHeldBy::RepairedCopy && way == RestoreWay::Undo) {
        plan.repairedCopyToTrash = true;
        return {};
    }
    const std::string free = freeNameAt(target.get(), relative.filename());
    if (free.empty()) return std::make_error_code(std::errc::file_exists);
    plan.to = folder / relative.parent_path() / free;
    return {};
}

std::error_code restoreFile(const QuarantinedFile& item, RestoreWay way, Restore& done)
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
    std::string text;
    struct stat record {};
    if (const std::error_code error = readRecord(folders.records.get(), name, text, record)) return error;
    std::string recorded;
    std::optional<RepairedCopy> repairedCopy;
    parseRecord(text, recorded, repairedCopy);
    if (recorded != item.origin.native()) return QuarantineError::RecordChanged;

    UniqueFd target;
    if (const std::error_code error = openWayBack(folders.parent.get(), relative.parent_path(), true, target))
        return error;
    done = {folder / relative, {}, heldBy(target.get(), relative.filename().native(), repairedCopy), false};
    if (done.heldBy == PlaceHeldBy::RepairedCopy && way == RestoreWay::Undo) {
        // Undoing the repair: its result makes way for the original, into the Trash, whence it can come back.
        if (const std::error_code error =
                trashRepairedCopy(target.get(), relative.filename().native(), done.place, *repairedCopy))
            return error;
        done.repairedCopyToTrash = true;
    }
    for (int number = 1; number < kMostNumbers; ++number) {
        const std::string targetName = numberedName(relative.filename(), number).native();
        if (nameTakenAt(target.get(), targetName)) continue;
        const std::error_code error = moveAt(folders.quarantine.get(), name, target.get(), targetName);
        if (error == std::errc::file_exists) continue;
        if (error) return error;
        done.to = folder / relative.parent_path() / targetName;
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

std::error_code restoreFile(const QuarantinedFile& item, fs::path& restoredTo)
{
    Restore done;
    const std::error_code error = restoreFile(item, RestoreWay::Undo, done);
    if (!error) restoredTo = done.to;
    return error;
}

}  // namespace quindle
