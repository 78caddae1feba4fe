// The Quarantine folder as a hostile download folder may arrive: records that point anywhere, a Quarantine that
// is a link or someone else's, two quarantines racing for one name, a power cut in the middle; and
// `quindle --restore`, which brings files back by the same rules as the window.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <thread>

#include "files/Quarantine.h"
#include "tests/TestFiles.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The path a record sends its file back to; a repair's record names the repaired file after a NUL.
std::string recordedOrigin(const fs::path& record)
{
    const std::string text = readText(record);
    return text.substr(0, text.find('\0'));
}

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

using Ran = Captured;

// Runs a shell command in `folder`; its standard output comes back.
Ran shell(const fs::path& folder, const std::string& command)
{
    return runCaptured("cd " + shellQuoted(folder) + " && (" + command + ") 2>/dev/null");
}

Ran quindle(const fs::path& folder, const std::string& arguments)
{
    return shell(folder, "timeout 60 " + std::string(QUINDLE_EXECUTABLE) + " " + arguments);
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

class QuarantineTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder_); }

    // A quarantined file with the record a download folder may bring along.
    void plant(const std::string& name, const std::string& origin, const std::string& content = "planted")
    {
        fs::create_directories(folder_ / "Quarantine/.quindle-origins");
        writeText(folder_ / "Quarantine" / name, content);
        writeText(folder_ / "Quarantine/.quindle-origins" / name, origin);
    }

    // A short MP3 with 300 bytes of junk in front: what --repair mends.
    static ByteVector damagedMp3()
    {
        static const ByteVector bytes = [] {
            const TempFolder made;
            const fs::path& folder = made.path();
            const bool ok = run("cd " + shellQuoted(folder) + " && sox -n -r 44100 -c 2 a.wav synth 2 sine 440 " +
                                "2>/dev/null && lame --quiet a.wav a.mp3");
            return ok ? concat({ByteVector(300, 0x6a), readBytes(folder / "a.mp3")}) : ByteVector();
        }();
        return bytes;
    }

    const TempFolder made_;
    const fs::path top_ = made_.path();
    const fs::path folder_ = top_ / "dl";
};

// ---- Restore stays inside the folder -------------------------------------------------------------------------

