#include "files/FolderWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "files/Mp3Listing.h"
#include "files/Quarantine.h"

namespace fs = std::filesystem;

namespace quindle {

namespace {

// The events a watched folder reports. IN_MODIFY and IN_ATTRIB only restart a file's settling time; the close of
// a writer, a rename into the folder and a new link are what make a file land.
constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE |
                                        IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Whether some process holds the file open for writing, as far as the kernel lets anyone ask: a read lease is
// refused (EAGAIN) while the file is open for writing anywhere. Nothing when it cannot be asked (the file belongs to
// another user, or its file system has no leases). The lease is let go at once; a writer opening the file in that
// instant waits for it, and the lease-break signal (SIGIO) is ignored (see the constructor).
std::optional<bool> openForWriting(const fs::path& file)
{
    const harbrook::fileops::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return false;
    }
    if (errno == EAGAIN) return true;
    return std::nullopt;
}

// Whether part of the file before its end has never been written: a hole, or space reserved but not written. A
// torrent client makes a song's file at its full size and fills it piece by piece, and it may close the file
// between pieces (its pool of open files is small) or for as long as the download is paused; a check would read
// the missing pieces as zeros and call a half-downloaded song damaged. A file system that cannot tell holes
// answers that there are none.
bool hasUnwrittenPart(const fs::path& file)
{
    const harbrook::fileops::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    const off_t hole = ::lseek(fd.get(), 0, SEEK_HOLE);
    return hole >= 0 && hole < st.st_size;
}

// A watched folder as named, without "." or ".." steps and without a trailing separator: "music/" would otherwise
// end in an empty element, and its subfolders ("music/sub") would not count as below it.
fs::path normalFolder(const fs::path& named)
{
    fs::path folder = named.lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

// A file with parts never written is said to wait for them once it has been quiet this many settling times: long
// enough that a download still running moves on before, short enough that a user wondering why a song is not
// checked soon learns why.
constexpr int kSettlesBeforeIncompleteNotice = 30;

bool isBelow(const fs::path& path, const fs::path& folder)
{
    const auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

}  // namespace

FolderWatch::FolderWatch(bool recursive, Clock::duration settle)
    : recursive_(recursive), settle_(settle), inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (!inotify_) error_ = std::error_code(errno, std::generic_category());
    // A lease taken to ask whether a file is still being written is broken with SIGIO, which by default ends the
    // process; nobody else relies on that default.
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGIO, SIG_IGN);
}

std::optional<FolderWatch::Snapshot> FolderWatch::snapshotOf(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A dangling link or a name that cannot be followed still lands: the check says what it is.
        if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    }
    Snapshot snapshot;
    snapshot.device = st.st_dev;
    snapshot.inode = st.st_ino;
    snapshot.size = st.st_size;
    snapshot.modified = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    snapshot.changed = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return snapshot;
}

// Subfolders are never followed through a link (no loops). A subfolder that is also named as a watched folder
// stays that, so that its going away is still told.
int FolderWatch::watchSubfolder(const fs::path& folder, const fs::path& root)
{
    const int wd = inotify_add_watch(inotify_.get(), folder.c_str(), kFolderEvents | IN_DONT_FOLLOW);
    if (wd < 0) return wd;
    if (const auto known = folders_.find(wd); known == folders_.end() || !known->second.isRoot)
        folders_[wd] = Folder{folder, root, false};
    return wd;
}

std::error_code FolderWatch::addRoot(const fs::path& named, std::optional<std::int64_t> landedSince)
{
    if (error_) return error_;
    const fs::path folder = normalFolder(named);
    // A named folder may be reached through a link. One named twice ("a a/", or once through a link) is one watch
    // (inotify gives the same descriptor): a second entry would outlive it, and the watch would never end.
    const int wd = inotify_add_watch(inotify_.get(), folder.c_str(), kFolderEvents);
    if (wd < 0) return std::error_code(errno, std::generic_category());
    if (const auto known = folders_.find(wd); known != folders_.end() && known->second.isRoot) return {};
    folders_[wd] = Folder{folder, folder, true};
    roots_.push_back(folder);
    landedSince_ = landedSince;
    addTree(folder, folder, true, false, Clock::now());
    landedSince_.reset();
    return {};
}

