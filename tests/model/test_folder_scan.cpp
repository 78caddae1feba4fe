/*
 * Tests build real folders with TempFolder, run FolderModel::LoadFiles on them and read back the
 * public FileList and PartialList, checking which list each name lands in, the order of names,
 * which kinds of directory entry are kept, and the raw bytes, size and creation date stored per
 * entry. LoadFiles is asserted false after every successful scan and true when the folder cannot
 * be opened, so its result reads as "failed". Each test uses a fresh folder; some reuse one model
 * across loads to check what a second load replaces. FileExtension and the date-number conversions
 * are checked on their own.
 */
#include "model/FileExtension.h"
#include "model/FolderModel.h"
#include "model/FolderScan.h"
#include "model/NameOrder.h"
#include "support/TempFolder.h"

#include <QDateTime>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace harbrook {
namespace {

using test::TempFolder;

// RawName is used rather than Name because Name may hold replacement characters for bytes that are
// not UTF-8, while RawName is the name exactly as it is on disk.
std::vector<std::string> rawNames(const FileEntries& entries)
{
    std::vector<std::string> names;
    for (const FileEntry& entry : entries) names.push_back(entry.RawName);
    return names;
}

TEST(FileExtension, TextAfterTheLastDot)
{
    const struct {
        const char16_t* name;
        const char16_t* extension;
    } cases[] = {
        {u"song.mp3", u"mp3"}, {u"a.b.dat", u"dat"}, {u"dat", u"dat"}, {u"notes.", u""}, {u".dat", u"dat"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExtension(QString::fromUtf16(c.name)), QString::fromUtf16(c.extension))
            << QString::fromUtf16(c.name).toStdString();
    }
}

TEST(FolderScan, SplitsIncompleteDownloadsAndBackupsFromOrdinaryFiles)
{
    // One row per case: the name on disk, and the list it must land in.
    const struct {
        const char* name;
        bool partial;
        bool backup;
    } cases[] = {
        {"movie.DAT", true, false},
        {"movie.dat.BACKUP", true, true},
        {"readme.txt", false, false},
        {"notes.", false, false},
        {"dat.txt", false, false},
        {"dat", true, false},
        {"backup", true, true},
        {".dat", true, false},
        {"Track.Dat", true, false},
        // Today's clients name what they still write in their own ways; aria2 writes the file
        // itself beside its control file.
        {"film.part", true, false},
        {"Film.PART", true, false},
        {"film.part.BACKUP", true, true},
        {"iso.!qB", true, false},
        {"iso2.!qb", true, false},
        {"page.crdownload", true, false},
        {"disc.img.aria2", true, false},
        {"disc.img", true, false},
        {"other.img", false, false},
        {"song.!ut", true, false},
        {"clip.bc!", true, false},
        {"partial.txt", false, false},
        {"part.mp3", false, false},
        {".aria2", true, false},
    };
    // Every case is written as a real file before the single load, so all of them are classified
    // in one scan.
    TempFolder folder;
    for (const auto& c : cases) folder.write(c.name, "x");
    folder.makeFolder("old.dat");  // a subfolder is never listed

    FolderModel model;
    // False here means the scan succeeded; true is reserved for a folder that cannot be opened.
    ASSERT_FALSE(model.LoadFiles(folder.path()));
    for (const auto& c : cases) {
        // The expected list is chosen per case, so a name that lands in the wrong list is reported
        // as not found.
        const FileEntries& list = c.partial ? model.PartialList : model.FileList;
        const auto found =
            std::find_if(list.begin(), list.end(), [&](const FileEntry& e) { return e.RawName == c.name; });
        ASSERT_NE(found, list.end()) << c.name;
        EXPECT_EQ(found->IsBackup, c.backup) << c.name;
    }
    // The total must equal the number of cases exactly, which proves that no name is listed twice
    // or dropped and that the "old.dat" subfolder is not counted.
    EXPECT_EQ(model.FileList.size() + model.PartialList.size(), std::size(cases));
    EXPECT_TRUE(model.FolderLoaded);
}

TEST(FolderScan, OrdersNamesAsPeopleReadThem)
{
    TempFolder folder;
    for (const char* name :
         {"Track 10.mp3", "track 2.mp3", "Track 1.mp3", "b.mp3", "A.mp3", "x.mp3", "X.mp3", "Track 02.mp3"}) {
        folder.write(name);
    }
    FolderModel model;
    ASSERT_FALSE(model.LoadFiles(folder.path()));
    // Case ignored, numbers by value, ties broken by the raw bytes ("Track 02" and "track 2" tie on value).
    const std::vector<std::string> expected = {"A.mp3",       "b.mp3",        "Track 1.mp3", "Track 02.mp3",
                                               "track 2.mp3", "Track 10.mp3", "X.mp3",       "x.mp3"};
    EXPECT_EQ(rawNames(model.FileList), expected);

    // A second model loading the same folder must give the same order, so the order cannot depend
    // on the order readdir returns.
    FolderModel again;
    ASSERT_FALSE(again.LoadFiles(folder.path()));
    EXPECT_EQ(rawNames(again.FileList), expected);
}

TEST(FolderScan, LargeFolderScannedInSharesComesOutInOneOrder)
{
    // Enough names for the scan to share the work between threads, in an order readdir scrambles.
    TempFolder folder;
    // 7919 and 3000 share no factor, so (i * 7919) % 3000 visits every number from 0 to 2999
    // exactly once and all names are distinct; for example i = 1 gives "track 1919.mp3" and i = 0
    // gives "Track 0.dat". Every fifth name ends in ".dat", giving 600 partial and 2400 ordinary
    // files.
    for (int i = 0; i < 3000; ++i) {
        folder.write((i % 2 ? "track " : "Track ") + std::to_string((i * 7919) % 3000) + (i % 5 ? ".mp3" : ".dat"));
    }
    FolderModel model;
    ASSERT_FALSE(model.LoadFiles(folder.path()));
    EXPECT_EQ(model.FileList.size(), 2400u);
    EXPECT_EQ(model.PartialList.size(), 600u);
    for (const FileEntries* list : {&model.FileList, &model.PartialList}) {
        for (std::size_t i = 1; i < list->size(); ++i) {
            const FileEntry& before = (*list)[i - 1];
            const FileEntry& after = (*list)[i];
            const int order = compareNatural(before.Name, after.Name);
            // Each neighbouring pair is checked: the natural order must rise, or on an exact tie
            // the raw bytes must rise. This is the same rule that makes "Track 02" precede "track
            // 2".
            ASSERT_TRUE(order < 0 || (order == 0 && before.RawName < after.RawName))
                << before.RawName << " before " << after.RawName;
        }
    }
}

TEST(FolderScan, ListsOnlyRegularFilesAndLinksToThem)
{
    TempFolder folder;
    folder.write(".hidden.mp3", "h");
    folder.write("target.mp3", "t");
    std::filesystem::create_symlink(folder.path() / "target.mp3", folder.path() / "link.mp3");
    std::filesystem::create_symlink(folder.path() / "missing.mp3", folder.path() / "dangling.mp3");
    std::filesystem::create_directory_symlink(folder.path(), folder.path() / "folderlink.mp3");
    // A named pipe with an ".mp3" name tests that the file type, not the name, decides whether an
    // entry is listed.
    ASSERT_EQ(mkfifo((folder.path() / "pipe.mp3").c_str(), 0644), 0);

    // A socket, too, is no ordinary file.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (folder.path() / "sock.mp3").native();
    // The path needs room for a terminating NUL; the zero-initialised address supplies it after
    // the copy.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    FolderModel model;
    ASSERT_FALSE(model.LoadFiles(folder.path()));
    // The socket is closed only after the scan, so the socket file exists while the folder is
    // read.
    close(sock);
    // Kept: the hidden file, the regular file and the link to it. Dropped: the dangling link, the
    // link to a folder, the pipe and the socket.
    EXPECT_EQ(rawNames(model.FileList), (std::vector<std::string>{".hidden.mp3", "link.mp3", "target.mp3"}));
}

TEST(FolderScan, KeepsNamesThatAreNotUtf8AsTheirBytes)
{
    TempFolder folder;
    const std::string latin1Name = "caf\xe9 - d\xe9j\xe0 vu.mp3";
    folder.write(latin1Name, "abc");
    FolderModel model;
    // Passing the folder with a trailing separator checks that Path() does not double it; the
    // expected path is the separated folder followed directly by the raw bytes.
    ASSERT_FALSE(model.LoadFiles(withTrailingSeparator(folder.path())));
    ASSERT_EQ(model.FileList.size(), 1u);
    const FileEntry& entry = model.FileList.front();
    EXPECT_EQ(entry.RawName, latin1Name);
    // The é and à bytes are not valid UTF-8, so the display name gets replacement characters while
    // RawName keeps the original bytes.
    EXPECT_TRUE(entry.Name.contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(std::filesystem::exists(entry.Path()));
    EXPECT_EQ(entry.Path().native(), withTrailingSeparator(folder.path()).native() + latin1Name);
    EXPECT_EQ(entry.Size, 3);
}

TEST(FolderScan, ReportsTrueSizeAndCreationTimeOfLargeFiles)
{
    TempFolder folder;
    const std::filesystem::path big = folder.write("big.iso");
    constexpr std::int64_t threeGiB = 3LL * 1024 * 1024 * 1024;
    // 3 GiB is above the 32-bit range, so a size stored in 32 bits would come out wrong here.
    std::filesystem::resize_file(big, threeGiB);  // sparse: takes no disk space
    FolderModel model;
    ASSERT_FALSE(model.LoadFiles(folder.path()));
    ASSERT_EQ(model.FileList.size(), 1u);
    EXPECT_EQ(model.FileList.front().Size, threeGiB);
    const std::int64_t created = unixTimeFromDate(model.FileList.front().DateCreated);
    // The file was just made, so its creation date, converted back to Unix seconds, must lie
    // within a minute of now.
    EXPECT_NEAR(static_cast<double>(created), static_cast<double>(QDateTime::currentSecsSinceEpoch()), 60.0);
}

TEST(FolderScan, FolderThatCannotBeOpenedGivesEmptyListsAndKeepsLoadedState)
{
    TempFolder folder;
    folder.write("a.mp3");
    FolderModel model;
    ASSERT_FALSE(model.LoadFiles(folder.path()));
    ASSERT_EQ(model.FileList.size(), 1u);

    // A failed load empties both lists but leaves FolderLoaded as the earlier successful load set
    // it.
    EXPECT_TRUE(model.LoadFiles(folder.path() / "gone"));
    EXPECT_TRUE(model.FileList.empty());
    EXPECT_TRUE(model.PartialList.empty());
    EXPECT_TRUE(model.FolderLoaded);

    FolderModel fresh;
    // A model that has never loaded anything stays unloaded after a failure.
    EXPECT_TRUE(fresh.LoadFiles(folder.path() / "gone"));
    EXPECT_FALSE(fresh.FolderLoaded);
}

TEST(FolderScan, EmptyFolderAfterAFullOne)
{
    TempFolder full;
    for (int i = 0; i < 50; ++i) full.write("file" + std::to_string(i) + ".mp3");
    TempFolder partialOnly;
    partialOnly.write("x.dat");
    FolderModel model;
    ASSERT_FALSE(model.LoadFiles(full.path()));
    EXPECT_EQ(model.FileList.size(), 50u);
    // The second load replaces the 50 earlier entries rather than adding to them.
    ASSERT_FALSE(model.LoadFiles(partialOnly.path()));
    EXPECT_TRUE(model.FileList.empty());
    EXPECT_EQ(model.PartialList.size(), 1u);
}

TEST(DateNumbers, RoundTripUnixTime)
{
    EXPECT_DOUBLE_EQ(dateFromUnixTime(0), 25569.0);
    // A whole-second time must survive the trip through the floating-point date number unchanged.
    EXPECT_EQ(unixTimeFromDate(dateFromUnixTime(1110844800)), 1110844800);  // 2005-03-15
}

}  // namespace
}  // namespace harbrook
