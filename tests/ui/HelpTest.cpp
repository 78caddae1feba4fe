/*
 * Checks how mnuHLP_Click and findHelpPage find the help page. A help.html beside the program
 * folder is preferred, and share/harbrook under the program folder's parent is used otherwise.
 * When neither holds a page, the File Not Found box is shown and the current folder is never
 * searched. That holds even when the program folder is given as empty or as ".".
 */
#include "support/FakePlatform.h"
#include "support/TempFolder.h"
#include "ui/Help.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace harbrook {
namespace {

namespace fs = std::filesystem;
using test::FakePlatform;
using test::TempFolder;

// The whole expected box, built from its text, style 16 and title, compared in full against what
// the platform recorded.
const MessageBoxSpec kNotFound = MessageBoxSpec::fromStyle(
    QStringLiteral("The help file (help.html) could not be found. Please re-install Harbrook to restore the file."), 16,
    QStringLiteral("File Not Found"));

// Runs the rest of a test in another current folder and goes back at the end.
class CurrentFolder {
public:
    // The previous folder is taken before the change and restored by the destructor, so later
    // tests in the same program run in their usual folder.
    explicit CurrentFolder(const fs::path& folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    ~CurrentFolder() { fs::current_path(m_previous); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    fs::path m_previous;
};

TEST(Help, OpensThePageBesideTheProgram)
{
    const TempFolder program;
    const fs::path page = program.write("help.html", "<html></html>");
    FakePlatform platform;
    mnuHLP_Click(platform, program.path());
    EXPECT_EQ(platform.openedFiles, std::vector<fs::path>{page});
    EXPECT_TRUE(platform.messages.empty());
}

TEST(Help, AnInstalledProgramFindsItsSharedDataFolder)
{
    const TempFolder prefix;
    const fs::path bin = prefix.makeFolder("bin");
    prefix.makeFolder("share/harbrook");
    const fs::path page = prefix.write("share/harbrook/help.html", "<html></html>");
    FakePlatform platform;
    mnuHLP_Click(platform, bin);
    EXPECT_EQ(platform.openedFiles, std::vector<fs::path>{page});
}

TEST(Help, ThePageBesideTheProgramComesFirst)
{
    const TempFolder prefix;
    const fs::path bin = prefix.makeFolder("bin");
    const fs::path beside = prefix.write("bin/help.html", "beside");
    prefix.makeFolder("share/harbrook");
    prefix.write("share/harbrook/help.html", "shared");
    EXPECT_EQ(findHelpPage(bin), beside);
}

TEST(Help, MissingPageShowsFileNotFoundAndIsNeverTakenFromTheCurrentFolder)
{
    const TempFolder program;
    const TempFolder current;
    current.write("help.html", "a page of the download folder");
    // A folder named help.html sits where the page would be, so the lookup has to reject anything
    // that is not a file.
    program.makeFolder("help.html");  // a folder of that name is no page
    const CurrentFolder inside(current.path());

    // An empty path and "." would both name the current folder, which does hold a help.html, yet
    // each case must still end in File Not Found.
    for (const fs::path& folder : {program.path(), fs::path(), fs::path(".")}) {
        SCOPED_TRACE(folder);
        FakePlatform platform;
        mnuHLP_Click(platform, folder);
        EXPECT_TRUE(platform.openedFiles.empty());
        EXPECT_EQ(platform.messages, std::vector<MessageBoxSpec>{kNotFound});
    }
}

}  // namespace
}  // namespace harbrook
