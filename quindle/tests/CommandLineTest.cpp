// The quindle program as a script sees it: output lines, JSON, exit codes, and which files a folder yields.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "tests/TestFiles.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;

using Result = Captured;

// Runs the program under a time limit, so that a check that blocks fails the test instead of hanging it.
// `environment` is put before the program ("env -u DISPLAY"); stderr is kept only when asked.
Result quindle(const std::string& arguments, bool withStderr = false, const std::string& environment = {})
{
    return runCaptured(environment + " timeout 60 " + std::string(QUINDLE_EXECUTABLE) + " " + arguments +
                       (withStderr ? " 2>&1" : " 2>/dev/null"));
}

// Runs the program with its standard output on a full disk (/dev/full); `out` is what it says on stderr.
Result quindleOnAFullDisk(const std::string& arguments, const std::string& environment = {})
{
    return runCaptured(environment + " timeout 60 " + std::string(QUINDLE_EXECUTABLE) + " " + arguments +
                       " 2>&1 >/dev/full");
}

// Without a display, as from a cron job or over ssh.
const std::string kNoDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";

std::size_t lineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Corpus::get().ok()) << Corpus::get().error();
        folder_ = Corpus::get().folderForThisTest("cli");
        fs::create_directories(folder_ / "sub");
    }
    void copy(const std::string& from, const fs::path& to) const { fs::copy_file(Corpus::get().path(from), to); }
    fs::path folder_;
};

TEST_F(CommandLineTest, ExitCodesAndVerdictLines)
{
    copy("cbr.mp3", folder_ / "good.mp3");
    writeBytes(folder_ / "fake.mp3", readBytes(Corpus::get().path("tone.wav")));

    const Result good = quindle("--check " + shellQuoted(folder_ / "good.mp3"));
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.out.rfind("OK ", 0), 0u) << good.out;

    const Result both = quindle("--check " + shellQuoted(folder_));
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_EQ(lineCount(both.out), 2u) << both.out;
    EXPECT_NE(both.out.find("FAKE       " + (folder_ / "fake.mp3").string() + " - This is a WAV audio file"),
              std::string::npos)
        << both.out;

    // Options that mean something only with --check do not open the window.
    for (const char* usage : {"", "--check", "--check --bogus x.mp3", "--jobs 0 --check x.mp3", "two folders",
                              "--json .", "--deep .", "--recursive .", "--jobs 2 ."})
        EXPECT_EQ(quindle(usage).exitCode, 2) << usage;
}

TEST_F(CommandLineTest, EveryPathGetsALineEvenWhenItCannotBeRead)
{
    copy("cbr.mp3", folder_ / "good.mp3");
    ASSERT_EQ(mkfifo((folder_ / "pipe.mp3").c_str(), 0600), 0);  // opened blocking, it would hang the check
    const std::string pipe = (folder_ / "pipe.mp3").string();
    const std::string missing = (folder_ / "missing.mp3").string();
    const std::string good = (folder_ / "good.mp3").string();
    const std::string paths = shellQuoted(pipe) + " /dev/null " + shellQuoted(missing) + " " + shellQuoted(good);

    const Result text = quindle("--check " + paths);
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.out, "ERROR      " + pipe + " - A named pipe, not a file.\n" +
                            "ERROR      /dev/null - A device, not a file.\n" + "ERROR      " + missing +
                            " - No such file or directory.\n" + "OK         " + good + "\n");

    const Result json = quindle("--check --json " + paths);
    EXPECT_EQ(json.exitCode, 1);
    ASSERT_EQ(lineCount(json.out), 4u) << json.out;
    EXPECT_EQ(
        json.out.rfind(
            "{\"path\":\"" + pipe +
                "\",\"verdict\":\"ERROR\",\"error\":\"A named pipe, not a file\",\"findings\":[],\"checkedAt\":\"",
            0),
        0u)
        << json.out;

    // A folder without .mp3 files is no error, but says so.
    const Result empty = quindle("--check " + shellQuoted(folder_ / "sub"), true);
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "quindle: " + (folder_ / "sub").string() + ": no .mp3 files in this folder\n");
}

