// The remembered results: the report's stored form, the store's rules for reuse, and the faults it must survive
// with the real SQLite file (damage, two scans at once, a scan killed, a read-only or full file system).

#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "core/check/EngineVersion.h"
#include "core/report/FindingKinds.h"
#include "core/report/ReportCodec.h"
#include "store/ResultStore.h"
#include "store/StoredCheck.h"
#include "support/TempFolder.h"
#include "tests/TestFiles.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;

// Every run of the quindle program in this test program remembers into a cache folder of its own, never into the
// user's: set before any test runs, and removed at the end.
class PrivateCache : public ::testing::Environment {
public:
    PrivateCache()
    {
        char folder[] = "/tmp/quindle-test-cache-XXXXXX";
        if (mkdtemp(folder)) {
            folder_ = folder;
            setenv("XDG_CACHE_HOME", folder, 1);
        }
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

private:
    fs::path folder_;
};
[[maybe_unused]] ::testing::Environment* const kPrivateCache = ::testing::AddGlobalTestEnvironment(new PrivateCache);

// ---- The stored form of a report ----

Report sampleReport()
{
    Report report;
    report.verdict = Verdict::Corrupt;
    report.findings = {
        {Severity::Corrupt, kind::SyncLoss, 4000123, "Lost sync; at byte 4,000,123: \"x\" 12:34;"},
        {Severity::Info, kind::PaddingAfterAudio, -1, std::string("bytes \xff\xfe\n\0 in the middle", 24)},
        {Severity::Fake, kind::Transcoded, 0, ""},
    };
    report.stream.format = "MPEG-1 Layer III, 44100 Hz, joint stereo";
    report.stream.frames = std::numeric_limits<std::uint64_t>::max();
    report.stream.samples = 1234567;
    report.stream.sampleRate = 44100;
    report.stream.audioBegin = 417;
    report.stream.audioEnd = 9999999;
    report.stream.audioBytes = 9999582;
    report.stream.freeFormat = true;
    report.stream.vbrHeader = true;
    report.stream.encoderLowpassHz = 19500;
    report.stream.layer = 3;
    report.stream.channelMode = 1;
    report.endedEarly = EndedEarly::FileChanged;
    report.fileSize = 10000000;
    report.decoded = true;
    report.decodedSeconds = 0.1 + 0.2;  // not a short decimal: the shortest exact form must come back
    report.transcodeCutHz = 16012.345678901234;
    return report;
}

void expectSame(const Report& a, const Report& b)
{
    EXPECT_EQ(a.verdict, b.verdict);
    ASSERT_EQ(a.findings.size(), b.findings.size());
    for (std::size_t i = 0; i < a.findings.size(); ++i) {
        EXPECT_EQ(a.findings[i].severity, b.findings[i].severity);
        EXPECT_EQ(a.findings[i].kind, b.findings[i].kind);
        EXPECT_EQ(a.findings[i].offset, b.findings[i].offset);
        EXPECT_EQ(a.findings[i].message, b.findings[i].message);
    }
    EXPECT_EQ(a.stream.format, b.stream.format);
    EXPECT_EQ(a.stream.frames, b.stream.frames);
    EXPECT_EQ(a.stream.samples, b.stream.samples);
    EXPECT_EQ(a.stream.sampleRate, b.stream.sampleRate);
    EXPECT_EQ(a.stream.audioBegin, b.stream.audioBegin);
    EXPECT_EQ(a.stream.audioEnd, b.stream.audioEnd);
    EXPECT_EQ(a.stream.audioBytes, b.stream.audioBytes);
    EXPECT_EQ(a.stream.freeFormat, b.stream.freeFormat);
    EXPECT_EQ(a.stream.vbrHeader, b.stream.vbrHeader);
    EXPECT_EQ(a.stream.encoderLowpassHz, b.stream.encoderLowpassHz);
    EXPECT_EQ(a.fileSize, b.fileSize);
    EXPECT_EQ(a.decoded, b.decoded);
    EXPECT_EQ(a.decodedSeconds, b.decodedSeconds);  // bit for bit, not nearly
    EXPECT_EQ(a.transcodeCutHz, b.transcodeCutHz);
    EXPECT_EQ(a.stream.layer, b.stream.layer);
    EXPECT_EQ(a.stream.channelMode, b.stream.channelMode);
    EXPECT_EQ(a.endedEarly, b.endedEarly);
}

TEST(ReportCodec, AReportComesBackExactly)
{
    for (const Report& report : {Report{}, sampleReport()}) {
        const auto decoded = decodeReport(encodeReport(report));
        ASSERT_TRUE(decoded);
        expectSame(*decoded, report);
    }
}

TEST(ReportCodec, DamagedFormsAreRefusedNotGuessed)
{
    const std::string good = encodeReport(sampleReport());
    // Every shortened form, and a few bytes changed in the numbers, are refused without a crash.
    for (std::size_t length = 0; length < good.size(); ++length)
        EXPECT_FALSE(decodeReport(std::string_view(good).substr(0, length))) << length;
    EXPECT_FALSE(decodeReport(good + "7;"));
    EXPECT_FALSE(decodeReport("R2" + good.substr(2)));
    EXPECT_FALSE(decodeReport("R1;2;99999999999999999;"));  // a finding count no form could hold
    EXPECT_FALSE(decodeReport("R1;9;0;"));                  // no such verdict
}

// ---- The store's rules ----

struct StoreFolder {
    const harbrook::test::TempFolder made;
    const fs::path& folder = made.path();
    fs::path file() const { return folder / "quindle" / "results.sqlite3"; }
};

FileState someState()
{
    return {2049, 1234567, 48900, 1797176940123456789, 1797176941987654321};
}

TEST(ResultStore, AResultIsReusedOnlyForTheSameFileStateCheckAndPath)
{
    StoreFolder where;
    std::string warning;
    auto store = ResultStore::open(where.file(), warning);
    ASSERT_TRUE(store) << warning;
    EXPECT_EQ(warning, "");
    const fs::path path = where.folder / "music\xff\xfe name.mp3";  // not UTF-8: kept and found by its bytes
    store->save(path, someState(), CheckKind::Deep, sampleReport(), 1797000000);
    store->flush();

    const auto found = store->lookup(path, someState(), CheckKind::Deep);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->checkedAt, 1797000000);
    expectSame(found->report, sampleReport());

