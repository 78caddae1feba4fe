#include "store/ResultStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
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
#include "files/AtFolder.h"

namespace quindle {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBatchResults = 64;
constexpr auto kBatchTime = std::chrono::seconds(1);
// The pause between two looks at a file another program holds while opening.
constexpr auto kOpenBusyPause = std::chrono::milliseconds(20);
// How long a batch waits for another program writing at the same moment before it is dropped: the writing
// thread waits, never a check.
constexpr std::chrono::milliseconds kWriteWait{200};
// The columns this code reads and writes: a table without one of them is of an older layout.
constexpr const char* kColumns = "path, kind, device, inode, size, mtime_ns, ctime_ns, engine, checked_at, report";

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

enum class Opened { Ok, Damaged, OldLayout, Newer, Busy, Failed };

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
    if (code == SQLITE_CANTOPEN_SYMLINK) return "it is a symbolic link";
    if (primary == SQLITE_CANTOPEN) return "it cannot be opened";
    if (db && sqlite3_system_errno(db) != 0) return std::strerror(sqlite3_system_errno(db));
    return sqlite3_errstr(code);
}

using Clock = std::chrono::steady_clock;

// SQLite's busy handler while the store opens: another program holding the file is waited for until the moment
// opening gives up, however many statements meet the lock on the way.
int waitUntil(void* deadline, int /*tries*/)
{
    const Clock::time_point until = *static_cast<const Clock::time_point*>(deadline);
    const Clock::time_point now = Clock::now();
    if (now >= until) return 0;
    std::this_thread::sleep_for(std::min<Clock::duration>(kOpenBusyPause, until - now));
    return 1;
}

