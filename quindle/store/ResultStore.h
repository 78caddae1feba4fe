#pragma once
// Quindle's remembered results: a small SQLite database (WAL mode) that the command line and the window share, so
// that a file checked once is not checked again while it is provably the same file with the same bytes.
//
// A result is found again only for the same path (its bytes), the same kind of check, the same engine version
// (kEngineVersion) and a file whose device, inode, size, modification time and change time (to the nanosecond)
// are those the check read. The change time is what a tag editor that keeps the modification time cannot keep.
//
// The store is a cache and never a reason for a scan to fail: a database that cannot be opened, is damaged, was
// made by a newer Quindle or lives on a read-only or full file system leaves the scan without it, with one
// warning. A damaged file is renamed aside (never replaced) and a new one made in its place.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// Safe to use from several threads at once (one connection behind a mutex); results are written in batches.
class ResultStore {
public:
    // The schema this code writes, kept in the database's user_version.
    static constexpr int kSchemaVersion = 1;

    // $XDG_CACHE_HOME/quindle/results.sqlite3, or ~/.cache/quindle/results.sqlite3 when XDG_CACHE_HOME is unset
    // or not an absolute path; empty when neither can be told.
    static std::filesystem::path defaultLocation();

    // Opens (making it and its folder when needed) the database at `file`. Never throws: nothing, with one
    // sentence in `warning`, when the scan has to go on without the store. A sentence may come with a store too
    // (a damaged file was moved aside and a new one made).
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

    // The result remembered for this file in this state, if any. `path` is made absolute by the caller.
    std::optional<RememberedResult> lookup(const std::filesystem::path& path, const FileState& identity,
                                           CheckKind kind);

    // Lookups between these two read one snapshot in one read transaction, instead of one transaction each:
    // a scan looking up thousands of files at its start does so at the cost of a stat walk. Writing ends it.
    void beginReading();
    void endReading();

    // Remembers a result (replacing what was remembered for the path and check). Written with the next batch:
    // every 64 results or after a second, and when the store is flushed or closed.
    void save(const std::filesystem::path& path, const FileState& identity, CheckKind kind, const Report& report,
              std::int64_t checkedAt);

    // Forgets the results of files under `folder` (absolute) that no longer exist. `present` holds paths known
    // to exist (a listing just made), which are not looked at again.
    void forgetMissing(const std::filesystem::path& folder, const std::unordered_set<std::string>& present);
    // Forgets one path's results.
    void forget(const std::filesystem::path& path);

    // Writes what is waiting.
    void flush();

    // A sentence for the user when writing failed (the file system is full or read-only): said once, after
    // which results are no longer written. Empty when there is nothing new to say.
    std::string takeWarning();

private:
    struct Pending {
        std::string path;
        FileState identity;
        CheckKind kind;
        std::string report;
        std::int64_t checkedAt;
    };
    ResultStore(sqlite3* db, std::filesystem::path file);
    bool prepare();
    int prepareInsert();
    void flushLocked();
    bool writeTransaction(const std::function<int()>& rows);
    bool writeBatch(const std::vector<Pending>& batch);
    void erase(const std::vector<std::string>& paths);
    void writeFailed(int code);
    void damageFound(int code);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    std::vector<Pending> pending_;
    std::chrono::steady_clock::time_point lastWrite_ = std::chrono::steady_clock::now();
    std::filesystem::path file_;
    bool writable_ = true;
    bool damaged_ = false;  // found damaged in use: moved aside, not used again
    bool reading_ = false;
    std::string warning_;
};

}  // namespace quindle
