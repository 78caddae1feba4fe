// The quindle program as a script sees it: output lines, JSON, exit codes, and which files a folder yields.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "TestFiles.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;

struct Result {
    int exitCode = -1;
    std::string out;
};

Result quindle(const std::string& arguments)
{
    Result result;
    const std::string command = std::string(QUINDLE_EXECUTABLE) + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, count);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::size_t lineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Corpus::get().ok()) << Corpus::get().error();
        folder_ = Corpus::get().folder() /
                  ("cli-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(folder_ / "sub");
    }
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about "'" + std::string&&.
    std::string quoted(const fs::path& path) const
    {
        return std::string(1, '\'').append(path.string()).append(1, '\'');
    }
    void copy(const std::string& from, const fs::path& to) const { fs::copy_file(Corpus::get().path(from), to); }
    fs::path folder_;
};

TEST_F(CommandLineTest, ExitCodesAndVerdictLines)
{
    copy("cbr.mp3", folder_ / "good.mp3");
    writeBytes(folder_ / "fake.mp3", readBytes(Corpus::get().path("tone.wav")));

    const Result good = quindle("--check " + quoted(folder_ / "good.mp3"));
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.out.rfind("OK ", 0), 0u) << good.out;

    const Result both = quindle("--check " + quoted(folder_));
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_EQ(lineCount(both.out), 2u) << both.out;
    EXPECT_NE(both.out.find("FAKE       " + (folder_ / "fake.mp3").string() + " - This is a WAV audio file"),
              std::string::npos)
        << both.out;

    for (const char* usage : {"", "--check", "--check --bogus x.mp3", "--jobs 0 --check x.mp3", "two folders"})
        EXPECT_EQ(quindle(usage).exitCode, 2) << usage;
    EXPECT_EQ(quindle("--check " + quoted(folder_ / "missing.mp3")).exitCode, 2);
}

TEST_F(CommandLineTest, JsonLines)
{
    copy("cbr.mp3", folder_ / "good.mp3");
    auto damaged = readBytes(Corpus::get().path("cbr.mp3"));
    damaged.resize(damaged.size() - 100);
    writeBytes(folder_ / "cut.mp3", damaged);
    // A name that is not UTF-8 comes out as lone surrogates, the way Python's surrogateescape reads it back.
    copy("cbr.mp3", folder_ / "caf\xE9.mp3");

    const Result result = quindle("--check --json " + quoted(folder_.string() + "/"));
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_EQ(lineCount(result.out), 3u) << result.out;
    const std::string dir = folder_.string() + "/";
    EXPECT_NE(result.out.find("{\"path\":\"" + dir + "caf\\udce9.mp3\",\"verdict\":\"OK\",\"findings\":[]"),
              std::string::npos)
        << result.out;
    EXPECT_NE(
        result.out.find("{\"path\":\"" + dir +
                        "cut.mp3\",\"verdict\":\"CORRUPT\",\"findings\":[{\"kind\":\"truncated-frame\",\"offset\":"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\"message\":\"The last frame, at byte "), std::string::npos) << result.out;
}

TEST_F(CommandLineTest, FoldersYieldMp3FilesOnly)
{
    copy("cbr.mp3", folder_ / "a.mp3");
    copy("cbr.mp3", folder_ / "B.MP3");
    copy("layer2.mp2", folder_ / "c.mp2");
    writeBytes(folder_ / "notes.txt", textBytes("not audio"));
    copy("cbr.mp3", folder_ / "sub" / "d.mp3");

    const Result flat = quindle("--check " + quoted(folder_));
    EXPECT_EQ(flat.exitCode, 0) << flat.out;
    EXPECT_EQ(lineCount(flat.out), 2u) << flat.out;  // a.mp3 and B.MP3; not the .mp2, the text or the subfolder

    const Result deep = quindle("--check --recursive --deep --jobs 2 " + quoted(folder_));
    EXPECT_EQ(deep.exitCode, 0) << deep.out;
    EXPECT_EQ(lineCount(deep.out), 3u) << deep.out;
    EXPECT_NE(deep.out.find((folder_ / "sub" / "d.mp3").string()), std::string::npos) << deep.out;

    // Named explicitly, any file is checked.
    const Result named = quindle("--check " + quoted(folder_ / "c.mp2") + " " + quoted(folder_ / "notes.txt"));
    EXPECT_EQ(named.exitCode, 1) << named.out;
    EXPECT_EQ(lineCount(named.out), 2u) << named.out;
}

}  // namespace
}  // namespace quindle::test
