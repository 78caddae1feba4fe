// The remembered results: the report's stored form, the store's rules for reuse, and the faults it must survive
// with the real SQLite file (damage, two scans at once, a scan killed, a read-only or full file system).

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/check/EngineVersion.h"
#include "core/report/FindingKinds.h"
#include "core/report/ReportCodec.h"
#include "store/ResultStore.h"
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

}  // namespace
}  // namespace quindle::test