// What a folder holds under a song's name but cannot be checked gets its ERROR line, as it does when named.
TEST_F(CommandLineTest, FolderScansReportWhatTheyCannotCheck)
{
    copy("cbr.mp3", folder_ / "good.mp3");
    ASSERT_EQ(mkfifo((folder_ / "pipe.mp3").c_str(), 0600), 0);
    fs::create_symlink(folder_ / "gone.mp3", folder_ / "dangling.mp3");
    fs::create_symlink("loop.mp3", folder_ / "loop.mp3");
    const std::string dir = folder_.string() + "/";

    const Result text = quindle("--check " + shellQuoted(folder_));
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.out, "ERROR      " + dir + "dangling.mp3 - A link to a file that does not exist.\n" + "OK         " +
                            dir + "good.mp3\n" + "ERROR      " + dir +
                            "loop.mp3 - Too many levels of symbolic links.\n" + "ERROR      " + dir +
                            "pipe.mp3 - A named pipe, not a file.\n");

    const Result json = quindle("--check --json " + shellQuoted(folder_));
    EXPECT_EQ(json.exitCode, 1);
    ASSERT_EQ(lineCount(json.out), 4u) << json.out;
    EXPECT_EQ(json.out.rfind("{\"path\":\"" + dir +
                                 "dangling.mp3\",\"verdict\":\"ERROR\",\"error\":\"A link to a file that does not "
                                 "exist\",\"findings\":[],\"checkedAt\":\"",
                             0),
              0u)
        << json.out;
    EXPECT_NE(
        json.out.find(
            "{\"path\":\"" + dir +
            "pipe.mp3\",\"verdict\":\"ERROR\",\"error\":\"A named pipe, not a file\",\"findings\":[],\"checkedAt\":\""),
        std::string::npos)
        << json.out;

    // Named on the command line, the dangling link says the same.
    const Result named = quindle("--check " + shellQuoted(folder_ / "dangling.mp3"));
    EXPECT_EQ(named.out, "ERROR      " + dir + "dangling.mp3 - A link to a file that does not exist.\n");
}

// A script must not take results lost on a full disk for a clean run.
TEST_F(CommandLineTest, ResultsThatCannotBeWrittenAreReported)
{
    copy("cbr.mp3", folder_ / "good.mp3");
    const std::string good = shellQuoted(folder_ / "good.mp3");
    const std::string message = "quindle: the results could not be written: No space left on device\n";
    for (const std::string& arguments :
         {"--check " + good, "--check --json " + good, "--check --jobs 1 " + good + " " + good + " " + good,
          "--repair " + good, "--restore " + shellQuoted(folder_) + " absent.mp3", std::string("--version"),
          std::string("--help")}) {
        const Result result = quindleOnAFullDisk(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments;
        EXPECT_EQ(result.out, message) << arguments;
    }
    const Result picture =
        quindleOnAFullDisk("--spectrogram " + good + " " + shellQuoted(folder_ / "good.png"), kNoDisplay);
    EXPECT_EQ(picture.exitCode, 2) << picture.out;
    EXPECT_EQ(picture.out, message);
}

TEST_F(CommandLineTest, VersionNamesTheProgramAndItsRelease)
{
    const Result version = quindle("--version", true);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("quindle ", 0), 0u) << version.out;
    ASSERT_GT(version.out.size(), 9u);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version.out[8]))) << version.out;
    EXPECT_EQ(lineCount(version.out), 1u);
    EXPECT_EQ(quindle("--version --check x.mp3").exitCode, 2);
}

TEST_F(CommandLineTest, ControlCharactersInNamesAreEscapedInText)
{
    // A name that would end the line and clear the terminal if written as it is. A C1 control (U+009B, which
    // some terminals take for an escape) and a byte that is not UTF-8 are escaped too; other UTF-8 stays.
    const std::string name = "bad\n\033[2J\\name\xC2\x9B\xE9\xC3\xA9.mp3";
    copy("cbr.mp3", folder_ / name);

    const Result text = quindle("--check " + shellQuoted(folder_), true);
    EXPECT_EQ(text.out, "OK         " + folder_.string() + "/bad\\n\\033[2J\\\\name\\302\\233\\351\xC3\xA9.mp3\n");

    const Result json = quindle("--check --json " + shellQuoted(folder_));
    EXPECT_NE(json.out.find("/bad\\u000a\\u001b[2J\\\\name\xC2\x9B\\udce9\xC3\xA9.mp3\""), std::string::npos)
        << json.out;
}

