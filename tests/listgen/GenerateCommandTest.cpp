/*
 * Tests runGenerate end to end against a fake platform that records save dialogs, opened files and
 * message boxes, with a temporary folder to hold the written lists. The fixture builds a
 * three-entry folder model. Each test queues the save-dialog answer through run, then checks the
 * files on disk and what the fake platform recorded. The clock is pinned to 15 March 2005 and the
 * locale to US English so suggested names and golden files match byte for byte. The failure tests
 * share expectReportedFailure, and force write errors through file permissions, a file-size limit
 * or a locked folder.
 */
#include "listgen/DocumentWriter.h"
#include "listgen/GenerateCommand.h"

#include "support/FakePlatform.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

namespace harbrook {
using namespace Qt::StringLiterals;
namespace {

namespace fs = std::filesystem;

// US English gives the dot decimal separator that the golden files contain.
const QLocale kDotLocale(QLocale::English, QLocale::UnitedStates);

// Builds an entry the way a scan would, with the display name derived by displayName from the raw
// bytes and every other field left at its default.
FileEntry entry(const char* name, std::int64_t size)
{
    FileEntry e;
    e.RawName = name;
    e.Name = displayName(name);
    e.Size = size;
    return e;
}

// Sorted, so comparisons against expected name lists do not depend on directory iteration order.
std::vector<std::string> folderContents(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

fs::perms permissionsOf(const fs::path& file)
{
    return fs::status(file).permissions();
}

class Generate : public testing::Test {
protected:
    Generate()
    {
        model.CurrentFolder = "/home/user/Downloads/";
        // Scan order, which is neither by name nor by size; EveryRunStartsFromTheScanOrder relies
        // on big.iso coming last while being the largest.
        model.FileList = {entry("Rock & Roll.mp3", 1572864), entry("notes.txt", 131072), entry("big.iso", 3500000)};
        model.FolderLoaded = true;
    }

    // Runs the command with the user picking `answer` in the save dialog.
    void run(const GenerateOptions& options, const fs::path& answer)
    {
        // The answer is queued before runGenerate shows its dialog; the cancel test queues an
        // empty path here.
        platform.saveAnswers.push_back(answer);
        // The clock lambda fixes the date that ends up in suggested names such as
        // FILE-LIST-03-15-2005.TXT and in the list headers.
        runGenerate(
            platform, model, options, [] { return QDate(2005, 3, 15); }, kDotLocale);
    }

    test::TempFolder folder;
    test::FakePlatform platform;
    FolderModel model;
};

TEST_F(Generate, WritesEachFormatExactlyAndOpensIt)
{
    // Drops big.iso, so the golden files hold only the first two entries.
    model.FileList.pop_back();
    const struct {
        ListFormat format;
        const char16_t* filterDescription;
        const char16_t* filterPattern;
        const char16_t* suggestedName;
        const char* golden;
    } cases[] = {
        {ListFormat::Text, u"Text Files (*.txt)", u"*.txt", u"FILE-LIST-03-15-2005.TXT", "list.txt"},
        {ListFormat::Html, u"HTML Files (*.htm; *.html)", u"*.htm; *.html", u"FILE-LIST-03-15-2005.HTML", "list.html"},
        {ListFormat::Xml, u"XML Documents (*.xml)", u"*.xml", u"FILE-LIST-03-15-2005.XML", "list.xml"},
    };
    // The first dialog opens in the loaded folder, the later ones where the list was saved.
    fs::path expectedStart = model.CurrentFolder;
    for (const auto& c : cases) {
        const fs::path file = folder.path() / c.golden;
        run({c.format, ListSorting::Alphabetical, true}, file);

        ASSERT_FALSE(platform.saveDialogs.empty());
        const auto& dialog = platform.saveDialogs.back();
        EXPECT_EQ(dialog.title, u"Save File List"_s);
        // Description and pattern are joined by a NUL character in the filter string.
        EXPECT_EQ(dialog.filter,
                  QString::fromUtf16(c.filterDescription) % QChar(u'\0') % QString::fromUtf16(c.filterPattern));
        EXPECT_EQ(dialog.initialFolder, expectedStart);
        // After the first save, every later dialog must open in the folder where the previous list
        // was written.
        expectedStart = folder.path();
        EXPECT_EQ(dialog.defaultName, QString::fromUtf16(c.suggestedName));
        // The streamed golden name identifies the failing format.
        EXPECT_EQ(test::readAll(file), test::readAll(fs::path(HARBROOK_GOLDEN_DIR) / c.golden)) << c.golden;
        ASSERT_FALSE(platform.openedFiles.empty());
        EXPECT_EQ(platform.openedFiles.back(), file);
    }
    EXPECT_TRUE(platform.messages.empty());
}

TEST_F(Generate, CancelWritesAndOpensNothing)
{
    // Default options with an empty answer, that is, a cancelled dialog.
    run({}, fs::path());
    EXPECT_TRUE(folderContents(folder.path()).empty());
    EXPECT_TRUE(platform.openedFiles.empty());
    EXPECT_TRUE(platform.messages.empty());
}

TEST_F(Generate, ClearedOpenOptionWritesWithoutOpening)
{
    const fs::path file = folder.path() / "list";
    run({ListFormat::Text, ListSorting::Alphabetical, false}, file);
    EXPECT_FALSE(test::readAll(file).empty());
    EXPECT_TRUE(platform.openedFiles.empty());
}

TEST_F(Generate, EveryRunStartsFromTheScanOrder)
{
    const fs::path bySize = folder.path() / "size.xml";
    const fs::path scanOrder = folder.path() / "scan.xml";
    // The size-sorted run comes first, so the second run shows whether the earlier sort leaked
    // into the model.
    run({ListFormat::Xml, ListSorting::Size, true}, bySize);
    run({ListFormat::Xml, ListSorting::Alphabetical, true}, scanOrder);

    const auto order = [](const std::string& xml) {
        // Positions of each name in the XML, where the ampersand appears escaped; by size big.iso
        // (3500000) beats Rock & Roll.mp3 (1572864) beats notes.txt (131072), so ascending
        // positions mean largest first.
        return std::vector<std::size_t>{xml.find("big.iso"), xml.find("Rock &amp; Roll.mp3"), xml.find("notes.txt")};
    };
    const auto sizeOrder = order(test::readAll(bySize));
    EXPECT_TRUE(std::is_sorted(sizeOrder.begin(), sizeOrder.end()));
    const auto scan = order(test::readAll(scanOrder));
    // The second list must keep the fixture order: Rock & Roll.mp3, then notes.txt, then big.iso.
    EXPECT_TRUE(scan[1] < scan[2] && scan[2] < scan[0]);
    EXPECT_EQ(model.FileList.front().Name, u"Rock & Roll.mp3"_s);
}

TEST_F(Generate, ReplacesAnExistingFileWithoutAskingAndKeepsItsPermissions)
{
    // 10000 bytes of old content, longer than the new list, so leftover tail bytes would show if
    // the file were overwritten without truncation.
    const fs::path file = folder.write("list.txt", std::string(10000, 'x'));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    run({ListFormat::Xml, ListSorting::Alphabetical, false}, file);

    // The expected bytes come from the same formatter and encoder the command uses.
    EXPECT_EQ(test::readAll(file), listFileBytes(ListFormat::Xml, XmlFileList(model.FileList)).toStdString());
    // The 0640 mode set above must survive the replacement.
    EXPECT_EQ(permissionsOf(file), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Only list.txt remains, so no temporary or backup file is left behind.
    EXPECT_EQ(folderContents(folder.path()), std::vector<std::string>{"list.txt"});
    EXPECT_TRUE(platform.messages.empty());
}

TEST_F(Generate, SavingThroughALinkReplacesTheLinkedFile)
{
    const fs::path real = folder.write("real.txt", "old");
    const fs::path link = folder.path() / "link.txt";
    fs::create_symlink(real, link);
    run({ListFormat::Text, ListSorting::Alphabetical, true}, link);

    // The link stays a link, and the list lands in its target; a Text list starts with a banner of
    // 15 '=' characters.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::readAll(real).substr(0, 15), "===============");
}

// The failures the user is told about: each names the file and the reason, opens nothing, and
// leaves the old content and no temporary file behind.
void expectReportedFailure(const test::FakePlatform& platform, const fs::path& file, const QString& reason)
{
    // Exactly one message box for the failure.
    ASSERT_EQ(platform.messages.size(), 1u);
    const MessageBoxSpec& box = platform.messages.front();
    EXPECT_EQ(box.icon, MessageBoxSpec::Icon::Error);
    EXPECT_EQ(box.buttons, MessageBoxSpec::Buttons::Ok);
    EXPECT_EQ(box.title, u"Harbrook"_s);
    // The file appears in its display form, built by displayName from the native path bytes.
    EXPECT_TRUE(box.text.contains(displayName(file.native()))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(reason)) << box.text.toStdString();
    EXPECT_TRUE(platform.openedFiles.empty());
}

TEST_F(Generate, AReadOnlyFileIsReportedAndKept)
{
    const fs::path file = folder.write("list.txt", "old");
    // Mode 0440: the owner can read but not write.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    run({}, file);
    expectReportedFailure(platform, file, u"The file is read-only."_s);
    EXPECT_EQ(test::readAll(file), "old");
    EXPECT_EQ(folderContents(folder.path()), std::vector<std::string>{"list.txt"});
}

TEST_F(Generate, AFolderChosenAsTheFileIsReported)
{
    // A directory with a file-like name is chosen as the destination.
    const fs::path target = folder.makeFolder("list.txt");
    run({}, target);
    expectReportedFailure(platform, target, u"The destination is a folder."_s);
    EXPECT_TRUE(fs::is_directory(target));
}

// Sets a file-size limit for the process: writing past it fails like a full disk does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The old limit and the old SIGXFSZ handler are saved so the destructor can restore both.
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default SIGXFSZ ends the process when a write passes the limit; ignoring it makes the
        // write fail with EFBIG instead.
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered, so an unprivileged process may raise it back in the
        // destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    // Not copyable, so the saved limit and handler are restored exactly once.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

TEST_F(Generate, AWriteThatFailsHalfwayLeavesTheOldFileWhole)
{
    const fs::path file = folder.write("list.txt", "old");
    {
        // 64 bytes is less than the list needs, so the write stops partway.
        const FileSizeLimit limit(64);
        run({}, file);
    }
    // The reason shown is the system's text for EFBIG.
    expectReportedFailure(platform, file, QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_EQ(test::readAll(file), "old");
    EXPECT_EQ(folderContents(folder.path()), std::vector<std::string>{"list.txt"});
}

TEST_F(Generate, ANewFileGetsTheUsualPermissions)
{
    // Mask 022 makes the expected mode independent of the environment; the old mask is put back
    // right after the run.
    const mode_t mask = ::umask(022);
    const fs::path file = folder.path() / "new.txt";
    run({}, file);
    ::umask(mask);
    // 0644, the mode a new file gets under mask 022.
    EXPECT_EQ(permissionsOf(file),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// Run as an ordinary user: root may write into any folder.
class GenerateUnprivileged : public Generate {};

TEST_F(GenerateUnprivileged, AnUnwritableFolderIsReported)
{
    const fs::path locked = folder.makeFolder("locked");
    const fs::path file = folder.write("locked/list.txt", "old");
    // The owner can still list and enter the folder, and read the file, but cannot create or
    // rename entries in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    run({}, file);
    // The reason shown is the system's text for EACCES.
    expectReportedFailure(platform, file, QString::fromLocal8Bit(std::strerror(EACCES)));
    EXPECT_EQ(test::readAll(file), "old");
    // The folder still holds only the old file, with no temporary file beside it.
    EXPECT_EQ(folderContents(locked), std::vector<std::string>{"list.txt"});
}

}  // namespace
}  // namespace harbrook
