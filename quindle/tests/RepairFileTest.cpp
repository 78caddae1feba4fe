// A file that changes while it is repaired is left to whoever changes it; a repaired file keeps what the original
// had beside its bytes (owner, extended attributes), or says what it could not keep.

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/input/MappedFile.h"
#include "core/repair/Repair.h"
#include "files/RepairFile.h"
#include "store/StoredCheck.h"
#include "support/TempFolder.h"
#include "tests/TestFiles.h"

namespace fs = std::filesystem;

namespace {

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An 11 s tone with junk after its last frame: repairable. False when sox or lame failed.
bool makeRepairable(const fs::path& folder, const fs::path& file)
{
    const std::string made = "sox -n -r 44100 -c 2 '" + (folder / "a.wav").string() +
                             "' synth 11 sine 440 && lame --quiet '" + (folder / "a.wav").string() + "' '" +
                             file.string() + "'";
    if (std::system(made.c_str()) != 0) return false;
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(500, 'j');
    return true;
}

// A file without a LAME tag cut short: once mended nothing in it shows the loss, so the repair's record beside the
// original tells every later check, also a fresh one, and under another name; a complete copy is not taken for it.
TEST(RepairFileTest, MissingAudioTheRepairedFileCannotShowIsToldByTheRecordBesideTheOriginal)
{
    const harbrook::test::TempFolder made;
    const fs::path& folder = made.path();
    const std::string encode = "sox -n -r 44100 -c 2 '" + (folder / "a.wav").string() +
                               "' synth 20 pluck C3 pluck E4 && lame --quiet -t '" + (folder / "a.wav").string() +
                               "' '" + (folder / "whole.mp3").string() + "'";
    ASSERT_EQ(std::system(encode.c_str()), 0);
    const fs::path file = folder / "sub" / "cut.mp3";
    fs::create_directories(file.parent_path());
    // Cut 100 bytes into a frame, as a download stops.
    const quindle::test::ByteVector whole = quindle::test::readBytes(folder / "whole.mp3");
    const std::uint8_t sync[] = {0xFF, 0xFB};
    const auto frame = std::search(whole.begin() + std::ptrdiff_t(whole.size() * 2 / 3), whole.end(), sync, sync + 2);
    quindle::test::writeBytes(file, quindle::test::ByteVector(whole.begin(), frame + 100));

    const auto checked = [](const fs::path& path) { return quindle::checkFile(path, {}, nullptr, true).report; };
    ASSERT_EQ(checked(file).verdict, quindle::Verdict::Incomplete);
    const auto result = quindle::repairFile(file, folder / "Quarantine", {});
    ASSERT_EQ(result.status, quindle::FileRepairStatus::Repaired) << result.message;
    EXPECT_EQ(quindle::analyzeBytes(quindle::test::readBytes(file), {}).verdict, quindle::Verdict::Ok);
    for (const fs::path& name : {file, folder / "renamed.mp3"}) {
        if (name != file) fs::rename(file, name);
        const quindle::Report report = checked(name);
        EXPECT_EQ(report.verdict, quindle::Verdict::Incomplete) << name;
        ASSERT_FALSE(report.findings.empty());
        EXPECT_EQ(report.findings.front().kind, "repaired-missing");
        EXPECT_EQ(report.findings.front().message.rfind("The end is missing: the last frame", 0), 0u)
            << report.findings.front().message;
    }
    EXPECT_EQ(checked(folder / "whole.mp3").verdict, quindle::Verdict::Ok);
}

TEST(RepairFileTest, AFileThatChangesWhileItIsReadIsRefusedAndLeftAlone)
{
    const harbrook::test::TempFolder made;
    const fs::path& folder = made.path();
    const fs::path file = folder / "growing.mp3";
    ASSERT_TRUE(makeRepairable(folder, file));

    quindle::RepairOptions options;
    bool grown = false;
    options.checkpoint = [&](quindle::Stage, std::uint64_t offset) {
        if (grown || offset == 0) return;
        std::ofstream(file, std::ios::binary | std::ios::app) << "more from a download still running";
        grown = true;
    };
    const auto result = quindle::repairFile(file, folder / "Quarantine", options);
    EXPECT_TRUE(grown);
    EXPECT_EQ(result.status, quindle::FileRepairStatus::Refused);
    EXPECT_NE(result.message.find("changed while it was being repaired"), std::string::npos) << result.message;
    EXPECT_TRUE(contentOf(file).ends_with("more from a download still running"));
    EXPECT_FALSE(fs::exists(folder / "Quarantine"));

    // Once nothing writes to it, it is repaired.
    options.checkpoint = {};
    EXPECT_EQ(quindle::repairFile(file, folder / "Quarantine", options).status, quindle::FileRepairStatus::Repaired);
}

// A file cut short while it is read: the bytes past the cut read as zeros, and nothing built from them may be
// published. The repair of the mapped bytes says so itself, and the repair on disk leaves the file as the writer
// left it, with nothing moved into the Quarantine folder and no repaired copy left beside it.
TEST(RepairFileTest, AFileCutShortWhileItIsReadIsRefusedAndLeftAlone)
{
    const harbrook::test::TempFolder made;
    const fs::path& folder = made.path();
    const fs::path file = folder / "shrinking.mp3";
    ASSERT_TRUE(makeRepairable(folder, file));
    fs::remove(folder / "a.wav");
    const std::string whole = contentOf(file);
    const std::string half = whole.substr(0, whole.size() / 2);

    quindle::RepairOptions options;
    bool cut = false;
    options.checkpoint = [&](quindle::Stage, std::uint64_t offset) {
        if (cut || offset == 0) return;
        fs::resize_file(file, half.size());
        cut = true;
    };
    {
        quindle::MappedFile mapped;
        std::string error;
        ASSERT_TRUE(mapped.open(file, error)) << error;
        options.mapping = &mapped;
        const quindle::RepairResult bytes = quindle::repairBytes(mapped.bytes(), options);
        EXPECT_TRUE(cut);
        EXPECT_EQ(bytes.status, quindle::RepairStatus::Refused);
        EXPECT_NE(bytes.summary.find("changed while it was being read"), std::string::npos) << bytes.summary;
        EXPECT_TRUE(bytes.bytes.empty());
    }

    std::ofstream(file, std::ios::binary | std::ios::trunc) << whole;
    options.mapping = nullptr;
    cut = false;
    const auto result = quindle::repairFile(file, folder / "Quarantine", options);
    EXPECT_TRUE(cut);
    EXPECT_EQ(result.status, quindle::FileRepairStatus::Refused);
    EXPECT_NE(result.message.find("changed while it was being repaired: it shrank from"), std::string::npos)
        << result.message;
    EXPECT_EQ(contentOf(file), half);
    EXPECT_FALSE(fs::exists(folder / "Quarantine"));
    const auto entries = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    EXPECT_EQ(entries, 1) << "a repaired copy was left beside the file";
}

}  // namespace