TEST_F(CommandLineTest, WithoutADisplayTheWindowIsNotTried)
{
    for (const char* environment : {"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
                                    "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb"}) {
        const Result result = quindle(shellQuoted(folder_), true, environment);
        EXPECT_EQ(result.exitCode, 2) << environment;
        EXPECT_EQ(result.out.rfind("quindle: no display", 0), 0u) << environment << ": " << result.out;
    }
}

// A check from a script or a cron job starts the way mp3val does: Qt's GUI libraries, and the X, font and OpenGL
// ones they bring, are for the window and the spectrum picture only. The dynamic loader names each library it
// loads, those of the program's own list as well as any loaded later.
TEST_F(CommandLineTest, CommandsWithoutAWindowLoadNoGuiLibrary)
{
    copy("cbr.mp3", folder_ / "good.mp3");
    writeBytes(folder_ / "junk.mp3", concat({textBytes("junk before the audio"), readBytes(folder_ / "good.mp3")}));
    const std::string good = shellQuoted(folder_ / "good.mp3");
    for (const std::string& arguments :
         {"--check " + good, "--check --json --deep " + good, "--check --recursive " + shellQuoted(folder_),
          "--repair " + shellQuoted(folder_ / "junk.mp3"), "--restore --list " + shellQuoted(folder_),
          std::string("--version")}) {
        const Result result = quindle(arguments, true, "env LD_DEBUG=libs");
        ASSERT_NE(result.out.find("calling init: "), std::string::npos) << "the loader said nothing: " << result.out;
        for (const char* library :
             {"libQt6", "libxcb", "libX11", "libGL", "libfontconfig", "libfreetype", "libwayland"})
            EXPECT_EQ(result.out.find(library), std::string::npos) << arguments << " loaded " << library;
    }
}

TEST_F(CommandLineTest, JsonLines)
{
    copy("cbr.mp3", folder_ / "good.mp3");
    auto damaged = readBytes(Corpus::get().path("cbr.mp3"));
    damaged.resize(damaged.size() - 100);
    writeBytes(folder_ / "cut.mp3", damaged);
    // A name that is not UTF-8 comes out as lone surrogates, the way Python's surrogateescape reads it back.
    copy("cbr.mp3", folder_ / "caf\xE9.mp3");

    const Result result = quindle("--check --json " + shellQuoted(folder_.string() + "/"));
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_EQ(lineCount(result.out), 3u) << result.out;
    const std::string dir = folder_.string() + "/";
    EXPECT_NE(result.out.find("{\"path\":\"" + dir + "caf\\udce9.mp3\",\"verdict\":\"OK\",\"findings\":[]"),
              std::string::npos)
        << result.out;
    EXPECT_NE(
        result.out.find("{\"path\":\"" + dir +
                        "cut.mp3\",\"verdict\":\"INCOMPLETE\",\"findings\":[{\"kind\":\"lame-length\",\"offset\":"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\"message\":\"The last 0.03 s of 0:11 are missing (the download stopped at 99%)"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\"message\":\"The end is missing: the last frame, at byte "), std::string::npos)
        << result.out;
}

std::string jsonField(const std::string& line, const std::string& name)
{
    const std::size_t at = line.find("\"" + name + "\":");
    if (at == std::string::npos) return "(none)";
    const std::size_t from = at + name.size() + 3;
    return line.substr(from, line.find_first_of(",}", from) - from);
}