// Lists a folder after its watch is in place, so that no file slips between the two: one found here that an event
// names too is one pending entry. With `landed`, its files count as arrived (a folder moved in, or made and filled
// before its watch was added); otherwise they were there before the watch began.
void FolderWatch::addTree(const fs::path& folder, const fs::path& root, bool isRoot, bool landed, Clock::time_point now)
{
    if (!isRoot && watchSubfolder(folder, root) < 0) {
        reports_.push_back({WatchReport::Kind::Notice, folder,
                            std::string("the subfolder cannot be watched: ") + std::strerror(errno)});
        return;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    std::vector<fs::path> subfolders;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        if (entry.is_symlink(typeError) && entry.is_directory(typeError)) continue;
        if (entry.is_directory(typeError)) {
            if (recursive_ && !passesOverFolder(root, entry.path())) subfolders.push_back(entry.path());
        } else if (hasMp3Extension(entry.path())) {
            if (landed) {
                foundByListing(entry.path(), now);
            } else if (const auto snapshot = snapshotOf(entry.path())) {
                if (landedSince_ && snapshot->changed >= *landedSince_)
                    foundByListing(entry.path(), now);
                else
                    known_[entry.path()] = *snapshot;
            }
        }
    }
    for (const fs::path& sub : subfolders) addTree(sub, root, false, landed, now);
}

void FolderWatch::forgetTree(const fs::path& folder)
{
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (isBelow(it->second.path, folder)) {
            inotify_rm_watch(inotify_.get(), it->first);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(pending_, [&](const auto& item) { return isBelow(item.first, folder); });
    std::erase_if(known_, [&](const auto& item) { return isBelow(item.first, folder); });
}

// The file has landed: it is due once nothing has touched it for the settling time.
void FolderWatch::settle(const fs::path& file, Clock::time_point now)
{
    Pending& pending = pending_[file];
    pending.closed = true;
    pending.incompleteSince.reset();
    pending.due = now + settle_;
    pending.snapshot = snapshotOf(file).value_or(Snapshot{});
}

// Someone writes to the file: it waits for the writer to close it, however long that takes, so that a download
// that pauses is never checked half-way. Should the close pass unseen (a file made with O_TMPFILE and linked into
// the folder: its close names no file of the folder), a file quiet for the settling time is asked whether a
// writer still holds it (see openForWriting).
void FolderWatch::awaitClose(const fs::path& file, Clock::time_point now)
{
    Pending& pending = pending_[file];
    pending.closed = false;
    pending.due = now + settle_;
    pending.incompleteSince.reset();
}

// Not all there yet, although nobody writes now: looked at again each settling time, since a client that writes
// through a memory mapping sends no event. Once it has stayed so for a while, the user is told (once) why a file
// that seems to be there is not checked.
void FolderWatch::waitForMissingParts(const fs::path& file, Pending& pending, Clock::time_point now)
{
    pending.due = now + settle_;
    if (!pending.incompleteSince) pending.incompleteSince = now;
    if (pending.toldIncomplete || now - *pending.incompleteSince < kSettlesBeforeIncompleteNotice * settle_) return;
    pending.toldIncomplete = true;
    reports_.push_back({WatchReport::Kind::Notice, file,
                        "it has parts never written (a download not finished?): it is checked once they are there"});
}

// A file a listing found where it may have landed unseen (a new subfolder, the queue overflowed): a writer may
// still hold it, so it is asked (see openForWriting). One whose landing an event already told keeps its time; one
// exactly as it was last seen is left alone without opening it (a relisting goes through every file).
void FolderWatch::foundByListing(const fs::path& file, Clock::time_point now)
{
    const auto pending = pending_.find(file);
    if (pending != pending_.end() && pending->second.closed) return;
    if (pending == pending_.end()) {
        const auto known = known_.find(file);
        if (known != known_.end() && snapshotOf(file) == known->second) return;
    }
    if (openForWriting(file).value_or(false))
        awaitClose(file, now);
    else
        settle(file, now);
}

void FolderWatch::rootGone(int wd, const std::string& why)
{
    const auto found = folders_.find(wd);
    if (found == folders_.end() || !found->second.isRoot) return;
    const fs::path root = found->second.path;
    std::erase(roots_, root);
    reports_.push_back({WatchReport::Kind::FolderGone, root, why});
    forgetTree(root);
}

void FolderWatch::relistAll(Clock::time_point now)
{
    reports_.push_back({WatchReport::Kind::Notice,
                        {},
                        "more changed at once than the kernel could queue: the watched folders are listed again"});
    // Every file is taken as landed; those unchanged since they were found or reported stay quiet when due.
    for (const fs::path& root : roots_) addTree(root, root, true, true, now);
}

void FolderWatch::handle(int wd, std::uint32_t mask, const std::string& name, Clock::time_point now)
{
    if (mask & IN_Q_OVERFLOW) {
        relistAll(now);
        return;
    }
    if (mask & IN_DELETE_SELF) return rootGone(wd, "The watched folder was removed");
    if (mask & IN_MOVE_SELF) return rootGone(wd, "The watched folder was renamed or moved away");
    if (mask & IN_IGNORED) {
        rootGone(wd, "The watched folder is gone");  // unmounted, or removed without IN_DELETE_SELF
        folders_.erase(wd);
        return;
    }
    const auto found = folders_.find(wd);
    if (found == folders_.end() || name.empty()) return;
    const Folder folder = found->second;
    const fs::path path = folder.path / name;

    if (mask & IN_ISDIR) {
        if (mask & (IN_MOVED_FROM | IN_DELETE)) {
            forgetTree(path);
        } else if ((mask & (IN_CREATE | IN_MOVED_TO)) && recursive_ && !passesOverFolder(folder.root, path)) {
            // Files may have been written into the new folder before its watch was added: they are listed.
            addTree(path, folder.root, false, true, now);
        }
        return;
    }
    if (!hasMp3Extension(path)) return;

    if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        pending_.erase(path);
        known_.erase(path);
    } else if (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
        settle(path, now);
    } else if (mask & IN_CREATE) {
        // A new name with no writer behind it (a hard link, a symbolic link, a pipe) has landed as it is; a file
        // just created is still open for its writer.
        struct stat st {};
        const bool linked = ::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1);
        if (linked)
            settle(path, now);
        else
            awaitClose(path, now);
    } else if (mask & IN_MODIFY) {
        awaitClose(path, now);
    } else if (mask & IN_ATTRIB) {
        const auto pending = pending_.find(path);
        if (pending != pending_.end() && pending->second.closed) settle(path, now);
    }
}

