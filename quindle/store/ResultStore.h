#pragma once
// Quindle's remembered results: a small SQLite database (WAL mode) that the command line and the window share, so
// that a file checked once is not checked again while it is provably the same file with the same bytes.
//
// A result is found again only for the same path (its bytes), the same kind of check, the same engine version
// (kEngineVersion) and a file whose device, inode, size, modification time and change time (to the nanosecond)
// are those the check read. The change time is what a tag editor that keeps the modification time cannot keep.
//
// The store is a cache and never a reason for a scan to fail, nor to wait: a database that cannot be opened, is
// damaged, was made by a newer Quindle, is held by another program beyond the few seconds opening waits, is
// reached through a symbolic link or lives on a read-only or full file system leaves the scan without it, with
// one warning. A damaged file, or one of an older layout, is renamed aside (never replaced) and a new one made.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/report/Report.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quindle {

// What makes a file provably the one that was checked.
struct FileState {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    static FileState of(const struct stat& status);
    bool operator==(const FileState&) const = default;
};

enum class CheckKind { Structure = 0, Deep = 1 };

struct RememberedResult {
    Report report;
    std::int64_t checkedAt = 0;  // seconds since 1970 (UTC) when the check ended
};

// Safe to use from several threads at once. Lookups have a connection of their own; results are written in
// batches by a thread of the store's own on a second connection, so that neither a lookup nor a check ever waits
// for a write, nor for another program holding the file.
class ResultStore {
public:
    // The schema this code writes, kept in the database's user_version.
    static constexpr int kSchemaVersion = 1;
    // How long opening waits, in all, for another program that holds the file (a sqlite3 shell, a backup tool):
    // then the run goes on without the store.
    static constexpr std::chrono::milliseconds kOpenWait{2000};

    // $XDG_CACHE_HOME/quindle/results.sqlite3, or ~/.cache/quindle/results.sqlite3 when XDG_CACHE_HOME is unset
    // or not an absolute path; empty when neither can be told.
    static std::filesystem::path defaultLocation();

    // Opens (making it and its folder when needed) the database at `file`. Never throws: nothing, with one
    // sentence in `warning`, when the scan has to go on without the store. A sentence may come with a store too
    // (a damaged file was moved aside and a new one made).
    // The folder the file is in, and the file, are taken only as they are, never through a symbolic link: the
    // folder must be a real folder of this user (the one above it is the user's choice and followed), the file a
    // real file. Anything else is not used.
    // How much of the file is checked for damage when it opens: all of it (a scan of many files, the window),
    // or only its first pages (a check of a file or two, which must start at once). Damage a light opening
    // misses is found by the lookup or write that reaches it, and the file is moved aside then.
    enum class Verification { Whole, Light };
    // Whole for a check of more than a few files (it costs about a microsecond per remembered result: nothing
    // beside a scan, more than the check itself for a file or two), Light otherwise.
    static Verification verificationFor(std::size_t files);
    static std::unique_ptr<ResultStore> open(const std::filesystem::path& file, std::string& warning,
                                             Verification verification = Verification::Whole);

    ~ResultStore();
    ResultStore(const ResultStore&) = delete;
    ResultStore& operator=(const ResultStore&) = delete;

    // The result remembered for this file in this state, if any. `path` is made absolute by the caller. Never
    // waits: a file another program holds is a file with nothing remembered.
    std::optional<RememberedResult> lookup(const std::filesystem::path& path, const FileState& identity,
                                           CheckKind kind);

    // Lookups between these two read one snapshot in one read transaction, instead of one transaction each:
    // a scan looking up thousands of files at its start does so at the cost of a stat walk.
    void beginReading();
    void endReading();

    // Remembers a result (replacing what was remembered for the path and check). Written by the store's own
    // thread with the next batch: every 64 results or after a second, and when the store is flushed or closed.
    // A batch that finds the file busy (another program writing, or holding it) is dropped at once: those files
    // are checked again next time, and the warning counts them.
    void save(const std::filesystem::path& path, const FileState& identity, CheckKind kind, const Report& report,
              std::int64_t checkedAt);

    // Forgets the results of files under `folder` (absolute) that no longer exist. `present` holds paths known
    // to exist (a listing just made), which are not looked at again. Writes what waits, and what it forgets,
    // before it returns: for the end of a scan, not for a check.
    void forgetMissing(const std::filesystem::path& folder, const std::unordered_set<std::string>& present);
    // Forgets one path's results (with the next batch).
    void forget(const std::filesystem::path& path);

    // Writes what is waiting, and returns once it is written or dropped.
    void flush();

    // A sentence for the user when writing failed (the file system is full or read-only: said once, after which
    // results are no longer written), or when results could not be written because the file was busy (how many).
    // Empty when there is nothing new to say.
    std::string takeWarning();

private:
    struct Pending {
        std::string path;
        FileState identity;
        CheckKind kind;
        std::string report;  // empty: the path's results are forgotten
        std::int64_t checkedAt;
    };
    ResultStore(sqlite3* reader, std::filesystem::path file);
    bool prepare();
    void writeLoop();
    int prepareWriting();
    void writeBatch(const std::vector<Pending>& batch);
    void writeFailed(int code);
    void damageFound(sqlite3* db, int code);
    void enqueue(Pending pending);

    const std::filesystem::path file_;
    std::atomic<bool> damaged_{false};  // found damaged in use: moved aside, not used again
    std::atomic<bool> writable_{true};

    // Lookups: their own connection.
    std::mutex readMutex_;
    sqlite3* reader_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    bool reading_ = false;

    // Writing: a connection of its own, opened and used only by the writing thread.
    sqlite3* writer_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::condition_variable written_;
    std::vector<Pending> queue_;
    std::chrono::steady_clock::time_point firstQueued_;
    std::uint64_t flushesAsked_ = 0;
    std::uint64_t flushesDone_ = 0;
    bool stopping_ = false;
    std::thread writing_;

    std::mutex warningMutex_;
    std::string warning_;
    std::size_t busyDropped_ = 0;  // results not written because the file was busy, not yet told
};

// Whether a file whose status is `state` was last changed safely before `momentNs` (nanoseconds since 1970): so
// long before that no later write can carry the same times, however coarse the file system's times are (whole
// seconds on ext2/ext3 with small inodes, two seconds on FAT, a clock tick on the rest). A check that began
// earlier than that may have read a file that changes again under the very same times: its result is not
// remembered ("racily clean").
bool changedSafelyBefore(const FileState& state, std::int64_t momentNs);

}  // namespace quindle