TEST_F(QuarantineTest, RestoreGoesOnlyIntoTheFolderItsQuarantineBelongsTo)
{
    // A home outside the download folder, and a link inside it that leads there.
    fs::create_directories(top_ / "home/.config");
    fs::create_symlink("../home/.config", folder_ / "config");
    const std::string dl = folder_.native();
    struct Case {
        const char* name;
        std::string origin;
        std::string line;  // what --restore says about it
    };
    const std::vector<Case> cases = {
        {"autostart.desktop", (top_ / "home/.config/autostart/autostart.desktop").native(),
         "REFUSED    dl/Quarantine/autostart.desktop - Its record points outside the folder: " + top_.native() +
             "/home/.config/autostart/autostart.desktop."},
        {"dotdot.desktop", dl + "/sub/../../home/.config/autostart/dotdot.desktop",
         "REFUSED    dl/Quarantine/dotdot.desktop - Its record points outside the folder: " + dl +
             "/sub/../../home/.config/autostart/dotdot.desktop."},
        {"sibling.mp3", dl + "2/sibling.mp3",
         "REFUSED    dl/Quarantine/sibling.mp3 - Its record points outside the folder: " + dl + "2/sibling.mp3."},
        {"records.mp3", dl + "/Quarantine/.quindle-origins/records.mp3",
         "REFUSED    dl/Quarantine/records.mp3 - Its record points into the Quarantine folder: " + dl +
             "/Quarantine/.quindle-origins/records.mp3."},
        {"relative.mp3", "relative.mp3",
         "REFUSED    dl/Quarantine/relative.mp3 - Its record holds no full path: relative.mp3."},
        {"linked.desktop", dl + "/config/autostart/linked.desktop",
         "REFUSED    dl/Quarantine/linked.desktop - A folder on the way back is a symbolic link or not a folder: " +
             dl + "/config/autostart/linked.desktop."},
        {"normal.mp3", dl + "/sub/./deeper/../normal.mp3",
         "RESTORED   dl/sub/normal.mp3 - Back from the Quarantine folder."},
    };
    for (const Case& c : cases) plant(c.name, c.origin);

    // The listing tells what the restore does: a file it refuses is not said to go back.
    const Ran listed = quindle(top_, "--restore --list dl");
    for (const Case& c : cases) {
        const std::string held = "dl/Quarantine/" + std::string(c.name) + " - ";
        const bool goesBack = c.line.starts_with("RESTORED");
        EXPECT_EQ(listed.out.find("HELD       " + held + "Goes back to") != std::string::npos, goesBack)
            << c.name << "\n"
            << listed.out;
        if (c.line.starts_with("REFUSED")) {
            EXPECT_NE(listed.out.find(c.line + "\n"), std::string::npos) << listed.out;
        }
    }

    const Ran ran = quindle(top_, "--restore dl");
    EXPECT_EQ(ran.exitCode, 1);
    for (const Case& c : cases) EXPECT_NE(ran.out.find(c.line + "\n"), std::string::npos) << c.line << "\n" << ran.out;
    // Nothing outside the folder was written, and every refused file is still in Quarantine with its record.
    EXPECT_EQ(namesIn(top_ / "home/.config"), std::vector<std::string>{});
    EXPECT_EQ(readText(folder_ / "sub/normal.mp3"), "planted");
    EXPECT_FALSE(fs::exists(folder_ / "Quarantine/.quindle-origins/normal.mp3"));
    for (const Case& c : cases) {
        if (std::string(c.name) == "normal.mp3") continue;
        EXPECT_EQ(readText(folder_ / "Quarantine" / c.name), "planted") << c.name;
        EXPECT_TRUE(fs::exists(folder_ / "Quarantine/.quindle-origins" / c.name)) << c.name;
    }
}

TEST_F(QuarantineTest, ARecordMadeThroughALinkToTheFolderStillRestores)
{
    // The user named the folder through a link when the file was quarantined, and by its real path now.
    fs::create_directory_symlink(folder_, top_ / "link");
    plant("a.mp3", (top_ / "link/a.mp3").native());
    fs::path restoredTo;
    std::error_code error;
    const auto held = quarantinedFiles(folder_ / "Quarantine", error);
    ASSERT_FALSE(error);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_FALSE(held[0].refusal) << held[0].refusal.message();
    EXPECT_FALSE(restoreFile(held[0], restoredTo));
    EXPECT_EQ(restoredTo, folder_ / "a.mp3");
    EXPECT_EQ(readText(folder_ / "a.mp3"), "planted");
}

// ---- The Quarantine folder must be a real folder of the user ----------------------------------------------------

TEST_F(QuarantineTest, AQuarantineThatIsALinkIsRefused)
{
    const ByteVector damaged = damagedMp3();
    if (damaged.empty()) GTEST_SKIP() << "sox or lame is missing";
    fs::create_directories(top_ / "elsewhere/.quindle-origins");
    struct Case {
        const char* what;
        std::function<void()> plantLink;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"Quarantine", [&] { fs::create_directory_symlink("../elsewhere", folder_ / "Quarantine"); },
         "The Quarantine folder is a symbolic link or not a folder."},
        {"records",
         [&] {
             fs::create_directory(folder_ / "Quarantine");
             fs::create_directory_symlink("../../elsewhere/.quindle-origins", folder_ / "Quarantine/.quindle-origins");
         },
         "The Quarantine folder is a symbolic link or not a folder."},
        {"file", [&] { writeText(folder_ / "Quarantine", "a file"); },
         "The Quarantine folder is a symbolic link or not a folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        writeBytes(folder_ / "damaged.mp3", damaged);
        c.plantLink();
        const Ran ran = quindle(folder_, "--repair damaged.mp3");
        EXPECT_EQ(ran.exitCode, 1);
        EXPECT_EQ(ran.out, "ERROR      damaged.mp3 - The original could not be moved into the Quarantine folder: " +
                               c.error + "\n");
        EXPECT_TRUE(readBytes(folder_ / "damaged.mp3") == damaged);
        EXPECT_EQ(namesIn(top_ / "elsewhere"), std::vector<std::string>{".quindle-origins"});
        EXPECT_EQ(namesIn(top_ / "elsewhere/.quindle-origins"), std::vector<std::string>{});

        fs::path movedTo;
        EXPECT_EQ(quarantineFile(folder_ / "damaged.mp3", folder_ / "Quarantine", movedTo),
                  QuarantineError::QuarantineNotFolder);
        const auto restored = quindle(folder_, "--restore .");
        EXPECT_EQ(restored.exitCode, 1);
        EXPECT_EQ(restored.out, "ERROR      ./Quarantine - " + c.error + "\n");
    }
}

