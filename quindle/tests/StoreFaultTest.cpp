// The remembered results as the quindle program uses them, against the real database file: reuse and --fresh,
// and the faults a scan must survive with its results still right.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/TestFiles.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;

struct Ran {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

std::string textOf(const fs::path& path)
{
    const ByteVector bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Text lines without what a remembered result adds at their end.
std::string withoutAge(const std::string& text)
{
    static const std::regex age(R"( \(checked [a-z0-9 ]+\)$)");
    std::string out;
    for (const std::string& line : lines(text)) out += std::regex_replace(line, age, "") + "\n";
    return out;
}

// A folder for one test, with a cache folder of its own beside the music.
class StoreCommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Corpus::get().ok()) << Corpus::get().error();
        root_ = Corpus::get().folderForThisTest("store");
        fs::create_directories(music());
        fs::create_directories(cache());
    }
    fs::path music() const { return root_ / "music"; }
    fs::path cache() const { return root_ / "cache"; }
    fs::path database() const { return cache() / "quindle" / "results.sqlite3"; }

    // Runs quindle with this test's cache; stdout and stderr kept apart.
    Ran quindle(const std::string& arguments, const fs::path& cacheFolder = {}) const
    {
        const fs::path errors = root_ / "stderr";
        const std::string command = "XDG_CACHE_HOME=" + shellQuoted(cacheFolder.empty() ? cache() : cacheFolder) +
                                    " timeout 120 " + std::string(QUINDLE_EXECUTABLE) + " " + arguments + " 2>" +
                                    shellQuoted(errors);
        const Captured captured = runCaptured(command);
        return {captured.exitCode, captured.out, textOf(errors)};
    }

    void copies(const std::string& from, int count) const
    {
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "song%03d.mp3", i);
            fs::copy_file(Corpus::get().path(from), music() / name);  // own inodes, as real songs have
        }
    }

    // The rows the database holds, and whether SQLite finds it whole.
    std::pair<long, std::string> rowsAndIntegrity() const
    {
        sqlite3* db = nullptr;
        long rows = -1;
        std::string integrity;
        if (sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_exec(
                db, "SELECT count(*) FROM results",
                [](void* to, int, char** values, char**) {
                    *static_cast<long*>(to) = std::atol(values[0]);
                    return 0;
                },
                &rows, nullptr);
            sqlite3_exec(
                db, "PRAGMA integrity_check",
                [](void* to, int, char** values, char**) {
                    *static_cast<std::string*>(to) += values[0] ? values[0] : "";
                    return 0;
                },
                &integrity, nullptr);
        }
        sqlite3_close(db);
        return {rows, integrity};
    }

    fs::path root_;
};

TEST_F(StoreCommandLine, ASecondScanRemembersUntilTheFileChanges)
{
    fs::copy_file(Corpus::get().path("cbr.mp3"), music() / "good.mp3");
    fs::copy_file(Corpus::get().path("cbr.mp3"), music() / "name \xff\xfe.mp3");  // not UTF-8
    const ByteVector tone = readBytes(Corpus::get().path("tone.wav"));
    writeBytes(music() / "fake.mp3", tone);
    const std::string folder = shellQuoted(music());

    const Ran first = quindle("--check --json " + folder);
    EXPECT_EQ(first.exitCode, 1);
    ASSERT_EQ(lines(first.out).size(), 3u) << first.out;
    for (const std::string& line : lines(first.out))
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(,"checkedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\}$)")))
            << line;
    sleep(1);  // a result made again would carry another time
    const Ran second = quindle("--check --json " + folder);
    EXPECT_EQ(second.out, first.out) << "remembered: the same objects, made at the same time";

    const Ran fresh = quindle("--check --fresh " + folder);
    const Ran remembered = quindle("--check " + folder);
    EXPECT_EQ(remembered.exitCode, 1);
    EXPECT_EQ(fresh.exitCode, 1);
    for (const std::string& line : lines(fresh.out)) EXPECT_EQ(line.find("(checked"), std::string::npos) << line;
    for (const std::string& line : lines(remembered.out))
        EXPECT_TRUE(std::regex_search(line, std::regex(R"( \(checked (just now|\d+ seconds? ago)\)$)"))) << line;
    EXPECT_EQ(withoutAge(remembered.out), fresh.out);
    EXPECT_EQ(quindle("--fresh " + folder).exitCode, 2) << "--fresh needs --check";

    // A tag editor's way: other bytes of the same size, the modification time put back. Only the change time
    // tells, and the file is checked again.
    struct stat before {};
    ASSERT_EQ(stat((music() / "good.mp3").c_str(), &before), 0);
    ByteVector bytes = readBytes(music() / "good.mp3");
    std::copy(tone.begin() + 1000, tone.begin() + 3000, bytes.begin() + bytes.size() / 2);
    writeBytes(music() / "good.mp3", bytes);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (music() / "good.mp3").c_str(), times, 0), 0);
    const Ran changed = quindle("--check " + shellQuoted(music() / "good.mp3"));
    EXPECT_EQ(changed.out.rfind("OK", 0), std::string::npos) << changed.out;
    EXPECT_EQ(changed.out.find("(checked"), std::string::npos) << changed.out;

    // A file that is gone is forgotten by the next scan of its folder.
    fs::remove(music() / "fake.mp3");
    quindle("--check " + folder);
    EXPECT_EQ(rowsAndIntegrity().first, 2);
}