TEST_F(CommandLineTest, DecodingLeavesTheStreamLengthAndAddsTheDecodedOne)
{
    copy("cbr.mp3", folder_ / "good.mp3");
    const Result plain = quindle("--check --json " + shellQuoted(folder_ / "good.mp3"));
    const Result deep = quindle("--check --deep --json " + shellQuoted(folder_ / "good.mp3"));
    EXPECT_EQ(jsonField(deep.out, "seconds"), jsonField(plain.out, "seconds")) << deep.out;
    EXPECT_EQ(jsonField(plain.out, "decodedSeconds"), "(none)") << plain.out;
    EXPECT_NEAR(std::stod(jsonField(deep.out, "decodedSeconds")), std::stod(jsonField(plain.out, "seconds")), 0.2)
        << deep.out;
}

TEST_F(CommandLineTest, FoldersYieldMp3FilesOnly)
{
    copy("cbr.mp3", folder_ / "a.mp3");
    copy("cbr.mp3", folder_ / "B.MP3");
    copy("layer2.mp2", folder_ / "c.mp2");
    writeBytes(folder_ / "notes.txt", textBytes("not audio"));
    copy("cbr.mp3", folder_ / "sub" / "d.mp3");

    const Result flat = quindle("--check " + shellQuoted(folder_));
    EXPECT_EQ(flat.exitCode, 0) << flat.out;
    EXPECT_EQ(lineCount(flat.out), 2u) << flat.out;  // a.mp3 and B.MP3; not the .mp2, the text or the subfolder

    const Result deep = quindle("--check --recursive --deep --jobs 2 " + shellQuoted(folder_));
    EXPECT_EQ(deep.exitCode, 0) << deep.out;
    EXPECT_EQ(lineCount(deep.out), 3u) << deep.out;
    EXPECT_NE(deep.out.find((folder_ / "sub" / "d.mp3").string()), std::string::npos) << deep.out;

    // Named explicitly, any file is checked.
    const Result named =
        quindle("--check " + shellQuoted(folder_ / "c.mp2") + " " + shellQuoted(folder_ / "notes.txt"));
    EXPECT_EQ(named.exitCode, 1) << named.out;
    EXPECT_EQ(lineCount(named.out), 2u) << named.out;
}

// The files put away in Quindle's own Quarantine folders are not the folder's music: a recursive check passes
// them over, as the window does. A folder the user named "Quarantine" without Quindle's records is theirs.
TEST_F(CommandLineTest, RecursiveChecksSkipQuindlesQuarantineFolders)
{
    copy("cbr.mp3", folder_ / "good.mp3");
    copy("cbr.mp3", folder_ / "sub" / "kept.mp3");
    fs::create_directories(folder_ / "Quarantine");
    writeBytes(folder_ / "Quarantine" / "put away.mp3", textBytes("put away by the window"));
    fs::create_directories(folder_ / "sub" / "Quarantine" / ".quindle-origins");
    writeBytes(folder_ / "sub" / "Quarantine" / "repaired original.mp3", textBytes("put away by a repair"));
    fs::create_directories(folder_ / "own" / "Quarantine");
    copy("cbr.mp3", folder_ / "own" / "Quarantine" / "theirs.mp3");

    const std::string dir = folder_.string() + "/";
    const Result result = quindle("--check --recursive " + shellQuoted(folder_));
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(result.out, "OK         " + dir + "good.mp3\n" + "OK         " + dir + "own/Quarantine/theirs.mp3\n" +
                              "OK         " + dir + "sub/kept.mp3\n");
}

// A PNG's width and height, from its header; {0, 0} when the bytes are no PNG.
std::pair<std::uint32_t, std::uint32_t> pngSize(const ByteVector& png)
{
    const ByteVector signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 24 || !std::equal(signature.begin(), signature.end(), png.begin())) return {0, 0};
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
               png[at + 3];
    };
    return {be32(16), be32(20)};
}