// A Quarantine folder that another user made (and left writable for all) could be emptied or swapped by that user:
// the test user's repair refuses it, and so does root's quarantine of a folder the test user owns. Set up as root.
TEST_F(QuarantineTest, AQuarantineOfAnotherUserIsRefused)
{
    const passwd* user = getpwnam("harbrook-test");
    if (geteuid() != 0 || !user) GTEST_SKIP() << "needs root and the user harbrook-test to give folders away";
    const ByteVector damaged = damagedMp3();
    if (damaged.empty()) GTEST_SKIP() << "sox or lame is missing";
    fs::permissions(top_, fs::perms(0755));
    writeBytes(folder_ / "damaged.mp3", damaged);
    fs::create_directories(folder_ / "Quarantine/.quindle-origins");
    fs::permissions(folder_ / "Quarantine", fs::perms::all);
    fs::permissions(folder_ / "Quarantine/.quindle-origins", fs::perms::all);
    for (const fs::path& mine : {folder_, folder_ / "damaged.mp3"})
        ASSERT_EQ(chown(mine.c_str(), user->pw_uid, user->pw_gid), 0);

    const Ran ran = shell(folder_, "setpriv --reuid=harbrook-test --regid=harbrook-test --init-groups " +
                                       std::string(QUINDLE_EXECUTABLE) + " --repair damaged.mp3");
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_EQ(ran.out,
              "ERROR      damaged.mp3 - The original could not be moved into the Quarantine folder: The Quarantine "
              "folder belongs to another user.\n");
    EXPECT_TRUE(readBytes(folder_ / "damaged.mp3") == damaged);
    EXPECT_EQ(namesIn(folder_ / "Quarantine"), std::vector<std::string>{".quindle-origins"});

    ASSERT_EQ(chown((folder_ / "Quarantine").c_str(), user->pw_uid, user->pw_gid), 0);
    fs::path movedTo;
    EXPECT_EQ(quarantineFile(folder_ / "damaged.mp3", folder_ / "Quarantine", movedTo),
              QuarantineError::QuarantineNotYours);
    EXPECT_TRUE(readBytes(folder_ / "damaged.mp3") == damaged);
    EXPECT_EQ(namesIn(folder_ / "Quarantine/.quindle-origins"), std::vector<std::string>{});
}

