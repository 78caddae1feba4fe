// Checks that end early: stopped from another thread, or the file changing under the check (download folders
// are live). The file is changed from inside the check, at its checkpoints, so every case is deterministic.
// And files that cannot be checked at all: a named pipe, a device, no permission.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/check/Analyzer.h"
#include "core/input/MappedFile.h"
#include "core/repair/Repair.h"
#include "core/report/FindingKinds.h"
#include "core/signal/Spectrogram.h"
#include "tests/TestFiles.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;

// Two copies of a CBR stream without a header frame make one good stream of about 200 KB: long enough for
// several checkpoints while the frames are walked and while they are decoded (a third copy would be a loop).
ByteVector longStream()
{
    const ByteVector part = readBytes(Corpus::get().path("noxing.mp3"));
    return concat({part, part});
}

// An old modification time, so that a rewrite within the same clock tick still shows.
bool makeOld(const fs::path& file)
{
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    return utimensat(AT_FDCWD, file.c_str(), old, 0) == 0;
}

class ChangingFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Corpus::get().ok()) << Corpus::get().error();
        folder_ = Corpus::get().folderForThisTest("changing");
        file_ = folder_ / "song.mp3";
        writeBytes(file_, longStream());
    }
    fs::path folder_;
    fs::path file_;
};

// Runs `action` once, at the first checkpoint of `stage` at or past `offset`.
std::function<void(Stage, std::uint64_t)> onceAt(Stage stage, std::uint64_t offset, std::function<void()> action)
{
    return [=, done = std::make_shared<bool>(false)](Stage reached, std::uint64_t at) {
        if (*done || reached != stage || at < offset) return;
        *done = true;
        action();
    };
}

TEST_F(ChangingFileTest, GoodStreamPassesUntouched)
{
    for (const bool deep : {false, true}) {
        Options options;
        options.deep = deep;
        Report report;
        std::string error;
        ASSERT_TRUE(analyzeFile(file_, options, report, error)) << error;
        EXPECT_EQ(report.verdict, Verdict::Ok) << deep;
        EXPECT_EQ(report.endedEarly, EndedEarly::No);
    }
}

TEST_F(ChangingFileTest, StopEndsTheCheckAtTheNextCheckpoint)
{
    for (const Stage stage : {Stage::Structure, Stage::Decode}) {
        std::atomic<bool> stop{false};
        int laterCheckpoints = 0;
        Options options;
        options.deep = true;
        options.stop = &stop;
        const auto setStop = onceAt(stage, 64 * 1024, [&] { stop = true; });
        options.checkpoint = [&](Stage reached, std::uint64_t at) {
            if (stop) ++laterCheckpoints;
            setStop(reached, at);
        };
        Report report;
        std::string error;
        EXPECT_FALSE(analyzeFile(file_, options, report, error));
        EXPECT_EQ(error, "stopped");
        EXPECT_TRUE(stop);
        EXPECT_EQ(laterCheckpoints, 0) << "the check went on after it was stopped";

        const Report bytes = analyzeBytes(readBytes(file_), options);
        EXPECT_EQ(bytes.endedEarly, EndedEarly::Stopped);
        EXPECT_FALSE(bytes.decoded && bytes.decodedSeconds > 0 && stage == Stage::Structure);
    }
}

struct ChangeCase {
    const char* name;
    Stage stage;
    std::function<void(const fs::path& file, const fs::path& folder)> change;
    const char* words;  // what the finding must say happened
};

void truncateTo(const fs::path& file, std::uintmax_t size)
{
    fs::resize_file(file, size);
}

const ChangeCase kChanges[] = {
    // Pages past the new end are read after the cut: without a guard, these end the program with SIGBUS.
    {"cut to 1000 bytes while the frames are walked", Stage::Structure,
     [](const fs::path& f, const fs::path&) { truncateTo(f, 1000); }, "shrank from"},
    {"cut to nothing while decoded", Stage::Decode, [](const fs::path& f, const fs::path&) { truncateTo(f, 0); },
     "shrank from"},
    {"grown while walked", Stage::Structure,
     [](const fs::path& f, const fs::path&) { truncateTo(f, fs::file_size(f) + 5000); }, "grew from"},
    {"rewritten in place while decoded", Stage::Decode,
     [](const fs::path& f, const fs::path&) { writeBytes(f, readBytes(f)); }, "was rewritten"},
    {"removed while walked", Stage::Structure, [](const fs::path& f, const fs::path&) { fs::remove(f); },
     "was removed"},
    {"replaced while decoded", Stage::Decode,
     [](const fs::path& f, const fs::path& folder) {
         writeBytes(folder / "other.mp3", readBytes(f));
         fs::rename(folder / "other.mp3", f);
     },
     "replaced by another file"},
};

