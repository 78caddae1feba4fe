#pragma once
// Watches download folders with inotify and says which MP3 files have landed: written and closed, or renamed or
// moved in, and then left unchanged for a settling time. The caller waits on descriptor() (poll/epoll) with a
// timeout of untilNextDue(), so a watch with no file waiting takes no processor time. Two kinds of file are looked
// at again each settling time for as long as they wait, since no event may tell when they are done: one whose
// writer still holds it open although its close passed unseen (see openForWriting in the .cpp; for that, SIGIO is
// ignored when it was left at its default, which would end the process), and one with parts never written (a
// torrent client's file, possibly filled through a memory mapping; see hasUnwrittenPart in the .cpp).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "fileops/UniqueFd.h"

namespace quindle {

// What the watch has to say: a file that is due for its check, or a watched folder that went away.
struct WatchReport {
    enum class Kind { FileLanded, FolderGone, Notice };
    Kind kind = Kind::FileLanded;
    std::filesystem::path path;
    std::string message;  // FolderGone: why ("The watched folder was removed"); Notice: a sentence for stderr
};

class FolderWatch {
public:
    using Clock = std::chrono::steady_clock;
    // A file that has landed is left alone this long without a change before it is checked (--watch and the
    // window's "Watch this folder" alike).
    static constexpr Clock::duration kSettleTime = std::chrono::seconds(2);

    FolderWatch(bool recursive, Clock::duration settle);
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Set when inotify itself could not be had (no watches or instances left for this user).
    std::error_code error() const { return error_; }

    // Starts watching `folder` (and with `recursive` its subfolders). The MP3 files already there are taken as
    // known: they are reported only once they change. With `landedSince` (nanoseconds since 1970, as a file's
    // change time), a file changed at or after it is taken as landed instead: a listing made alongside the setting
    // up of the watch may have missed it.
    std::error_code addRoot(const std::filesystem::path& folder,
                            std::optional<std::int64_t> landedSince = std::nullopt);

    // The inotify descriptor to wait on; readable when events are waiting.
    int descriptor() const { return inotify_.get(); }

    // Reads every waiting event without blocking and notes what it means for each file.
    void readEvents(Clock::time_point now);

    // How long until the next file may be due; nothing when no file is waiting to settle.
    std::optional<Clock::duration> untilNextDue(Clock::time_point now) const;

    // The files that have settled (each once), and the folders that went away since the last call. A file
    // that changed without an event (a write through a mapping) waits for another settling time instead.
    std::vector<WatchReport> takeReports(Clock::time_point now);

    // The watched folders (those named to addRoot) still there.
    std::size_t rootsWatched() const;

    // How many files wait for their writer to close them or for their settling time (for tests and benchmarks).
    std::size_t pendingFiles() const { return pending_.size(); }

private:
    // What stat says of a file: a change of any of these without an event means someone still writes to it.
    struct Snapshot {
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t size = -1;
        std::int64_t modified = 0;  // ns
        std::int64_t changed = 0;   // ns (ctime)
        bool operator==(const Snapshot&) const = default;
    };
    struct Pending {
        bool closed = false;    // written and closed, or moved in: waits for the settling time only
        Clock::time_point due;  // closed: when it is due; open: when to ask again whether a writer holds it
        Snapshot snapshot;
        // Since when the file has been found quiet with parts never written (none: not so, or it moved on since),
        // and whether the user was told that it waits for them (once for the file).
        std::optional<Clock::time_point> incompleteSince;
        bool toldIncomplete = false;
    };
    struct Folder {
        std::filesystem::path path;
        std::filesystem::path root;
        bool isRoot = false;
    };

    static std::optional<Snapshot> snapshotOf(const std::filesystem::path& path);
    int watchSubfolder(const std::filesystem::path& folder, const std::filesystem::path& root);
    void addTree(const std::filesystem::path& folder, const std::filesystem::path& root, bool isRoot, bool landed,
                 Clock::time_point now);
    void forgetTree(const std::filesystem::path& folder);
    void handle(int wd, std::uint32_t mask, const std::string& name, Clock::time_point now);
    void rootGone(int wd, const std::string& why);
    void settle(const std::filesystem::path& file, Clock::time_point now);
    void waitForMissingParts(const std::filesystem::path& file, Pending& pending, Clock::time_point now);
    void awaitClose(const std::filesystem::path& file, Clock::time_point now);
    void foundByListing(const std::filesystem::path& file, Clock::time_point now);
    void relistAll(Clock::time_point now);

    bool recursive_;
    std::optional<std::int64_t> landedSince_;  // while addRoot lists a folder (see there)
    Clock::duration settle_;
    harbrook::fileops::UniqueFd inotify_;
    std::error_code error_;
    std::unordered_map<int, Folder> folders_;
    std::vector<std::filesystem::path> roots_;  // the folders named, in their order
    std::map<std::filesystem::path, Pending> pending_;
    // The state of each file when it was last reported or found at the start: a landing that leaves it exactly as
    // it was (closed without a change) reports nothing again. The change time is part of it, as the one time a tag
    // editor that rewrites a file in place cannot keep; so a relisting after the kernel's queue overflowed reports
    // again a file whose permissions alone changed, which a change of permissions by itself never does.
    std::map<std::filesystem::path, Snapshot> known_;
    std::vector<WatchReport> reports_;
};

}  // namespace quindle