// A file on another file system is copied into the open Quarantine folder, whole, with its permissions and
// time, and removed only then.
TEST_F(QuarantineTest, AFileFromAnotherFileSystemIsCopiedWholeThenRemoved)
{
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    const TempFolder made("/dev/shm");
    const fs::path& other = made.path();
    struct stat there {};
    struct stat here {};
    if (stat(other.c_str(), &there) != 0 || stat(folder_.c_str(), &here) != 0 || there.st_dev == here.st_dev) {
        GTEST_SKIP() << "/dev/shm is on the same file system as /tmp";
    }
    const std::string content(3 << 20, 'q');  // more than one piece of the copy
    writeText(other / "far.mp3", content);
    fs::permissions(other / "far.mp3", fs::perms(0640));
    // What Harbrook's own moves keep, a Quarantine keeps: the owner (root may give a file away) and the
    // extended attributes.
    const passwd* user = getpwnam("harbrook-test");
    const bool givesAway = geteuid() == 0 && user;
    if (givesAway) {
        ASSERT_EQ(chown((other / "far.mp3").c_str(), user->pw_uid, user->pw_gid), 0);
    }
    const bool attributes = setxattr((other / "far.mp3").c_str(), "user.origin", "torrent", 7, 0) == 0;
    const auto modified = fs::last_write_time(other / "far.mp3") - std::chrono::hours(24);
    fs::last_write_time(other / "far.mp3", modified);
    fs::create_directories(folder_ / "Quarantine");
    writeText(folder_ / "Quarantine/far.mp3", "a file of that name");

    fs::path movedTo;
    const std::error_code error = quarantineFile(other / "far.mp3", folder_ / "Quarantine", movedTo);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(movedTo, folder_ / "Quarantine/far (2).mp3");
    EXPECT_EQ(readText(movedTo), content);
    EXPECT_EQ(fs::status(movedTo).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(fs::last_write_time(movedTo), modified);
    struct stat moved {};
    ASSERT_EQ(stat(movedTo.c_str(), &moved), 0);
    if (givesAway) {
        EXPECT_EQ(moved.st_uid, user->pw_uid);
        EXPECT_EQ(moved.st_gid, user->pw_gid);
    }
    if (attributes) {
        char value[16] = {};
        EXPECT_EQ(getxattr(movedTo.c_str(), "user.origin", value, sizeof value), 7);
        EXPECT_STREQ(value, "torrent");
    }
    EXPECT_EQ(readText(folder_ / "Quarantine/far.mp3"), "a file of that name");
    EXPECT_EQ(readText(folder_ / "Quarantine/.quindle-origins/far (2).mp3"), (other / "far.mp3").native());
    EXPECT_EQ(namesIn(other), std::vector<std::string>{});
    EXPECT_EQ(namesIn(folder_ / "Quarantine"),
              (std::vector<std::string>{".quindle-origins", "far (2).mp3", "far.mp3"}));
}

// ---- Two quarantines at once --------------------------------------------------------------------------------------

// Two files of one name from two subfolders go into one Quarantine folder at the same moment, many times over.
// Each must end under a name of its own with the record of its own origin; a record that names the other file,
// or none, would send a file to the wrong place or leave it unrestorable.
TEST_F(QuarantineTest, TwoQuarantinesRacingForOneNameKeepBothRecords)
{
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(folder_);
        for (const char* sub : {"a", "b"}) {
            fs::create_directories(folder_ / sub);
            writeText(folder_ / sub / "x.mp3", sub);
        }
        std::latch start(2);
        std::error_code errors[2];
        const auto quarantine = [&](int which) {
            start.arrive_and_wait();
            fs::path movedTo;
            errors[which] =
                quarantineFile(folder_ / (which == 0 ? "a" : "b") / "x.mp3", folder_ / "Quarantine", movedTo);
        };
        std::thread first(quarantine, 0), second(quarantine, 1);
        first.join();
        second.join();
        ASSERT_FALSE(errors[0]) << errors[0].message();
        ASSERT_FALSE(errors[1]) << errors[1].message();
        ASSERT_EQ(namesIn(folder_ / "Quarantine"), (std::vector<std::string>{".quindle-origins", "x (2).mp3", "x.mp3"}))
            << "round " << round;
        ASSERT_EQ(namesIn(folder_ / "Quarantine/.quindle-origins"), (std::vector<std::string>{"x (2).mp3", "x.mp3"}))
            << "round " << round;
        for (const char* name : {"x.mp3", "x (2).mp3"}) {
            const std::string came = readText(folder_ / "Quarantine" / name);
            ASSERT_EQ(readText(folder_ / "Quarantine/.quindle-origins" / name), (folder_ / came / "x.mp3").native())
                << "round " << round << ": the record of " << name;
        }
    }
}