void FolderWatch::readEvents(Clock::time_point now)
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(inotify_.get(), buffer, sizeof buffer);
        if (count <= 0) return;  // EAGAIN: all read
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= count;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* nameStart = buffer + at + sizeof(inotify_event);
            const std::string name(nameStart, ::strnlen(nameStart, event.len));
            handle(event.wd, event.mask, name, now);
            at += ssize_t(sizeof(inotify_event) + event.len);
        }
    }
}

std::optional<FolderWatch::Clock::duration> FolderWatch::untilNextDue(Clock::time_point now) const
{
    std::optional<Clock::time_point> next;
    for (const auto& [path, pending] : pending_)
        if (pending.due != Clock::time_point::max() && (!next || pending.due < *next)) next = pending.due;
    if (!reports_.empty()) return Clock::duration::zero();
    if (!next) return std::nullopt;
    return std::max(Clock::duration::zero(), *next - now);
}

std::vector<WatchReport> FolderWatch::takeReports(Clock::time_point now)
{
    std::vector<WatchReport> reports = std::move(reports_);
    reports_.clear();
    for (auto it = pending_.begin(); it != pending_.end();) {
        Pending& pending = it->second;
        if (pending.due > now) {
            ++it;
            continue;
        }
        if (!pending.closed) {
            const std::optional<bool> writing = openForWriting(it->first);
            if (!writing) {  // cannot be asked: only the writer's close tells
                pending.due = Clock::time_point::max();
            } else if (*writing) {
                pending.due = now + settle_;
            } else {
                settle(it->first, now);
            }
            ++it;
            continue;
        }
        // A subfolder watched before Quindle's records made it a Quarantine folder (a repair there): its files were
        // put away on purpose, as the listing knows.
        if (isQuindleQuarantine(it->first.parent_path())) {
            it = pending_.erase(it);
            continue;
        }
        const std::optional<Snapshot> snapshot = snapshotOf(it->first);
        if (!snapshot) {  // gone before it settled
            known_.erase(it->first);
            it = pending_.erase(it);
            continue;
        }
        if (!(*snapshot == pending.snapshot)) {  // changed without telling: give it another settling time
            pending.snapshot = *snapshot;
            pending.due = now + settle_;
            pending.incompleteSince.reset();
            ++it;
            continue;
        }
        if (hasUnwrittenPart(it->first)) {
            waitForMissingParts(it->first, pending, now);
            ++it;
            continue;
        }
        const auto known = known_.find(it->first);
        const bool unchanged = known != known_.end() && known->second == *snapshot;
        known_[it->first] = *snapshot;
        if (!unchanged) reports.push_back({WatchReport::Kind::FileLanded, it->first, {}});
        it = pending_.erase(it);
    }
    // What was found while going through the files (a file told to wait for its missing parts).
    std::move(reports_.begin(), reports_.end(), std::back_inserter(reports));
    reports_.clear();
    return reports;
}

std::size_t FolderWatch::rootsWatched() const
{
    return roots_.size();
}

}  // namespace quindle