TEST_F(CommandLineTest, SpectrogramWritesAPictureAndTheVerdict)
{
    copy("cbr.mp3", folder_ / "good.mp3");
    ByteVector cut = readBytes(Corpus::get().path("cbr.mp3"));
    cut.resize(cut.size() - 200);
    writeBytes(folder_ / "cut.mp3", cut);
    writeBytes(folder_ / "old.png", textBytes("an older picture, replaced whole"));

    const Result good =
        quindle("--spectrogram " + shellQuoted(folder_ / "good.mp3") + " " + shellQuoted(folder_ / "old.png"), true,
                kNoDisplay);
    EXPECT_EQ(good.exitCode, 0) << good.out;
    EXPECT_EQ(good.out, "OK         " + (folder_ / "good.mp3").string() + "\n");
    EXPECT_EQ(pngSize(readBytes(folder_ / "old.png")), std::pair(1000u, 400u));

    // A flagged file gets its picture too, and the picture written is a success: the line says what the check
    // found, and judging the file is --check's business.
    const Result flagged = quindle(
        "--spectrogram " + shellQuoted(folder_ / "cut.mp3") + " " + shellQuoted(folder_ / "cut.png"), true, kNoDisplay);
    EXPECT_EQ(flagged.exitCode, 0) << flagged.out;
    EXPECT_EQ(flagged.out.rfind("INCOMPLETE ", 0), 0u) << flagged.out;
    EXPECT_EQ(lineCount(flagged.out), 1u) << flagged.out;
    EXPECT_EQ(pngSize(readBytes(folder_ / "cut.png")), std::pair(1000u, 400u));

    // Under another name the picture is still a PNG, and the user is told so.
    const Result named =
        quindle("--spectrogram " + shellQuoted(folder_ / "good.mp3") + " " + shellQuoted(folder_ / "good.JPG"), true,
                kNoDisplay);
    EXPECT_EQ(named.exitCode, 0) << named.out;
    EXPECT_EQ(named.out, "OK         " + (folder_ / "good.mp3").string() + "\nquindle: " +
                             (folder_ / "good.JPG").string() + ": written as a PNG picture, whatever its name says\n");
    EXPECT_EQ(pngSize(readBytes(folder_ / "good.JPG")), std::pair(1000u, 400u));

    // Only the pictures: no temporary file stays behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_)) ++files;
    EXPECT_EQ(files, 6u);  // good, cut, their pictures (old.png, cut.png, good.JPG) and sub
}

TEST_F(CommandLineTest, SpectrogramErrorsLeaveNoPicture)
{
    copy("cbr.mp3", folder_ / "good.mp3");
    writeBytes(folder_ / "wave.mp3", readBytes(Corpus::get().path("tone.wav")));
    const std::string good = shellQuoted(folder_ / "good.mp3");
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {shellQuoted(folder_ / "wave.mp3") + " " + shellQuoted(folder_ / "w.png"),
         "quindle: " + (folder_ / "wave.mp3").string() + ": There is no MPEG audio in this file to draw."},
        {shellQuoted(folder_ / "new\nline.mp3") + " " + shellQuoted(folder_ / "w.png"),
         "quindle: " + (folder_ / "new\\nline.mp3").string() + ": No such file or directory"},
        {good + " " + shellQuoted(folder_ / "missing" / "w.png"),
         "quindle: " + (folder_ / "missing" / "w.png").string() + ": No such file or directory"},
        {good + " " + shellQuoted(folder_ / "sub"), "quindle: " + (folder_ / "sub").string() + ": Is a directory"},
        {good + " " + good,
         "quindle: " + (folder_ / "good.mp3").string() + ": this is the file to draw; the picture would replace it"},
    };
    for (const auto& c : cases) {
        const Result result = quindle("--spectrogram " + c.arguments, true, kNoDisplay);
        EXPECT_EQ(result.exitCode, 1) << c.arguments;
        EXPECT_NE(result.out.find(c.message + "\n"), std::string::npos) << result.out;
    }
    EXPECT_FALSE(fs::exists(folder_ / "w.png"));
    EXPECT_TRUE(fs::is_empty(folder_ / "sub"));
    EXPECT_EQ(readBytes(folder_ / "good.mp3"), readBytes(Corpus::get().path("cbr.mp3")));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_)) ++files;
    EXPECT_EQ(files, 3u);  // good, wave and sub: no temporary file left

    for (const std::string& usage :
         {"--spectrogram " + good, "--spectrogram " + good + " a.png b.png", "--check --spectrogram " + good + " a.png",
          "--spectrogram --deep " + good + " a.png"})
        EXPECT_EQ(quindle(usage).exitCode, 2) << usage;
}

}  // namespace
}  // namespace quindle::test