// Two repairs of one file at once, a bounded number of times: the Quarantine folder must end with the original
// only (never the other run's repaired file), each file there with its record, and the repaired file in place.
TEST_F(QuarantineTest, TwoRepairsOfOneFileAtOnceKeepTheOriginalAndItsRecord)
{
    const ByteVector damaged = damagedMp3();
    if (damaged.empty()) GTEST_SKIP() << "sox or lame is missing";
    const ByteVector repaired(damaged.begin() + 300, damaged.end());
    const std::string repair = std::string(QUINDLE_EXECUTABLE) + " --repair song.mp3 >/dev/null";
    constexpr int kRounds = 15;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        writeBytes(folder_ / "song.mp3", damaged);
        shell(folder_, repair + " & " + repair + "; wait");
        ASSERT_TRUE(readBytes(folder_ / "song.mp3") == repaired);
        std::vector<std::string> held = namesIn(folder_ / "Quarantine");
        held.erase(std::remove(held.begin(), held.end(), ".quindle-origins"), held.end());
        ASSERT_FALSE(held.empty());
        for (const std::string& name : held) {
            ASSERT_TRUE(readBytes(folder_ / "Quarantine" / name) == damaged) << name << " is not the original";
            ASSERT_EQ(recordedOrigin(folder_ / "Quarantine/.quindle-origins" / name), (folder_ / "song.mp3").native())
                << name;
        }
    }
}

// A repair moves only the original it read: a file that took its name since stays where it is, with no record.
TEST_F(QuarantineTest, OnlyTheFileThatWasReadIsMoved)
{
    writeText(folder_ / "song.mp3", "the original");
    struct stat read {};
    ASSERT_EQ(stat((folder_ / "song.mp3").c_str(), &read), 0);
    writeText(folder_ / "other.mp3", "another repair's result");
    fs::rename(folder_ / "other.mp3", folder_ / "song.mp3");
    fs::path movedTo;
    EXPECT_EQ(quarantineFile(folder_ / "song.mp3", folder_ / "Quarantine", movedTo,
                             FileIdentity{std::uint64_t(read.st_dev), std::uint64_t(read.st_ino)}),
              QuarantineError::ReplacedMeanwhile);
    EXPECT_EQ(readText(folder_ / "song.mp3"), "another repair's result");
    EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"song.mp3"});
}

// A record whose name is taken by another is never replaced, and a quarantine that fails removes only its own.
TEST_F(QuarantineTest, ARecordOfThatNameIsNeverReplaced)
{
    plant("x.mp3", (folder_ / "first/x.mp3").native(), "first");
    // A record left without its file (a restore cut short) holds its name as well.
    writeText(folder_ / "Quarantine/.quindle-origins/x (2).mp3", (folder_ / "second/x.mp3").native());
    writeText(folder_ / "x.mp3", "third");
    fs::path movedTo;
    ASSERT_FALSE(quarantineFile(folder_ / "x.mp3", folder_ / "Quarantine", movedTo));
    EXPECT_EQ(movedTo, folder_ / "Quarantine/x (3).mp3");
    EXPECT_EQ(readText(folder_ / "Quarantine/.quindle-origins/x.mp3"), (folder_ / "first/x.mp3").native());
    EXPECT_EQ(readText(folder_ / "Quarantine/.quindle-origins/x (2).mp3"), (folder_ / "second/x.mp3").native());
    EXPECT_EQ(readText(folder_ / "Quarantine/.quindle-origins/x (3).mp3"), (folder_ / "x.mp3").native());
    EXPECT_EQ(namesIn(folder_ / "Quarantine/.quindle-origins"),
              (std::vector<std::string>{"x (2).mp3", "x (3).mp3", "x.mp3"}));
}

// ---- On disk before the original moves -------------------------------------------------------------------------