TEST_F(StoreCommandLine, TwoScansOfOneFolderAtOnceBothGiveEveryResult)
{
    copies("clip.mp3", 300);
    const Ran reference = quindle("--check --fresh " + shellQuoted(music()));
    ASSERT_EQ(lines(reference.out).size(), 300u);
    fs::remove_all(cache() / "quindle");

    // Both write all their results, at the same moments, into one new file.
    const std::string quindle = "XDG_CACHE_HOME=" + shellQuoted(cache()) + " timeout 120 " + QUINDLE_EXECUTABLE;
    const fs::path a = root_ / "a", b = root_ / "b";
    ASSERT_TRUE(run(quindle + " --check --fresh --jobs 2 " + shellQuoted(music()) + " >" + shellQuoted(a) + ".out 2>" +
                    shellQuoted(a) + ".err & " + quindle + " --check --jobs 2 " + shellQuoted(music()) + " >" +
                    shellQuoted(b) + ".out 2>" + shellQuoted(b) + ".err & wait"));
    for (const fs::path& which : {a, b}) {
        EXPECT_EQ(withoutAge(textOf(which.string() + ".out")), reference.out);
        EXPECT_EQ(textOf(which.string() + ".err"), "") << "no lock, no warning reaches the user";
    }
    const auto [rows, integrity] = rowsAndIntegrity();
    EXPECT_EQ(rows, 300);
    EXPECT_EQ(integrity, "ok");
}