    struct Case {
        const char* what;
        void (*change)(FileState&);
    };
    const Case cases[] = {
        {"device", [](FileState& s) { ++s.device; }},
        {"inode", [](FileState& s) { ++s.inode; }},
        {"size", [](FileState& s) { ++s.size; }},
        {"modification time, by a nanosecond", [](FileState& s) { ++s.modifiedNs; }},
        {"change time only (a tag editor that keeps the modification time)", [](FileState& s) { ++s.changedNs; }},
    };
    for (const Case& c : cases) {
        FileState changed = someState();
        c.change(changed);
        EXPECT_FALSE(store->lookup(path, changed, CheckKind::Deep)) << c.what;
    }
    EXPECT_FALSE(store->lookup(path, someState(), CheckKind::Structure)) << "another check";
    EXPECT_FALSE(store->lookup(where.folder / "music\xff name.mp3", someState(), CheckKind::Deep)) << "another path";
    store.reset();

    // An older engine's verdict is never reused.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(where.file().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE results SET engine = engine - 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    store = ResultStore::open(where.file(), warning);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->lookup(path, someState(), CheckKind::Deep));
}

TEST(ResultStore, ResultsOfFilesThatAreGoneAreForgotten)
{
    StoreFolder where;
    std::string warning;
    auto store = ResultStore::open(where.file(), warning);
    ASSERT_TRUE(store);
    const fs::path music = where.folder / "music";
    fs::create_directories(music / "sub");
    for (const char* name : {"kept.mp3", "listed.mp3", "gone.mp3", "sub/gone.mp3"}) {
        if (std::string(name) != "gone.mp3" && std::string(name) != "sub/gone.mp3")
            writeBytes(music / name, textBytes("x"));
        store->save(music / name, someState(), CheckKind::Structure, Report{}, 1);
    }
    store->save(where.folder / "musical/gone.mp3", someState(), CheckKind::Structure, Report{}, 1);  // not under it
    fs::remove(music / "listed.mp3");  // listed as present: not looked at again
    store->forgetMissing(music, {(music / "listed.mp3").native()});
    for (const auto& [name, kept] : std::vector<std::pair<fs::path, bool>>{{music / "kept.mp3", true},
                                                                           {music / "listed.mp3", true},
                                                                           {music / "gone.mp3", false},
                                                                           {music / "sub/gone.mp3", false},
                                                                           {where.folder / "musical/gone.mp3", true}})
        EXPECT_EQ(store->lookup(name, someState(), CheckKind::Structure).has_value(), kept) << name;
}

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A database made by this code, with one result in it.
void makeDatabase(const fs::path& file)
{
    std::string warning;
    auto store = ResultStore::open(file, warning);
    ASSERT_TRUE(store) << warning;
    store->save("/music/a.mp3", someState(), CheckKind::Structure, sampleReport(), 1);
}