// What reaches the disk in which order is seen in the system calls: the record and the folders that hold it are
// flushed (fsync) before the original leaves its place, so a power cut never leaves it without its record.
TEST_F(QuarantineTest, TheRecordIsOnDiskBeforeTheOriginalMoves)
{
    const ByteVector damaged = damagedMp3();
    if (damaged.empty()) GTEST_SKIP() << "sox or lame is missing";
    if (!run("command -v strace >/dev/null")) GTEST_SKIP() << "strace is missing";
    writeBytes(folder_ / "damaged.mp3", damaged);
    const Ran ran = shell(folder_, "strace -f -y -o ../trace -e trace=fsync,fdatasync,rename,renameat,renameat2,link," +
                                       std::string("linkat ") + QUINDLE_EXECUTABLE + " --repair damaged.mp3");
    ASSERT_EQ(ran.exitCode, 0) << ran.out;
    std::vector<std::string> calls;
    std::ifstream trace(top_ / "trace");
    for (std::string line; std::getline(trace, line);) calls.push_back(line);
    const auto first = [&](auto&& matches) {
        return std::find_if(calls.begin(), calls.end(), [&](const std::string& c) { return matches(c); }) -
               calls.begin();
    };
    const auto has = [](const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    };
    const std::string records = folder_.native() + "/Quarantine/.quindle-origins";
    // The original's move: the rename into Quarantine that is not a record's.
    const auto move = first([&](const std::string& c) {
        return (has(c, "rename(") || has(c, "renameat")) && has(c, "damaged.mp3") && has(c, "Quarantine") &&
               !has(c, ".quindle-origins");
    });
    ASSERT_LT(move, std::ptrdiff_t(calls.size())) << "no move into Quarantine seen";
    const auto recordFlushed = first([&](const std::string& c) { return has(c, "fsync(") && has(c, records + "/"); });
    const auto recordNamed = first([&](const std::string& c) {
        return (has(c, "link") || has(c, "rename")) && has(c, records) && has(c, "\"damaged.mp3\"");
    });
    const auto recordsFolderFlushed = first([&](const std::string& c) {
        return has(c, "fsync(") && has(c, records + ">)") && &c - calls.data() > recordNamed;
    });
    const auto quarantineFlushed =
        first([&](const std::string& c) { return has(c, "fsync(") && has(c, folder_.native() + "/Quarantine>)"); });
    EXPECT_LT(recordFlushed, recordNamed);
    EXPECT_LT(recordNamed, move);
    EXPECT_LT(recordsFolderFlushed, move);
    EXPECT_LT(quarantineFlushed, move);
    EXPECT_EQ(recordedOrigin(folder_ / "Quarantine/.quindle-origins/damaged.mp3"), (folder_ / "damaged.mp3").native());
}

// ---- quindle --restore ------------------------------------------------------------------------------------------