namespace {

TEST(RepairFileTest, TheRepairedFileKeepsTheOriginalsAttributesAndOwnerOrSaysSo)
{
    const harbrook::test::TempFolder made;
    const fs::path& folder = made.path();
    const fs::path file = folder / "tagged.mp3";
    ASSERT_TRUE(makeRepairable(folder, file));
    if (setxattr(file.c_str(), "user.origin", "torrent", 7, 0) != 0) GTEST_SKIP() << "no extended attributes here";
    const auto result = quindle::repairFile(file, folder / "Quarantine", {});
    ASSERT_EQ(result.status, quindle::FileRepairStatus::Repaired) << result.message;
    char value[16] = {};
    EXPECT_EQ(getxattr(file.c_str(), "user.origin", value, sizeof value), 7);
    EXPECT_STREQ(value, "torrent");
    EXPECT_EQ(result.message.find("could not be kept"), std::string::npos) << result.message;

    // Another user's file in the test user's own folder: the test user cannot give the repaired file away, and
    // says so instead of silently taking the file over.
    const passwd* user = getpwnam("harbrook-test");
    if (geteuid() != 0 || !user) GTEST_SKIP() << "needs root and the user harbrook-test to give files away";
    const fs::path theirs = folder / "theirs";
    fs::create_directory(theirs);
    fs::permissions(folder, fs::perms(0755));
    ASSERT_TRUE(makeRepairable(theirs, theirs / "song.mp3"));
    fs::remove(theirs / "a.wav");
    ASSERT_EQ(chown(theirs.c_str(), user->pw_uid, user->pw_gid), 0);
    fs::permissions(theirs / "song.mp3", fs::perms(0644));
    const quindle::test::Captured ran = quindle::test::runCaptured(
        "cd " + quindle::test::shellQuoted(theirs) + " && setpriv --reuid=harbrook-test --regid=harbrook-test " +
        "--init-groups " + QUINDLE_EXECUTABLE + " --repair song.mp3 2>/dev/null");
    EXPECT_EQ(ran.exitCode, 0) << ran.out;
    EXPECT_NE(ran.out.find("The repaired file belongs to harbrook-test: the original's owner, root, could not be "
                           "kept."),
              std::string::npos)
        << ran.out;
    struct stat repaired {};
    ASSERT_EQ(stat((theirs / "song.mp3").c_str(), &repaired), 0);
    EXPECT_EQ(repaired.st_uid, user->pw_uid);
}

}  // namespace