TEST(ResultStore, ADamagedFileIsMovedAsideAndANewOneMade)
{
    struct Case {
        const char* what;
        void (*damage)(const fs::path& file);
    };
    const Case cases[] = {
        {"garbage", [](const fs::path& file) { writeBytes(file, textBytes(std::string(5000, 'q'))); }},
        {"an SQLite header and garbage",
         [](const fs::path& file) {
             ByteVector bytes = readBytes(file);
             for (std::size_t i = 100; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
             writeBytes(file, bytes);
         }},
        {"truncated", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2 + 100); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFolder where;
        makeDatabase(where.file());
        c.damage(where.file());
        const std::string damaged = fileText(where.file());

        std::string warning;
        auto store = ResultStore::open(where.file(), warning);
        ASSERT_TRUE(store) << warning;
        EXPECT_NE(warning.find("moved aside"), std::string::npos) << warning;
        store->save("/music/b.mp3", someState(), CheckKind::Structure, Report{}, 1);
        store->flush();
        EXPECT_TRUE(store->lookup("/music/b.mp3", someState(), CheckKind::Structure));

        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(where.file().parent_path()))
            if (entry.path().filename().string().starts_with("results.sqlite3.damaged-")) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fileText(aside[0]), damaged) << "the damaged file is kept as it was";
    }
}

// Damage deep in the file is not looked for when the store opens lightly (reading every page would cost a
// one-file check more than the check): the lookup that reaches it finds it. From then on the store is not used, every
// file is checked, and the file is moved aside for the next scan to start anew.
TEST(ResultStore, DamageFoundByALookupMovesTheFileAside)
{
    StoreFolder where;
    const auto pathOf = [](int i) { return fs::path("/music/song" + std::to_string(i) + ".mp3"); };
    {
        std::string warning;
        auto store = ResultStore::open(where.file(), warning);
        ASSERT_TRUE(store) << warning;
        for (int i = 0; i < 3000; ++i) store->save(pathOf(i), someState(), CheckKind::Structure, sampleReport(), 1);
    }
    // Checkpointed into the main file on close; its last page (a leaf far from the first) is overwritten.
    ByteVector bytes = readBytes(where.file());
    ASSERT_GT(bytes.size(), 4u * 4096);
    for (std::size_t i = bytes.size() - 4096; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
    writeBytes(where.file(), bytes);
    const std::string damaged = fileText(where.file());

    std::string warning;
    auto store = ResultStore::open(where.file(), warning, ResultStore::Verification::Light);
    ASSERT_TRUE(store) << "the first pages are whole: " << warning;
    int found = 0;
    for (int i = 0; i < 3000; ++i) found += store->lookup(pathOf(i), someState(), CheckKind::Structure) ? 1 : 0;
    EXPECT_LT(found, 3000);
    const std::string said = store->takeWarning();
    EXPECT_NE(said.find("found damaged"), std::string::npos) << said;
    EXPECT_NE(said.find("moved aside"), std::string::npos) << said;
    store->save(pathOf(1), someState(), CheckKind::Structure, sampleReport(), 1);  // not written into damage
    store.reset();

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(where.file().parent_path()))
        if (const std::string name = entry.path().filename().string();
            name.starts_with("results.sqlite3.damaged-") && !name.ends_with("-wal"))
            aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fileText(aside[0]), damaged) << "the damaged file is kept as it was";
    auto fresh = ResultStore::open(where.file(), warning = {});
    ASSERT_TRUE(fresh) << warning;
    EXPECT_EQ(warning, "");
}