TEST_F(ChangingFileTest, AChangeIsReportedAndTheNextFileIsCheckedAsUsual)
{
    const ByteVector original = readBytes(file_);
    for (const ChangeCase& c : kChanges) {
        writeBytes(file_, original);
        ASSERT_TRUE(makeOld(file_));
        Options options;
        options.deep = true;
        options.checkpoint =
            onceAt(c.stage, c.stage == Stage::Structure ? 64 * 1024 : 1, [&] { c.change(file_, folder_); });
        Report report;
        std::string error;
        ASSERT_TRUE(analyzeFile(file_, options, report, error)) << c.name << ": " << error;
        EXPECT_EQ(report.verdict, Verdict::Suspicious) << c.name;
        EXPECT_EQ(report.endedEarly, EndedEarly::FileChanged) << c.name;
        ASSERT_EQ(report.findings.size(), 1u) << c.name;
        EXPECT_EQ(report.findings[0].kind, kind::Changed) << c.name;
        EXPECT_EQ(report.findings[0].message.rfind("The file changed while it was being checked: ", 0), 0u)
            << report.findings[0].message;
        EXPECT_NE(report.findings[0].message.find(c.words), std::string::npos)
            << c.name << ": " << report.findings[0].message;

        // The same thread goes on with the next file as if nothing had happened.
        writeBytes(file_, original);
        Report next;
        ASSERT_TRUE(analyzeFile(file_, Options{true}, next, error)) << error;
        EXPECT_EQ(next.verdict, Verdict::Ok) << c.name;
    }
}

// Touches every page of a mapping; the sum keeps the reads from being left out.
std::uint64_t readAll(Bytes bytes)
{
    std::uint64_t sum = 0;
    for (const std::uint8_t byte : bytes) sum += byte;
    return sum;
}

bool sameBytes(Bytes bytes, const ByteVector& expected)
{
    return std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end());
}

// A thread may hold two files open at once (a repair reads the original while it checks what it built): a file
// cut short is caught whichever of them it is, and the other reads on untouched.
TEST_F(ChangingFileTest, TwoMappingsOnOneThreadAreEachGuarded)
{
    const ByteVector original = readBytes(file_);
    const fs::path other = folder_ / "other.mp3";
    for (const bool cutTheFirst : {true, false}) {
        writeBytes(file_, original);
        writeBytes(other, original);
        MappedFile first;
        MappedFile second;
        std::string error;
        ASSERT_TRUE(first.open(file_, error)) << error;
        ASSERT_TRUE(second.open(other, error)) << error;
        const fs::path& cutPath = cutTheFirst ? file_ : other;
        const fs::path& wholePath = cutTheFirst ? other : file_;
        const MappedFile& cut = cutTheFirst ? first : second;
        const MappedFile& whole = cutTheFirst ? second : first;
        truncateTo(cutPath, 1000);

        EXPECT_LE(readAll(cut.bytes()), readAll(original));  // unguarded, this read ends the program with SIGBUS
        EXPECT_TRUE(sameBytes(whole.bytes(), original)) << cutTheFirst;
        EXPECT_NE(cut.changeSinceOpened(cutPath).find("shrank from"), std::string::npos) << cutTheFirst;
        EXPECT_EQ(whole.changeSinceOpened(wholePath), "") << cutTheFirst;

        truncateTo(wholePath, 2000);  // and the second one cut while the first is still open
        EXPECT_LE(readAll(whole.bytes()), readAll(original));
        EXPECT_NE(whole.changeSinceOpened(wholePath).find("shrank from"), std::string::npos) << cutTheFirst;
    }
}