// Another program holding the database (a sqlite3 shell in exclusive locking mode after a read, or a backup
// tool inside BEGIN EXCLUSIVE) costs a scan at most the store's few seconds of waiting at its opening, never a
// wait per result: every result comes as without a store, and one line tells what was given up. (Both runs would
// take minutes were the store waited for; `timeout 120` ends such a run, and its output falls short.)
TEST_F(StoreCommandLine, AStoreAnotherProgramHoldsNeitherHangsNorStallsAScan)
{
    copies("clip.mp3", 30);
    const Ran reference = quindle("--check --fresh " + shellQuoted(music()));
    ASSERT_EQ(lines(reference.out).size(), 30u);
    struct Case {
        const char* how;
        const char* sql;
        const char* said;
    };
    const Case cases[] = {
        {"exclusive locking mode", "PRAGMA locking_mode=EXCLUSIVE; SELECT count(*) FROM results;",
         "are kept busy by another program; every file is checked"},
        {"a write transaction", "BEGIN EXCLUSIVE", "30 results were not remembered: another program kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(database().c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
        for (const char* one : {"", "--deep "}) {
            const Ran scan = quindle(std::string("--check --fresh ") + one + shellQuoted(music()));
            if (*one == '\0') {
                EXPECT_EQ(scan.out, reference.out);
            }
            EXPECT_EQ(lines(scan.out).size(), 30u);
            EXPECT_EQ(scan.exitCode, reference.exitCode);
            ASSERT_EQ(lines(scan.err).size(), 1u) << scan.err;
            EXPECT_NE(scan.err.find(c.said), std::string::npos) << scan.err;
        }
        sqlite3_close(other);
    }
    // Nothing of the held runs was written (their deep results least of all), and the store is whole and used
    // again at once.
    EXPECT_EQ(rowsAndIntegrity(), std::make_pair(30L, std::string("ok")));
    const Ran after = quindle("--check " + shellQuoted(music()));
    EXPECT_EQ(withoutAge(after.out), reference.out);
    EXPECT_EQ(after.err, "");
}

TEST_F(StoreCommandLine, AScanKilledPartWayLeavesAWholeDatabase)
{
    copies("clip.mp3", 200);
    const fs::path out = root_ / "killed.out";
    // Killed once 100 lines are out: at least one batch of 64 results was committed by then.
    ASSERT_TRUE(run("XDG_CACHE_HOME=" + shellQuoted(cache()) + " " + QUINDLE_EXECUTABLE + " --check --deep --jobs 2 " +
                    shellQuoted(music()) + " >" + shellQuoted(out) +
                    " 2>/dev/null & pid=$!; for i in $(seq 1200); do " + "[ $(wc -l <" + shellQuoted(out) +
                    ") -ge 100 ] && break; sleep 0.05; done; kill -KILL $pid; wait $pid;" + " true"));
    const std::size_t printed = lines(textOf(out)).size();
    ASSERT_GE(printed, 100u);
    if (printed == 200u) GTEST_SKIP() << "the scan ended before it could be killed";

    const auto [rows, integrity] = rowsAndIntegrity();
    EXPECT_EQ(integrity, "ok");
    EXPECT_GE(rows, 64);
    EXPECT_LT(rows, 200);

    const Ran next = quindle("--check --deep " + shellQuoted(music()));
    const Ran fresh = quindle("--check --deep --fresh " + shellQuoted(music()));
    EXPECT_EQ(next.exitCode, fresh.exitCode);
    EXPECT_EQ(withoutAge(next.out), fresh.out);
    EXPECT_GE(static_cast<long>(std::count(next.out.begin(), next.out.end(), '(')), rows);
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(rowsAndIntegrity(), std::make_pair(200L, std::string("ok")));
}

TEST_F(StoreCommandLine, ADamagedDatabaseIsMovedAsideAndTheScanIsRight)
{
    copies("cbr.mp3", 3);
    const Ran reference = quindle("--check --fresh " + shellQuoted(music()));
    writeBytes(database(), textBytes(std::string(3000, '\x17')));

    const Ran scan = quindle("--check " + shellQuoted(music()));
    EXPECT_EQ(scan.out, reference.out);
    EXPECT_EQ(scan.exitCode, reference.exitCode);
    EXPECT_EQ(lines(scan.err).size(), 1u) << scan.err;
    EXPECT_NE(scan.err.find("moved aside"), std::string::npos) << scan.err;
    EXPECT_EQ(rowsAndIntegrity(), std::make_pair(3L, std::string("ok")));

    // Where no cache folder can be made, every file is checked, with one warning.
    writeBytes(root_ / "notafolder", textBytes("x"));
    const Ran without = quindle("--check " + shellQuoted(music()), root_ / "notafolder");
    EXPECT_EQ(without.out, reference.out);
    EXPECT_EQ(lines(without.err).size(), 1u) << without.err;
}

// Mounting a small file system needs root (and the right to mount): skipped without.
class MountedCache {
public:
    explicit MountedCache(const fs::path& at, const char* size) : at_(at)
    {
        fs::create_directories(at);
        mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, size) == 0;
    }
    ~MountedCache()
    {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool makeReadOnly() const { return mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    fs::path at_;
    bool mounted_ = false;
};

TEST_F(StoreCommandLine, AReadOnlyOrFullFileSystemLeavesTheScanRightWithOneWarning)
{
    copies("clip.mp3", 150);
    const Ran reference = quindle("--check --fresh " + shellQuoted(music()));
    fs::remove_all(cache() / "quindle");

    {
        MountedCache mounted(cache(), "size=4m");
        if (!mounted.mounted()) GTEST_SKIP() << "a file system cannot be mounted here (needs root)";
        ASSERT_EQ(quindle("--check " + shellQuoted(music() / "song000.mp3")).err, "");
        ASSERT_TRUE(mounted.makeReadOnly());
        const Ran scan = quindle("--check " + shellQuoted(music()));
        EXPECT_EQ(withoutAge(scan.out), reference.out);
        EXPECT_EQ(lines(scan.err).size(), 1u) << scan.err;
    }
    {
        MountedCache mounted(cache(), "size=64k");
        ASSERT_TRUE(mounted.mounted());
        ASSERT_EQ(quindle("--check " + shellQuoted(music() / "song000.mp3")).err, "");
        run("dd if=/dev/zero of=" + shellQuoted(cache() / "filler") + " bs=4k 2>/dev/null");  // fills it up
        const Ran scan = quindle("--check --fresh " + shellQuoted(music()));
        EXPECT_EQ(scan.out, reference.out);
        EXPECT_EQ(scan.exitCode, reference.exitCode);
        EXPECT_EQ(lines(scan.err).size(), 1u) << scan.err;
    }
}

}  // namespace
}  // namespace quindle::test