TEST(ResultStore, ANewerSchemaIsLeftAloneAndNotUsed)
{
    StoreFolder where;
    makeDatabase(where.file());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(where.file().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string before = fileText(where.file());

    std::string warning;
    EXPECT_FALSE(ResultStore::open(where.file(), warning));
    EXPECT_NE(warning.find("newer Quindle"), std::string::npos) << warning;
    EXPECT_EQ(fileText(where.file()), before);
}

// A second connection to the database, as another program holds it.
struct OtherProgram {
    explicit OtherProgram(const fs::path& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK); }
    ~OtherProgram() { sqlite3_close(db); }
    int run(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    sqlite3* db = nullptr;
};

// A sqlite3 shell in exclusive locking mode that has read the file shuts every other connection out: opening
// gives up after its few seconds, once, rather than per statement or per try.
TEST(ResultStore, OpeningGivesUpOnAFileAnotherProgramHolds)
{
    StoreFolder where;
    makeDatabase(where.file());
    OtherProgram other(where.file());
    ASSERT_EQ(other.run("PRAGMA locking_mode=EXCLUSIVE; SELECT count(*) FROM results;"), SQLITE_OK);
    std::string warning;
    EXPECT_FALSE(ResultStore::open(where.file(), warning, ResultStore::Verification::Light));
    EXPECT_NE(warning.find("kept busy by another program"), std::string::npos) << warning;
}

// Another program inside a write transaction: lookups go on, results are written by the store's own thread, and a
// batch that finds the file busy is dropped (and counted) instead of being waited for again and again.
TEST(ResultStore, AWriteLockKeepsNoLookupWaitingAndDroppedResultsAreCounted)
{
    StoreFolder where;
    std::string warning;
    auto store = ResultStore::open(where.file(), warning);
    ASSERT_TRUE(store) << warning;
    store->save("/music/kept.mp3", someState(), CheckKind::Structure, sampleReport(), 1);
    store->flush();

    OtherProgram other(where.file());
    ASSERT_EQ(other.run("BEGIN EXCLUSIVE"), SQLITE_OK);
    for (int i = 0; i < 100; ++i) {
        store->save("/music/song" + std::to_string(i) + ".mp3", someState(), CheckKind::Structure, Report{}, 1);
        EXPECT_TRUE(store->lookup("/music/kept.mp3", someState(), CheckKind::Structure)) << i;
    }
    store->flush();
    EXPECT_TRUE(store->lookup("/music/kept.mp3", someState(), CheckKind::Structure));
    warning = store->takeWarning();
    EXPECT_NE(warning.find("100 results were not remembered"), std::string::npos) << warning;
    EXPECT_EQ(store->takeWarning(), "") << "told once";

    // Once the other program is done, writing goes on.
    ASSERT_EQ(other.run("COMMIT"), SQLITE_OK);
    store->save("/music/later.mp3", someState(), CheckKind::Structure, Report{}, 1);
    store->flush();
    EXPECT_TRUE(store->lookup("/music/later.mp3", someState(), CheckKind::Structure));
    EXPECT_FALSE(store->lookup("/music/song0.mp3", someState(), CheckKind::Structure));
    EXPECT_EQ(store->takeWarning(), "");
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

// The database, or the folder it is in, as a link to another place (another program's database, a folder of
// another user's, /etc for root): never opened, never made there; the target is left as it was.
TEST(ResultStore, AStoreReachedThroughALinkOrInAnotherUsersFolderIsNotUsed)
{
    struct Case {
        const char* what;
        void (*plant)(const fs::path& file, const fs::path& elsewhere);
        const char* said;
    };
    const Case cases[] = {
        {"the database is a link to another program's",
         [](const fs::path& file, const fs::path& elsewhere) {
             fs::create_directories(file.parent_path());
             fs::create_symlink(elsewhere / "theirs.db", file);
         },
         "is a symbolic link"},
        {"the cache's quindle folder is a link",
         [](const fs::path& file, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, file.parent_path());
         },
         "is a symbolic link or not a folder"},
        {"a dangling link where the database would be made",
         [](const fs::path& file, const fs::path& elsewhere) {
             fs::create_directories(file.parent_path());
             fs::create_symlink(elsewhere / "new.db", file);
         },
         "is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFolder where;
        const fs::path elsewhere = where.folder / "elsewhere";
        fs::create_directories(elsewhere);
        sqlite3* theirs = nullptr;
        ASSERT_EQ(sqlite3_open((elsewhere / "theirs.db").c_str(), &theirs), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(theirs, "CREATE TABLE notes(text)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(theirs);
        const std::string before = fileText(elsewhere / "theirs.db");
        c.plant(where.file(), elsewhere);

        std::string warning;
        EXPECT_FALSE(ResultStore::open(where.file(), warning));
        EXPECT_NE(warning.find(std::string("are not used: ")), std::string::npos) << warning;
        EXPECT_NE(warning.find(c.said), std::string::npos) << warning;
        EXPECT_EQ(fileText(elsewhere / "theirs.db"), before);
        EXPECT_EQ(namesIn(elsewhere), std::vector<std::string>{"theirs.db"});
    }

    const passwd* user = getpwnam("harbrook-test");
    if (geteuid() != 0 || !user) GTEST_SKIP() << "needs root and the user harbrook-test to give a folder away";
    StoreFolder where;
    fs::create_directories(where.file().parent_path());
    ASSERT_EQ(chown(where.file().parent_path().c_str(), user->pw_uid, user->pw_gid), 0);
    std::string warning;
    EXPECT_FALSE(ResultStore::open(where.file(), warning));
    EXPECT_NE(warning.find("belongs to another user"), std::string::npos) << warning;
    EXPECT_EQ(namesIn(where.file().parent_path()), std::vector<std::string>{});
}

// A results table of an older layout (without columns this version needs) is moved aside as a damaged file is,
// and a new one made: not "no such column" on every run, forever.
TEST(ResultStore, AStoreOfAnOlderLayoutIsMovedAside)
{
    for (const int version : {0, 1}) {
        SCOPED_TRACE(version);
        StoreFolder where;
        fs::create_directories(where.file().parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(where.file().c_str(), &db), SQLITE_OK);
        const std::string made =
            "PRAGMA journal_mode=WAL; CREATE TABLE results(path BLOB, kind INTEGER, size INTEGER,"
            " mtime_ns INTEGER, report BLOB, PRIMARY KEY(path, kind)) WITHOUT ROWID;"
            "PRAGMA user_version=" +
            std::to_string(version);
        ASSERT_EQ(sqlite3_exec(db, made.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);

        std::string warning;
        auto store = ResultStore::open(where.file(), warning, ResultStore::Verification::Light);
        ASSERT_TRUE(store) << warning;
        EXPECT_NE(warning.find("older layout"), std::string::npos) << warning;
        EXPECT_NE(warning.find("moved aside"), std::string::npos) << warning;
        store->save("/music/a.mp3", someState(), CheckKind::Structure, sampleReport(), 1);
        store->flush();
        EXPECT_TRUE(store->lookup("/music/a.mp3", someState(), CheckKind::Structure));
        EXPECT_EQ(store->takeWarning(), "");
        store.reset();
        EXPECT_TRUE(ResultStore::open(where.file(), warning = {}));
        EXPECT_EQ(warning, "");
    }
}

// ---- Files changed within the file system's time granularity ("racily clean") ----

TEST(ResultStore, AFileChangedTooShortlyBeforeTheCheckIsNotSafelyBeforeIt)
{
    constexpr std::int64_t kSecond = 1'000'000'000;
    constexpr std::int64_t check = 1797176940 * kSecond + 400'000'000;  // the check began at .4 of a second
    const std::int64_t whole = check / kSecond * kSecond;               // the second it began in, as a whole second
    struct Case {
        const char* what;
        std::int64_t modified;
        std::int64_t changed;
        bool safe;
    };
    const Case cases[] = {
        {"whole seconds, the check's own second", whole, whole, false},
        {"whole seconds, the second before (FAT's two seconds)", whole - kSecond, whole - kSecond, false},
        {"whole seconds, three seconds before", whole - 3 * kSecond, whole - 3 * kSecond, true},
        {"only the change time in the check's second", whole - 3 * kSecond, whole, false},
        {"nanoseconds, a microsecond before", check - 1001, check - 1'003, false},
        {"nanoseconds, a second before", check - kSecond + 7, check - kSecond + 13, true},
        {"nanoseconds, after the check began", check + 17, check + 17, false},
        {"ten milliseconds (exFAT), a millisecond before", whole + 390'000'000, whole + 390'000'000, false},
        {"ten milliseconds (exFAT), a second before", whole - 600'000'000, whole - 600'000'000, true},
    };
    for (const Case& c : cases) {
        const FileState state{1, 2, 3, c.modified, c.changed};
        EXPECT_EQ(changedSafelyBefore(state, check), c.safe) << c.what;
    }
}

// A file system that keeps whole seconds (ext2 with 128-byte inodes), loop-mounted for one test.
class WholeSecondFileSystem {
public:
    explicit WholeSecondFileSystem(const fs::path& folder) : at_(folder / "mounted")
    {
        fs::create_directories(at_);
        const fs::path image = folder / "ext2.img";
        mounted_ =
            geteuid() == 0 && std::system(("truncate -s 8M " + shellQuoted(image) + " && mkfs.ext2 -q -F -I 128 " +
                                           shellQuoted(image) + " >/dev/null 2>&1 && mount -o loop " +
                                           shellQuoted(image) + " " + shellQuoted(at_) + " 2>/dev/null")
                                              .c_str()) == 0;
    }
    ~WholeSecondFileSystem()
    {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const fs::path& at() const { return at_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// Written and checked within one second, on a file system of whole seconds: a write later in that second would
// leave the file with the same size and times, so the result is not remembered. Once the file has sat a while,
// it is.
TEST(ResultStore, AResultOfAFileChangedWithinTheCheckSecondIsNotRemembered)
{
    ASSERT_TRUE(Corpus::get().ok()) << Corpus::get().error();
    StoreFolder where;
    WholeSecondFileSystem disk(where.folder);
    if (!disk.mounted()) GTEST_SKIP() << "a file system cannot be loop-mounted here (needs root and mkfs.ext2)";
    std::string warning;
    auto store = ResultStore::open(where.file(), warning);
    ASSERT_TRUE(store) << warning;
    const fs::path file = disk.at() / "landing.mp3";
    const ByteVector bytes = readBytes(Corpus::get().path("clip.mp3"));
    Options options;
    bool sameSecond = false;
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
        fs::remove(file);
        // Early in a second, so that the write and the check share it.
        while (std::chrono::system_clock::now().time_since_epoch() % std::chrono::seconds(1) >
               std::chrono::milliseconds(300))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        writeBytes(file, bytes);
        const CheckedFile checked = checkFile(file, options, store.get(), true);
        ASSERT_TRUE(checked.readable) << checked.error;
        sameSecond = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) == second;
    }
    ASSERT_TRUE(sameSecond) << "the write and the check never fit in one second";
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_nsec, 0) << "the file system keeps whole seconds";
    store->flush();
    EXPECT_FALSE(rememberedResult(file, options, *store));

    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    checkFile(file, options, store.get(), true);
    store->flush();
    EXPECT_TRUE(rememberedResult(file, options, *store));
}

}  // namespace
}  // namespace quindle::test