TEST_F(QuarantineTest, RestoreOnTheCommandLine)
{
    const ByteVector damaged = damagedMp3();
    if (damaged.empty()) GTEST_SKIP() << "sox or lame is missing";
    fs::create_directories(folder_ / "sub");
    writeBytes(folder_ / "sub/song.mp3", damaged);
    writeBytes(folder_ / "other.mp3", damaged);
    writeText(folder_ / "fake.mp3", "not audio");
    ASSERT_EQ(quindle(folder_ / "sub", "--repair song.mp3").exitCode, 0);
    fs::path movedTo;
    ASSERT_FALSE(quarantineFile(folder_ / "fake.mp3", folder_ / "Quarantine", movedTo));
    ASSERT_FALSE(quarantineFile(folder_ / "other.mp3", folder_ / "Quarantine", movedTo));
    writeText(folder_ / "other.mp3", "a new file of that name");

    // The window's rules, without a display: where each file goes, then each back, checked again.
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb ";
    Ran ran = shell(top_, noDisplay + QUINDLE_EXECUTABLE + " --restore --list dl");
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.out,
              "HELD       dl/Quarantine/fake.mp3 - Goes back to dl/fake.mp3.\n"
              "HELD       dl/Quarantine/other.mp3 - Goes back to dl/other (2).mp3: dl/other.mp3 is taken.\n");
    EXPECT_TRUE(fs::exists(folder_ / "Quarantine/fake.mp3"));

    ran = quindle(top_, "--restore dl other.mp3 missing.mp3");
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_EQ(ran.out,
              "RESTORED   dl/other (2).mp3 - Back from the Quarantine folder under a free name: dl/other.mp3 is "
              "taken.\n"
              "SUSPICIOUS dl/other (2).mp3 - 300 bytes of unknown data at byte 0 come before the first frame. Only 2 "
              "seconds of audio: a preview or a clip, not a whole song.\n"
              "ERROR      dl/Quarantine/missing.mp3 - Not in the Quarantine folder, or without a record of where it "
              "came from.\n");
    EXPECT_TRUE(readBytes(folder_ / "other (2).mp3") == damaged);
    EXPECT_EQ(readText(folder_ / "other.mp3"), "a new file of that name");

    ran = quindle(top_, "--restore dl");
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.out,
              "RESTORED   dl/fake.mp3 - Back from the Quarantine folder.\n"
              "FAKE       dl/fake.mp3 - No MPEG audio was found in the file.\n");
    EXPECT_EQ(namesIn(folder_ / "Quarantine/.quindle-origins"), std::vector<std::string>{});

    // The original that --repair put beside the file in its subfolder: restoring it undoes the repair.
    ran = quindle(top_, "--restore --keep-both dl/sub song.mp3");
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.out.substr(0, ran.out.find('\n')),
              "RESTORED   dl/sub/song (2).mp3 - Back from the Quarantine folder under a free name, beside the repaired "
              "dl/sub/song.mp3, which stays.");
    EXPECT_TRUE(readBytes(folder_ / "sub/song (2).mp3") == damaged);

    ran = quindle(top_, "--restore dl");
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.out, "");
}

// Restoring the original of a repair undoes the repair: the original takes its own name again and the repaired
// file goes to the Trash, only that file and only while it is as the repair left it. --list says so beforehand.
TEST_F(QuarantineTest, RestoringTheOriginalOfARepairUndoesIt)
{
    const ByteVector damaged = damagedMp3();
    if (damaged.empty()) GTEST_SKIP() << "sox or lame is missing";
    const std::string withTrash = "XDG_DATA_HOME=" + shellQuoted(top_ / "data") + " timeout 60 " + QUINDLE_EXECUTABLE;
    const fs::path trash = top_ / "data/Trash/files";
    writeBytes(folder_ / "song.mp3", damaged);
    writeBytes(folder_ / "edited.mp3", damaged);
    ASSERT_EQ(quindle(folder_, "--repair song.mp3 edited.mp3").exitCode, 0);
    const ByteVector repaired = readBytes(folder_ / "song.mp3");
    // A tag editor rewrote this repaired file since: it is the user's now, and stays.
    {
        std::ofstream(folder_ / "edited.mp3", std::ios::binary | std::ios::app) << "TAG";
    }

    Ran ran = shell(top_, withTrash + " --restore --list dl");
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.out,
              "HELD       dl/Quarantine/edited.mp3 - Goes back to dl/edited (2).mp3: the repaired dl/edited.mp3 has "
              "changed since the repair, and stays.\n"
              "HELD       dl/Quarantine/song.mp3 - Goes back to dl/song.mp3; the repaired file there goes to the "
              "Trash.\n");
    ran = shell(top_, withTrash + " --restore --list --keep-both dl song.mp3");
    EXPECT_EQ(
        ran.out,
        "HELD       dl/Quarantine/song.mp3 - Goes back to dl/song (2).mp3, beside the repaired dl/song.mp3, which "
        "stays.\n");
    EXPECT_FALSE(fs::exists(trash));

    ran = shell(top_, withTrash + " --restore dl");
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.out,
              "RESTORED   dl/edited (2).mp3 - Back from the Quarantine folder under a free name: the repaired "
              "dl/edited.mp3 has changed since the repair, and stays.\n"
              "SUSPICIOUS dl/edited (2).mp3 - 300 bytes of unknown data at byte 0 come before the first frame. Only 2 "
              "seconds of audio: a preview or a clip, not a whole song.\n"
              "RESTORED   dl/song.mp3 - Back from the Quarantine folder; the repaired file it replaces went to the "
              "Trash.\n"
              "SUSPICIOUS dl/song.mp3 - 300 bytes of unknown data at byte 0 come before the first frame. Only 2 "
              "seconds of audio: a preview or a clip, not a whole song.\n");
    EXPECT_TRUE(readBytes(folder_ / "song.mp3") == damaged);
    EXPECT_FALSE(fs::exists(folder_ / "song (2).mp3"));
    EXPECT_TRUE(readBytes(trash / "song.mp3") == repaired);
    EXPECT_EQ(namesIn(trash), std::vector<std::string>{"song.mp3"});
    EXPECT_EQ(namesIn(folder_), (std::vector<std::string>{"Quarantine", "edited (2).mp3", "edited.mp3", "song.mp3"}));
}

