#include "store/ResultStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/check/EngineVersion.h"
#include "core/report/ReportCodec.h"
#include "core/report/ResultLines.h"
#include "fileops/FileCalls.h"

namespace quindle {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr std::size_t kBatchResults = 64;
constexpr auto kBatchTime = std::chrono::seconds(1);
constexpr int kBusyRetries = 3;
constexpr int kOpenBusyTries = 50;
constexpr auto kOpenBusyPause = std::chrono::milliseconds(100);

std::int64_t nanoseconds(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool isDamage(int code)
{
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || code == SQLITE_IOERR_SHORT_READ;
}

bool isBusy(int code)
{
    const int primary = code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Closes a statement or a connection when the scope ends.
struct Statement {
    sqlite3_stmt* statement = nullptr;
    ~Statement() { sqlite3_finalize(statement); }
};

void closeDatabase(sqlite3* db)
{
    if (db) sqlite3_close_v2(db);
}
using Database = std::unique_ptr<sqlite3, decltype(&closeDatabase)>;

// Runs SQL without results; the SQLite result code.
int execute(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Runs a pragma that answers with one value; the value as text in `answer`, the SQLite result code returned.
int askPragma(sqlite3* db, const char* sql, std::string& answer)
{
    Statement query;
    int code = sqlite3_prepare_v2(db, sql, -1, &query.statement, nullptr);
    if (code != SQLITE_OK) return code;
    code = sqlite3_step(query.statement);
    if (code == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.statement, 0));
        answer = text ? text : "";
        while ((code = sqlite3_step(query.statement)) == SQLITE_ROW) {
        }
    }
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

enum class Opened { Ok, Damaged, Newer, Busy, Failed };

// Whether the database file's header marks it as being in WAL mode (its read and write versions are 2).
bool headerSaysWal(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    unsigned char versions[2] = {};
    const bool read = ::pread(fd, versions, sizeof versions, 18) == static_cast<ssize_t>(sizeof versions);
    ::close(fd);
    return read && versions[0] == 2 && versions[1] == 2;
}

std::string describe(sqlite3* db, int code)
{
    const int primary = code & 0xFF;
    if (primary == SQLITE_FULL) return "the disk is full";
    if (primary == SQLITE_READONLY) return "it cannot be written";
    if (primary == SQLITE_CANTOPEN) return "it cannot be opened";
    if (db && sqlite3_system_errno(db) != 0) return std::strerror(sqlite3_system_errno(db));
    return sqlite3_errstr(code);
}

// Opens the database, makes its table when new and checks it; `why` says what went wrong.
Opened openDatabase(const fs::path& file, ResultStore::Verification verification, Database& db, std::string& why)
{
    sqlite3* handle = nullptr;
    int code = sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                               nullptr);
    db.reset(handle);
    if (code != SQLITE_OK) {
        why = describe(handle, code);
        return isDamage(code) ? Opened::Damaged : Opened::Failed;
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    if (sqlite3_db_readonly(handle, "main") == 1) {
        why = "it cannot be written";
        return Opened::Failed;
    }
    const auto failed = [&](int failure) {
        why = describe(handle, failure);
        if (isBusy(failure)) return Opened::Busy;
        return isDamage(failure) ? Opened::Damaged : Opened::Failed;
    };
    std::string answer;
    if ((code = askPragma(handle, "PRAGMA user_version", answer)) != SQLITE_OK) return failed(code);
    const int version = std::atoi(answer.c_str());
    if (version > ResultStore::kSchemaVersion) return Opened::Newer;
    // A file already in WAL mode says so in its header (the version numbers at bytes 18 and 19 are 2), which the
    // read above has just taken from the first page: asking again would cost a statement on every start.
    if (!headerSaysWal(file)) {
        if ((code = askPragma(handle, "PRAGMA journal_mode=WAL", answer)) != SQLITE_OK) return failed(code);
        if (answer != "wal") {
            why = "it cannot be shared (journal mode " + answer + ")";
            return Opened::Failed;
        }
    }
    // A cache may lose its last writes when the power fails, never its consistency: WAL commits need no sync.
    execute(handle, "PRAGMA synchronous=NORMAL");
    // The whole file is checked (quick_check reads every page: about 0.1 s at 100,000 results) only when asked;
    // a check of a file or two reads the header, the schema and the table's first page, and damage deeper in is
    // found by the lookup or the write that reaches it (see damageFound), or by the next whole check.
    if (verification == ResultStore::Verification::Whole) {
        if ((code = askPragma(handle, "PRAGMA quick_check", answer)) != SQLITE_OK) return failed(code);
        if (answer != "ok") {
            why = "it is damaged (" + answer + ")";
            return Opened::Damaged;
        }
    }
    if (version == 0) {
        // Made here or by another process at the same moment: the write lock makes one of them do it.
        code = execute(handle,
                       "BEGIN IMMEDIATE;"
                       "CREATE TABLE IF NOT EXISTS results("
                       " path BLOB NOT NULL, kind INTEGER NOT NULL, device INTEGER NOT NULL, inode INTEGER NOT NULL,"
                       " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
                       " engine INTEGER NOT NULL, checked_at INTEGER NOT NULL, report BLOB NOT NULL,"
                       " PRIMARY KEY(path, kind)) WITHOUT ROWID;"
                       "PRAGMA user_version=1;"
                       "COMMIT;");
        if (code != SQLITE_OK) {
            execute(handle, "ROLLBACK");
            return failed(code);
        }
    }
    Statement probe;
    if ((code = sqlite3_prepare_v2(handle, "SELECT path FROM results LIMIT 1", -1, &probe.statement, nullptr)) !=
        SQLITE_OK)
        return failed(code);
    if ((code = sqlite3_step(probe.statement)) != SQLITE_ROW && code != SQLITE_DONE) return failed(code);
    return Opened::Ok;
}

// Renames a damaged database (and its write-ahead log, which belongs to it) aside under a name no file has,
// never replacing one. The shared-memory index is derived from the log and goes.
bool moveAside(const fs::path& file, fs::path& aside, std::string& why)
{
    const std::string stamp = isoTimeUtc(static_cast<std::int64_t>(std::time(nullptr)));
    for (int n = 1; n < 100; ++n) {
        aside = file.string() + ".damaged-" + stamp + (n > 1 ? "-" + std::to_string(n) : "");
        const std::error_code ec =
            harbrook::fileops::renameNoReplaceAt(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str());
        if (ec == std::errc::file_exists) continue;
        if (ec) {
            why = ec.message();
            return false;
        }
        const fs::path wal = file.string() + "-wal";
        const fs::path walAside = aside.string() + "-wal";
        if (harbrook::fileops::renameNoReplaceAt(AT_FDCWD, wal.c_str(), AT_FDCWD, walAside.c_str()))
            ::unlink(wal.c_str());  // a log that cannot be kept must not be replayed into the new file
        ::unlink((file.string() + "-shm").c_str());
        return true;
    }
    why = "no free name beside it";
    return false;
}

}  // namespace

FileState FileState::of(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

fs::path ResultStore::defaultLocation()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    fs::path folder;
    if (cache && cache[0] == '/') {
        folder = cache;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folder = fs::path(home) / ".cache";
    } else {
        return {};
    }
    return folder / "quindle" / "results.sqlite3";
}

ResultStore::Verification ResultStore::verificationFor(std::size_t files)
{
    constexpr std::size_t kFewFiles = 8;
    return files > kFewFiles ? Verification::Whole : Verification::Light;
}

std::unique_ptr<ResultStore> ResultStore::open(const fs::path& file, std::string& warning, Verification verification)
{
    try {
        const std::string shown = "the remembered results (" + file.string() + ")";
        if (file.empty()) {
            warning = "results are not remembered: there is no cache folder (HOME is not set)";
            return nullptr;
        }
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        if (ec) {
            warning = shown + " cannot be used: " + ec.message() + "; every file is checked";
            return nullptr;
        }
        int busyTries = 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            Database db(nullptr, &closeDatabase);
            std::string why;
            switch (openDatabase(file, verification, db, why)) {
                case Opened::Busy:
                    // Another process is making the file or changing its journal at this moment, which the busy
                    // timeout does not always wait for: it is tried again for a while, then done without.
                    if (++busyTries < kOpenBusyTries) {
                        db.reset();
                        std::this_thread::sleep_for(kOpenBusyPause);
                        --attempt;
                        break;
                    }
                    warning = shown + " are kept busy by another program; every file is checked";
                    return nullptr;
                case Opened::Ok: {
                    std::unique_ptr<ResultStore> store(new ResultStore(db.release(), file));
                    if (store->prepare()) return store;
                    warning = shown + " cannot be used: " + sqlite3_errmsg(store->db_) + "; every file is checked";
                    return nullptr;
                }
                case Opened::Newer:
                    warning = shown + " were written by a newer Quindle and are left to it; every file is checked";
                    return nullptr;
                case Opened::Failed:
                    warning = shown + " cannot be used: " + why + "; every file is checked";
                    return nullptr;
                case Opened::Damaged: {
                    db.reset();
                    fs::path aside;
                    std::string moveError;
                    if (attempt > 0 || !moveAside(file, aside, moveError)) {
                        warning = shown + " are damaged and could not be moved aside" +
                                  (moveError.empty() ? "" : ": " + moveError) + "; every file is checked";
                        return nullptr;
                    }
                    warning =
                        shown + " were damaged (" + why + "): moved aside to " + aside.string() + " and started anew";
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        warning = std::string("results are not remembered: ") + e.what();
    }
    return nullptr;
}

ResultStore::ResultStore(sqlite3* db, fs::path file) : db_(db), file_(std::move(file)) {}

ResultStore::~ResultStore()
{
    flush();
    sqlite3_finalize(select_);
    sqlite3_finalize(insert_);
    sqlite3_close_v2(db_);
}

bool ResultStore::prepare()
{
    return sqlite3_prepare_v3(db_,
                              "SELECT device, inode, size, mtime_ns, ctime_ns, engine, checked_at, report"
                              " FROM results WHERE path = ?1 AND kind = ?2",
                              -1, SQLITE_PREPARE_PERSISTENT, &select_, nullptr) == SQLITE_OK;
}

// Prepared at the first write: a command whose results were all remembered writes nothing.
int ResultStore::prepareInsert()
{
    if (insert_) return SQLITE_OK;
    return sqlite3_prepare_v3(db_,
                              "INSERT OR REPLACE INTO results(path, kind, device, inode, size, mtime_ns, ctime_ns,"
                              " engine, checked_at, report) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                              -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr);
}

std::optional<RememberedResult> ResultStore::lookup(const fs::path& path, const FileState& identity, CheckKind kind)
{
    const std::lock_guard lock(mutex_);
    if (damaged_) return std::nullopt;
    const std::string& bytes = path.native();
    sqlite3_reset(select_);
    sqlite3_bind_blob(select_, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    sqlite3_bind_int(select_, 2, static_cast<int>(kind));
    std::optional<RememberedResult> found;
    const int code = sqlite3_step(select_);
    if (isDamage(code)) damageFound(code);
    if (code == SQLITE_ROW) {
        const auto column = [&](int i) { return sqlite3_column_int64(select_, i); };
        const FileState remembered{static_cast<std::uint64_t>(column(0)), static_cast<std::uint64_t>(column(1)),
                                   column(2), column(3), column(4)};
        if (remembered == identity && column(5) == kEngineVersion) {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(select_, 7));
            const std::string_view encoded(data ? data : "",
                                           static_cast<std::size_t>(sqlite3_column_bytes(select_, 7)));
            if (auto report = decodeReport(encoded)) found = RememberedResult{std::move(*report), column(6)};
        }
    }
    sqlite3_reset(select_);
    sqlite3_clear_bindings(select_);
    return found;
}

void ResultStore::save(const fs::path& path, const FileState& identity, CheckKind kind, const Report& report,
                       std::int64_t checkedAt)
{
    const std::lock_guard lock(mutex_);
    if (!writable_) return;
    pending_.push_back({path.native(), identity, kind, encodeReport(report), checkedAt});
    if (pending_.size() >= kBatchResults || std::chrono::steady_clock::now() - lastWrite_ >= kBatchTime) flushLocked();
}

void ResultStore::flush()
{
    const std::lock_guard lock(mutex_);
    flushLocked();
}

void ResultStore::beginReading()
{
    const std::lock_guard lock(mutex_);
    if (!reading_ && pending_.empty()) reading_ = execute(db_, "BEGIN DEFERRED") == SQLITE_OK;
}

void ResultStore::endReading()
{
    const std::lock_guard lock(mutex_);
    if (reading_) execute(db_, "COMMIT");
    reading_ = false;
}

void ResultStore::flushLocked()
{
    if (reading_) execute(db_, "COMMIT");
    reading_ = false;
    lastWrite_ = std::chrono::steady_clock::now();
    if (pending_.empty() || !writable_) {
        pending_.clear();
        return;
    }
    const std::vector<Pending> batch = std::move(pending_);
    pending_.clear();
    writeBatch(batch);
}

// Runs `rows` (which answers an SQLite result code) in one short write transaction. Another process writing at
// the same moment is waited for (the busy timeout) and the whole transaction tried again a few times; one that
// still finds the file busy is given up without a word: its results are checked again next time, and nobody is
// told about a lock. Damage or any other failure ends the store's writing, with a warning.
bool ResultStore::writeTransaction(const std::function<int()>& rows)
{
    for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
        int code = execute(db_, "BEGIN IMMEDIATE");
        if (isBusy(code)) continue;
        if (code == SQLITE_OK) code = rows();
        if (code == SQLITE_OK) code = execute(db_, "COMMIT");
        if (code == SQLITE_OK) return true;
        execute(db_, "ROLLBACK");
        if (isBusy(code)) continue;
        if (isDamage(code))
            damageFound(code);
        else
            writeFailed(code);
        return false;
    }
    return false;
}

bool ResultStore::writeBatch(const std::vector<Pending>& batch)
{
    if (const int code = prepareInsert(); code != SQLITE_OK) {
        if (isDamage(code))
            damageFound(code);
        else if (!isBusy(code))
            writeFailed(code);
        return false;
    }
    return writeTransaction([&] {
        int code = SQLITE_OK;
        for (const Pending& row : batch) {
            sqlite3_reset(insert_);
            sqlite3_bind_blob(insert_, 1, row.path.data(), static_cast<int>(row.path.size()), SQLITE_STATIC);
            sqlite3_bind_int(insert_, 2, static_cast<int>(row.kind));
            sqlite3_bind_int64(insert_, 3, static_cast<std::int64_t>(row.identity.device));
            sqlite3_bind_int64(insert_, 4, static_cast<std::int64_t>(row.identity.inode));
            sqlite3_bind_int64(insert_, 5, row.identity.size);
            sqlite3_bind_int64(insert_, 6, row.identity.modifiedNs);
            sqlite3_bind_int64(insert_, 7, row.identity.changedNs);
            sqlite3_bind_int(insert_, 8, kEngineVersion);
            sqlite3_bind_int64(insert_, 9, row.checkedAt);
            sqlite3_bind_blob(insert_, 10, row.report.data(), static_cast<int>(row.report.size()), SQLITE_STATIC);
            code = sqlite3_step(insert_);
            if (code != SQLITE_DONE) break;
            code = SQLITE_OK;
        }
        sqlite3_reset(insert_);
        sqlite3_clear_bindings(insert_);
        return code;
    });
}

void ResultStore::writeFailed(int code)
{
    writable_ = false;
    warning_ = "results are no longer remembered: " + describe(db_, code);
}

// Damage found in use: the store is not used again, and the file is moved aside (this connection keeps the
// moved file open; nothing more is read from it or written to it), so that the next scan starts a new one.
void ResultStore::damageFound(int code)
{
    if (damaged_) return;
    damaged_ = true;
    writable_ = false;
    pending_.clear();
    fs::path aside;
    std::string moveError;
    const std::string shown = "the remembered results (" + file_.string() + ")";
    if (moveAside(file_, aside, moveError))
        warning_ = shown + " were found damaged (" + describe(db_, code) + "): moved aside to " + aside.string() +
                   "; the rest of this scan checks every file, and the next one starts anew";
    else
        warning_ = shown + " were found damaged and could not be moved aside" +
                   (moveError.empty() ? "" : ": " + moveError) + "; every file is checked";
}

std::string ResultStore::takeWarning()
{
    const std::lock_guard lock(mutex_);
    return std::exchange(warning_, std::string());
}

void ResultStore::forgetMissing(const fs::path& folder, const std::unordered_set<std::string>& present)
{
    const std::lock_guard lock(mutex_);
    flushLocked();
    if (!writable_) return;
    std::string prefix = folder.native();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    std::string upper = prefix;
    upper.back() = '/' + 1;  // every path under the folder sorts before it (BLOBs compare as bytes)
    std::vector<std::string> gone;
    {
        Statement query;
        if (sqlite3_prepare_v2(db_, "SELECT DISTINCT path FROM results WHERE path >= ?1 AND path < ?2", -1,
                               &query.statement, nullptr) != SQLITE_OK)
            return;
        sqlite3_bind_blob(query.statement, 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_STATIC);
        sqlite3_bind_blob(query.statement, 2, upper.data(), static_cast<int>(upper.size()), SQLITE_STATIC);
        while (sqlite3_step(query.statement) == SQLITE_ROW) {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(query.statement, 0));
            std::string path(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(query.statement, 0)));
            if (present.contains(path)) continue;
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR))
                gone.push_back(std::move(path));
        }
    }
    if (!gone.empty()) erase(gone);
}

void ResultStore::forget(const fs::path& path)
{
    const std::lock_guard lock(mutex_);
    flushLocked();
    if (writable_) erase({path.native()});
}

// Forgets the results of these paths (every check), in one write transaction.
void ResultStore::erase(const std::vector<std::string>& paths)
{
    Statement deletion;
    if (sqlite3_prepare_v2(db_, "DELETE FROM results WHERE path = ?1", -1, &deletion.statement, nullptr) != SQLITE_OK)
        return;
    writeTransaction([&] {
        for (const std::string& path : paths) {
            sqlite3_reset(deletion.statement);
            sqlite3_bind_blob(deletion.statement, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
            if (const int code = sqlite3_step(deletion.statement); code != SQLITE_DONE) return code;
        }
        return SQLITE_OK;
    });
}

}  // namespace quindle