// Each thread guards a fixed number of mappings at once; one more is refused with a reason rather than read
// unguarded, and closing one makes room again.
TEST_F(ChangingFileTest, AMappingPastTheThreadsGuardsIsRefused)
{
    std::vector<std::unique_ptr<MappedFile>> open;
    std::string error;
    for (int i = 0; i < MappedFile::kGuardedPerThread; ++i) {
        open.push_back(std::make_unique<MappedFile>());
        ASSERT_TRUE(open.back()->open(file_, error)) << i << ": " << error;
    }
    MappedFile oneMore;
    EXPECT_FALSE(oneMore.open(file_, error));
    EXPECT_EQ(error, "Too many files are open for reading at once on this thread");
    open.pop_back();
    MappedFile again;
    EXPECT_TRUE(again.open(file_, error)) << error;
}

// The check of a mapping that is cut short ends at its next look, and says why.
TEST_F(ChangingFileTest, ACheckOfAMappingCutShortEndsAsAChange)
{
    MappedFile file;
    std::string error;
    ASSERT_TRUE(file.open(file_, error)) << error;
    Options options;
    options.deep = true;
    options.mapping = &file;
    options.checkpoint = onceAt(Stage::Structure, 64 * 1024, [&] { truncateTo(file_, 1000); });
    const Report report = analyzeBytes(file.bytes(), options);
    EXPECT_EQ(report.endedEarly, EndedEarly::FileChanged);
    EXPECT_TRUE(file.cutShort());
    EXPECT_FALSE(report.decoded);
}

// A file cut short under one reader says nothing about other bytes the same thread reads meanwhile: the analyser,
// the spectrum and the repair of bytes in memory, and another file, go their full way.
TEST_F(ChangingFileTest, AFileCutShortEndsOnlyTheWorkThatReadsIt)
{
    const ByteVector good = readBytes(file_);
    const Report reference = analyzeBytes(good, Options{.deep = true});
    ASSERT_EQ(reference.verdict, Verdict::Ok);
    const fs::path other = folder_ / "other.mp3";
    writeBytes(other, good);
    MappedFile cut;
    std::string error;
    ASSERT_TRUE(cut.open(other, error)) << error;
    truncateTo(other, 1000);
    EXPECT_LE(readAll(cut.bytes()), readAll(good));
    ASSERT_FALSE(cut.changeSinceOpened(other).empty());

    const Report inMemory = analyzeBytes(good, Options{.deep = true});
    EXPECT_EQ(inMemory.verdict, Verdict::Ok);
    EXPECT_EQ(inMemory.stream.frames, reference.stream.frames);
    EXPECT_EQ(inMemory.decodedSeconds, reference.decodedSeconds);

    Spectrogram picture;
    EXPECT_TRUE(spectrogramOfBytes(good, SpectrogramOptions{}, picture, error)) << error;

    const RepairResult repair = repairBytes(concat({good, textBytes(std::string(500, 'j'))}), RepairOptions{});
    EXPECT_EQ(repair.status, RepairStatus::Repaired) << repair.summary;

    Report fromFile;
    ASSERT_TRUE(analyzeFile(file_, Options{.deep = true}, fromFile, error)) << error;
    EXPECT_EQ(fromFile.verdict, Verdict::Ok);
    EXPECT_EQ(fromFile.stream.frames, reference.stream.frames);
}

TEST_F(ChangingFileTest, ANonRegularFileIsRefusedWithoutBlocking)
{
    ASSERT_EQ(mkfifo((folder_ / "pipe.mp3").c_str(), 0600), 0);
    const struct {
        fs::path path;
        const char* error;
    } cases[] = {{folder_ / "pipe.mp3", "A named pipe, not a file"},
                 {"/dev/null", "A device, not a file"},
                 {folder_, "A folder, not a file"},
                 {folder_ / "missing.mp3", "No such file or directory"}};
    for (const auto& c : cases) {
        Report report;
        std::string error;
        EXPECT_FALSE(analyzeFile(c.path, Options{}, report, error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
}

TEST(FileAccessUnprivileged, AFileThatCannotBeReadIsAnErrorNotAVerdict)
{
    const TempFolder folder;
    const fs::path file = folder.path() / "locked.mp3";
    writeBytes(file, textBytes("ID3 not really"));
    fs::permissions(file, fs::perms::none);
    Report report;
    std::string error;
    EXPECT_FALSE(analyzeFile(file, Options{}, report, error));
    EXPECT_EQ(error, "Permission denied");
}

}  // namespace
}  // namespace quindle::test