// Opens a connection to the database, never through a symbolic link (SQLite refuses every link on the path);
// busy statements wait until `deadline`.
int connect(const fs::path& file, const Clock::time_point& deadline, Database& db)
{
    sqlite3* handle = nullptr;
    const int code = sqlite3_open_v2(
        file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    db.reset(handle);
    if (code != SQLITE_OK) return code;
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_handler(handle, waitUntil, const_cast<Clock::time_point*>(&deadline));
    return SQLITE_OK;
}

// Opens the database, makes its table when new and checks it; `why` says what went wrong. Statements that find
// the file busy wait until `deadline`, no longer.
Opened openDatabase(const fs::path& file, ResultStore::Verification verification, const Clock::time_point& deadline,
                    Database& db, std::string& why)
{
    int code = connect(file, deadline, db);
    sqlite3* const handle = db.get();
    if (code != SQLITE_OK) {
        why = describe(handle, code);
        if (isBusy(code)) return Opened::Busy;
        return isDamage(code) ? Opened::Damaged : Opened::Failed;
    }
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
    // Every column this code uses: a table of an older layout lacks some, and would fail every lookup forever.
    Statement probe;
    const std::string probing = std::string("SELECT ") + kColumns + " FROM results LIMIT 1";
    if ((code = sqlite3_prepare_v2(handle, probing.c_str(), -1, &probe.statement, nullptr)) != SQLITE_OK) {
        if ((code & 0xFF) != SQLITE_ERROR) return failed(code);
        why = sqlite3_errmsg(handle);
        return Opened::OldLayout;
    }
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

namespace {

// Where the database may be opened: in a real folder of this user (made when missing), never through a link to
// another place; the folder above it is the user's choice (XDG_CACHE_HOME, or ~/.cache, which may well be a
// link) and followed. `real` receives the file's path with no link on the way, for SQLite, which refuses every
// link on it: a folder swapped for a link after this look is refused there. Empty when it may; else why not.
std::string placeOf(const fs::path& file, fs::path& real)
{
    const fs::path folder = file.parent_path();
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return ec.message();
    UniqueFd above;
    if (const std::error_code error = openFolder(folder.parent_path(), above)) return error.message();
    constexpr FolderRule kOwnFolder{true, true, QuarantineError::QuarantineNotFolder,
                                    QuarantineError::QuarantineNotYours};
    UniqueFd own;
    bool created = false;
    if (const std::error_code error = openFolderAt(above.get(), folder.filename().native(), kOwnFolder, own, created)) {
        if (error == kOwnFolder.notFolder) return folder.string() + " is a symbolic link or not a folder";
        if (error == kOwnFolder.notYours) return folder.string() + " belongs to another user";
        return error.message();
    }
    // The folder's own path as the kernel has it for the open folder.
    const fs::path realFolder = fs::read_symlink("/proc/self/fd/" + std::to_string(own.get()), ec);
    if (ec || !realFolder.is_absolute()) return "its folder cannot be told (" + ec.message() + ")";
    const std::string name = file.filename().native();
    struct stat details {};
    if (::fstatat(own.get(), name.c_str(), &details, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(details.st_mode)) return file.string() + " is a symbolic link";
        if (!S_ISREG(details.st_mode)) return file.string() + " is not an ordinary file";
        if (details.st_uid != ::geteuid()) return file.string() + " belongs to another user";
    } else if (errno != ENOENT) {
        return std::strerror(errno);
    }
    real = realFolder / name;
    return {};
}

}  // namespace

std::unique_ptr<ResultStore> ResultStore::open(const fs::path& file, std::string& warning, Verification verification)
{
    try {
        const std::string shown = "the remembered results (" + file.string() + ")";
        if (file.empty()) {
            warning = "results are not remembered: there is no cache folder (HOME is not set)";
            return nullptr;
        }
        fs::path real;
        if (const std::string why = placeOf(file, real); !why.empty()) {
            warning = shown + " are not used: " + why + "; every file is checked";
            return nullptr;
        }
        // Another program holding the file (a sqlite3 shell in exclusive locking mode, a backup tool) is waited
        // for this long in all, whatever opening meets it in.
        const Clock::time_point deadline = Clock::now() + kOpenWait;
        const auto busy = [&] {
            warning = shown + " are kept busy by another program; every file is checked";
            return nullptr;
        };
        for (int attempt = 0; attempt < 2; ++attempt) {
            Database db(nullptr, &closeDatabase);
            std::string why;
            const Opened opened = openDatabase(real, verification, deadline, db, why);
            switch (opened) {
                case Opened::Busy:
                    // Another process is making the file or changing its journal at this moment, which the busy
                    // handler does not always wait for: it is tried again until the deadline, then done without.
                    if (Clock::now() >= deadline) return busy();
                    db.reset();
                    std::this_thread::sleep_for(kOpenBusyPause);
                    --attempt;
                    break;
                case Opened::Ok: {
                    sqlite3_busy_timeout(db.get(), 0);
                    std::unique_ptr<ResultStore> store(new ResultStore(db.release(), real));
                    if (!store->prepare()) {
                        warning =
                            shown + " cannot be used: " + sqlite3_errmsg(store->reader_) + "; every file is checked";
                        return nullptr;
                    }
                    store->writing_ = std::thread([raw = store.get()] { raw->writeLoop(); });
                    return store;
                }
                case Opened::Newer:
                    warning = shown + " were written by a newer Quindle and are left to it; every file is checked";
                    return nullptr;
                case Opened::Failed:
                    warning = shown + " cannot be used: " + why + "; every file is checked";
                    return nullptr;
                case Opened::Damaged:
                case Opened::OldLayout: {
                    db.reset();
                    fs::path aside;
                    std::string moveError;
                    if (attempt > 0 || !moveAside(real, aside, moveError)) {
                        warning = shown + " cannot be used and could not be moved aside" +
                                  (moveError.empty() ? "" : ": " + moveError) + "; every file is checked";
                        return nullptr;
                    }
                    const std::string what =
                        opened == Opened::Damaged ? " were damaged (" : " were of an older layout (";
                    warning = shown + what + why + "): moved aside to " + aside.string() + " and started anew";
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        warning = std::string("results are not remembered: ") + e.what();
    }
    return nullptr;
}

ResultStore::ResultStore(sqlite3* reader, fs::path file) : file_(std::move(file)), reader_(reader) {}

ResultStore::~ResultStore()
{
    if (writing_.joinable()) {
        {
            const std::lock_guard lock(queueMutex_);
            stopping_ = true;
        }
        queueChanged_.notify_all();
        writing_.join();  // writes what is waiting first
    }
    sqlite3_finalize(select_);
    sqlite3_finalize(insert_);
    sqlite3_finalize(delete_);
    sqlite3_close_v2(reader_);
    sqlite3_close_v2(writer_);
}

bool ResultStore::prepare()
{
    return sqlite3_prepare_v3(reader_,
                              "SELECT device, inode, size, mtime_ns, ctime_ns, engine, checked_at, report"
                              " FROM results WHERE path = ?1 AND kind = ?2",
                              -1, SQLITE_PREPARE_PERSISTENT, &select_, nullptr) == SQLITE_OK;
}

// Writing has a connection of its own, opened at the first write (a command whose results were all remembered
// writes nothing), which waits only briefly for another program: a busy batch is dropped. The statements are
// prepared then too.
int ResultStore::prepareWriting()
{
    int code = SQLITE_OK;
    if (!writer_) {
        const Clock::time_point now = Clock::now();
        Database writer(nullptr, &closeDatabase);
        if ((code = connect(file_, now, writer)) != SQLITE_OK) return code;
        execute(writer.get(), "PRAGMA synchronous=NORMAL");
        sqlite3_busy_timeout(writer.get(), static_cast<int>(kWriteWait.count()));
        writer_ = writer.release();
    }
    if (!insert_)
        code = sqlite3_prepare_v3(writer_,
                                  "INSERT OR REPLACE INTO results(path, kind, device, inode, size, mtime_ns, ctime_ns,"
                                  " engine, checked_at, report) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                                  -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr);
    if (code == SQLITE_OK && !delete_)
        code = sqlite3_prepare_v3(writer_, "DELETE FROM results WHERE path = ?1", -1, SQLITE_PREPARE_PERSISTENT,
                                  &delete_, nullptr);
    return code;
}

std::optional<RememberedResult> ResultStore::lookup(const fs::path& path, const FileState& identity, CheckKind kind)
{
    if (damaged_) return std::nullopt;
    const std::lock_guard lock(readMutex_);
    const std::string& bytes = path.native();
    sqlite3_reset(select_);
    sqlite3_bind_blob(select_, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    sqlite3_bind_int(select_, 2, static_cast<int>(kind));
    std::optional<RememberedResult> found;
    const int code = sqlite3_step(select_);
    if (isDamage(code)) damageFound(reader_, code);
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

void ResultStore::beginReading()
{
    const std::lock_guard lock(readMutex_);
    if (!reading_) reading_ = execute(reader_, "BEGIN DEFERRED") == SQLITE_OK;
}

void ResultStore::endReading()
{
    const std::lock_guard lock(readMutex_);
    if (reading_) execute(reader_, "COMMIT");
    reading_ = false;
}

void ResultStore::enqueue(Pending pending)
{
    if (!writable_) return;
    {
        const std::lock_guard lock(queueMutex_);
        const bool first = queue_.empty();
        if (first) firstQueued_ = Clock::now();
        queue_.push_back(std::move(pending));
        // The writing thread wakes for the first result (to write it a second later) and for a full batch.
        if (!first && queue_.size() < kBatchResults) return;
    }
    queueChanged_.notify_one();
}

void ResultStore::save(const fs::path& path, const FileState& identity, CheckKind kind, const Report& report,
                       std::int64_t checkedAt)
{
    enqueue({path.native(), identity, kind, encodeReport(report), checkedAt});
}

void ResultStore::forget(const fs::path& path)
{
    enqueue({path.native(), {}, CheckKind::Structure, {}, 0});
}

void ResultStore::flush()
{
    std::unique_lock lock(queueMutex_);
    const std::uint64_t asked = ++flushesAsked_;
    queueChanged_.notify_one();
    written_.wait(lock, [&] { return flushesDone_ >= asked; });
}

// The writing thread: a batch is written when 64 results wait, a second after the first of them came, when a
// flush asks for it, and when the store closes.
void ResultStore::writeLoop()
{
    std::unique_lock lock(queueMutex_);
    for (;;) {
        const auto due = [&] {
            return stopping_ || flushesAsked_ > flushesDone_ || queue_.size() >= kBatchResults ||
                   (!queue_.empty() && Clock::now() - firstQueued_ >= kBatchTime);
        };
        if (queue_.empty())
            queueChanged_.wait(lock, due);
        else
            queueChanged_.wait_until(lock, firstQueued_ + kBatchTime, due);
        if (!due()) continue;
        const std::uint64_t covered = flushesAsked_;
        const bool last = stopping_;
        std::vector<Pending> batch = std::move(queue_);
        queue_.clear();
        lock.unlock();
        if (!batch.empty() && writable_) writeBatch(batch);
        lock.lock();
        flushesDone_ = covered;
        written_.notify_all();
        if (last && queue_.empty()) return;
    }
}

// Writes one batch in one short transaction. A file another program holds (writing, or in exclusive locking
// mode) is waited for only briefly, on this thread; then the batch is dropped, its files are checked again next
// time, and the warning counts them. Damage or any other failure ends the store's writing, with a warning.
void ResultStore::writeBatch(const std::vector<Pending>& batch)
{
    int code = prepareWriting();
    if (code == SQLITE_OK) code = execute(writer_, "BEGIN IMMEDIATE");
    if (code == SQLITE_OK) {
        for (const Pending& row : batch) {
            if (row.report.empty()) {
                sqlite3_bind_blob(delete_, 1, row.path.data(), static_cast<int>(row.path.size()), SQLITE_STATIC);
                code = sqlite3_step(delete_);
                sqlite3_reset(delete_);
                sqlite3_clear_bindings(delete_);
            } else {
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
                sqlite3_reset(insert_);
                sqlite3_clear_bindings(insert_);
            }
            if (code != SQLITE_DONE) break;
            code = SQLITE_OK;
        }
        if (code == SQLITE_OK) code = execute(writer_, "COMMIT");
        if (code != SQLITE_OK) execute(writer_, "ROLLBACK");
    }
    if (code == SQLITE_OK) return;
    if (isBusy(code)) {
        const auto results = static_cast<std::size_t>(
            std::count_if(batch.begin(), batch.end(), [](const Pending& row) { return !row.report.empty(); }));
        const std::lock_guard lock(warningMutex_);
        busyDropped_ += results;
    } else if (isDamage(code)) {
        damageFound(writer_, code);
    } else {
        writeFailed(code);
    }
}

void ResultStore::writeFailed(int code)
{
    if (!writable_.exchange(false)) return;
    const std::lock_guard lock(warningMutex_);
    warning_ = "results are no longer remembered: " + describe(writer_, code);
}

// Damage found in use: the store is not used again, and the file is moved aside (the connections keep the moved
// file open; nothing more is read from it or written to it), so that the next scan starts a new one.
void ResultStore::damageFound(sqlite3* db, int code)
{
    if (damaged_.exchange(true)) return;
    writable_ = false;
    fs::path aside;
    std::string moveError;
    const std::string shown = "the remembered results (" + file_.string() + ")";
    const bool moved = moveAside(file_, aside, moveError);
    const std::lock_guard lock(warningMutex_);
    if (moved)
        warning_ = shown + " were found damaged (" + describe(db, code) + "): moved aside to " + aside.string() +
                   "; the rest of this scan checks every file, and the next one starts anew";
    else
        warning_ = shown + " were found damaged and could not be moved aside" +
                   (moveError.empty() ? "" : ": " + moveError) + "; every file is checked";
}

std::string ResultStore::takeWarning()
{
    const std::lock_guard lock(warningMutex_);
    std::string said = std::exchange(warning_, std::string());
    if (busyDropped_ > 0) {
        if (!said.empty()) said += "; ";
        said += std::to_string(busyDropped_) + (busyDropped_ == 1 ? " result was" : " results were") +
                " not remembered: another program kept the remembered results (" + file_.string() +
                ") busy; those files are checked again next time";
        busyDropped_ = 0;
    }
    return said;
}

void ResultStore::forgetMissing(const fs::path& folder, const std::unordered_set<std::string>& present)
{
    // What waits is written first, so that the query sees it; the results forgotten are written before this
    // returns. Called once a scan is done: its checks wait for neither.
    flush();
    if (damaged_ || !writable_) return;
    std::string prefix = folder.native();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    std::string upper = prefix;
    upper.back() = '/' + 1;  // every path under the folder sorts before it (BLOBs compare as bytes)
    std::vector<std::string> gone;
    {
        const std::lock_guard lock(readMutex_);
        Statement query;
        if (sqlite3_prepare_v2(reader_, "SELECT DISTINCT path FROM results WHERE path >= ?1 AND path < ?2", -1,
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
    for (std::string& path : gone) forget(std::move(path));
    if (!gone.empty()) flush();
}

bool changedSafelyBefore(const FileState& state, std::int64_t momentNs)
{
    constexpr std::int64_t kSecond = 1'000'000'000;
    // How coarse the file system's times are, told from the times themselves: both without a fraction of a
    // second, and the coarsest common one (FAT's two seconds) is assumed; else the largest power of ten that
    // divides both (exFAT's 10 ms, a server's microseconds). The kernel stamps a write with a clock that lags
    // by up to a tick, which comes on top.
    std::int64_t granularity = 2 * kSecond;
    const std::int64_t fractionM = state.modifiedNs % kSecond;
    const std::int64_t fractionC = state.changedNs % kSecond;
    if (fractionM != 0 || fractionC != 0) {
        granularity = 1;
        while (granularity < kSecond / 10 && fractionM % (granularity * 10) == 0 && fractionC % (granularity * 10) == 0)
            granularity *= 10;
    }
    struct timespec tick {};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &tick) == 0) granularity += nanoseconds(tick);
    const std::int64_t latest = std::max(state.modifiedNs, state.changedNs);
    return latest <= momentNs - granularity;
}

}  // namespace quindle