// A repaired file is known by its inode, size and modification time: another file saved over its name since is
// not it, stays where it is, and the original takes a free name beside it. Nothing goes to the Trash.
TEST_F(QuarantineTest, OnlyTheRepairedFileItselfMakesWayForTheOriginal)
{
    writeText(folder_ / "a.mp3", "original");
    writeText(folder_ / "repaired", "repaired");
    struct stat made {};
    ASSERT_EQ(stat((folder_ / "repaired").c_str(), &made), 0);
    const RepairedCopy copy{{std::uint64_t(made.st_dev), std::uint64_t(made.st_ino)},
                            std::uint64_t(made.st_size),
                            std::int64_t{made.st_mtim.tv_sec} * 1'000'000'000 + made.st_mtim.tv_nsec};
    fs::path movedTo;
    ASSERT_FALSE(quarantineFile(folder_ / "a.mp3", folder_ / "Quarantine", movedTo, {}, copy));
    fs::rename(folder_ / "repaired", folder_ / "a.mp3");
    std::error_code error;
    std::vector<QuarantinedFile> held = quarantinedFiles(folder_ / "Quarantine", error);
    ASSERT_EQ(held.size(), 1u);
    ASSERT_TRUE(held[0].repairedCopy);
    EXPECT_EQ(*held[0].repairedCopy, copy);
    Restore plan;
    ASSERT_FALSE(planRestore(held[0], RestoreWay::Undo, plan));
    EXPECT_EQ(plan.heldBy, PlaceHeldBy::RepairedCopy);
    EXPECT_TRUE(plan.repairedCopyToTrash);

    writeText(folder_ / "saved", "another file");
    fs::rename(folder_ / "saved", folder_ / "a.mp3");
    ASSERT_FALSE(planRestore(held[0], RestoreWay::Undo, plan));
    EXPECT_EQ(plan.heldBy, PlaceHeldBy::OtherFile);
    EXPECT_FALSE(plan.repairedCopyToTrash);
    EXPECT_EQ(plan.to, folder_ / "a (2).mp3");
    Restore done;
    ASSERT_FALSE(restoreFile(held[0], RestoreWay::Undo, done));
    EXPECT_EQ(done.to, folder_ / "a (2).mp3");
    EXPECT_FALSE(done.repairedCopyToTrash);
    EXPECT_EQ(readText(folder_ / "a.mp3"), "another file");
    EXPECT_EQ(readText(folder_ / "a (2).mp3"), "original");
}

TEST_F(QuarantineTest, RestoreUsageErrors)
{
    for (const char* arguments : {"--restore", "--list dl", "--keep-both dl", "--restore --check dl",
                                  "--restore --repair dl", "--restore --json dl", "--restore --spectrogram dl x.png"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(quindle(top_, arguments).exitCode, 2);
    }
    const Ran ran = quindle(top_, "--restore missing");
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_EQ(ran.out, "ERROR      missing - No such file or directory.\n");
}

}  // namespace
}  // namespace quindle::test
