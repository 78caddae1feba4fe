/*
 * Drives the single-file command handlers through CommandFixture. The fixture's fake platform
 * records every message box, save dialog, folder start, input prompt, opened file and beep, and
 * hands out queued answers in order. Its fake list counts rescans. A typical test writes files
 * into the fixture's folder, calls load() to scan them, sets list.cursor to a row, queues the
 * answers the handler will ask for and then calls the handler with the shared context. It then
 * checks both what the user was shown and what ended up on disk.
 */
#include "commands/FakeFileList.h"
#include "commands/SelectionCommands.h"
#include "commands/SingleFileCommands.h"
#include "listgen/GenerateCommand.h"

#include <QDateTime>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace harbrook {
namespace {

using test::CommandFixture;
using test::readAll;
using test::TempFolder;

// CommandFixture is a protected base, so each TEST_F body reaches folder, platform, list, model
// and context directly.
class SingleFileCommands : public ::testing::Test, protected CommandFixture {};

TEST_F(SingleFileCommands, WithoutCurrentRowNothingHappens)
{
    folder.write("a.mp3", "a");
    load();
    // Each handler is paired with a name so a failing iteration says which command misbehaved. The
    // properties handler is wrapped in a lambda because it is also called with a locale argument,
    // and a default argument does not carry over to a plain function pointer.
    const std::pair<const char*, void (*)(CommandContext&)> commands[] = {
        {"Open File", cmdOpen_Click},     {"Open", mnuOpen_Click},
        {"Copy File", cmdCopy_Click},     {"Rename File", cmdRename_Click},
        {"Delete File", mnuDELETE_Click}, {"Properties", [](CommandContext& c) {
                                                                                mnuPROPERTIES_Click(c); }},
    };
    for (const auto& [name, command] : commands) {
        // No cursor was set after load(), so each handler must return before asking, showing,
        // opening or rescanning anything.
        command(context);
        EXPECT_TRUE(platform.messages.empty() && platform.saveDialogs.empty() && platform.inputPrompts.empty() &&
                    platform.openedFiles.empty() && platform.beeps == 0 && list.rescans == 0)
            << name;
    }
    // The unchanged content shows that none of the handlers wrote to the only file either.
    EXPECT_EQ(readAll(file("a.mp3")), "a");
}

TEST_F(SingleFileCommands, OpenUsesTheRawPath)
{
    // The name holds a byte that is not valid UTF-8, so the path only survives if the handlers
    // pass the stored filesystem path through untouched.
    folder.write("caf\xe9.mp3");
    load();
    list.cursor = 0;
    cmdOpen_Click(context);
    mnuOpen_Click(context);
    // There are two identical entries: one from the button handler and one from the menu handler.
    EXPECT_EQ(platform.openedFiles, std::vector<std::filesystem::path>(2, file("caf\xe9.mp3")));
}

TEST_F(SingleFileCommands, CopyFileAsksWhereThenCopiesWithoutRescan)
{
    folder.write("a.mp3", "new");
    folder.write("old.mp3", "old");
    load();
    list.cursor = list.rowOf("a.mp3");

    // A single empty answer stands for a cancelled save dialog. The copy is then abandoned, and
    // the beep count records it.
    platform.saveAnswers = {{}};
    cmdCopy_Click(context);
    EXPECT_EQ(platform.beeps, 1);
    ASSERT_EQ(platform.saveDialogs.size(), 1u);
    EXPECT_EQ(platform.saveDialogs[0].title, QStringLiteral("Save Copy of a.mp3"));
    EXPECT_EQ(platform.saveDialogs[0].defaultName, QStringLiteral("Copy Of a.mp3"));
    // The filter is a description and a pattern joined by a NUL character.
    EXPECT_EQ(platform.saveDialogs[0].filter, QStringLiteral("All Files (*.*)") + QChar(u'\0') + u"*.*");
    EXPECT_EQ(platform.saveDialogs[0].initialFolder, model.CurrentFolder);

    // Into the loaded folder, and over an existing file: written, replaced, no question, no scan.
    platform.saveAnswers = {file("Copy Of a.mp3"), file("old.mp3")};
    cmdCopy_Click(context);
    cmdCopy_Click(context);
    EXPECT_EQ(readAll(file("Copy Of a.mp3")), "new");
    EXPECT_EQ(readAll(file("old.mp3")), "new");
    EXPECT_TRUE(platform.messages.empty());
    EXPECT_EQ(list.rescans, 0);
    // There are still only two entries, a.mp3 and old.mp3 from the first scan, because a copy does
    // not rescan even when it lands in the loaded folder.
    EXPECT_EQ(model.FileList.size(), 2u);
}

// Copy File, Save File List and the folder chooser each open in the loaded folder until the user
// chooses a folder in them; then each opens where it was last used, whatever the others did.
TEST_F(SingleFileCommands, DialogsOpenInTheLoadedFolderThenWhereTheUserLastChose)
{
    folder.write("a.mp3", "a");
    load();
    TempFolder copies;
    TempFolder lists;
    TempFolder moved;
    list.cursor = list.rowOf("a.mp3");

    // The first time: the loaded folder, for every one of them.
    platform.saveAnswers = {copies.path() / "a copy.mp3", lists.path() / "list.txt"};
    cmdCopy_Click(context);
    runGenerate(platform, model, {});
    // Copy Selection first asks a Yes/No question and then opens the folder chooser; checking
    // a.mp3 gives it something to copy.
    platform.messageAnswers = {MessageAnswer::Yes};
    platform.folderAnswers = {moved.path()};
    list.check({"a.mp3"});
    cmdCopySel_Click(context);
    ASSERT_EQ(platform.saveDialogs.size(), 2u);
    EXPECT_EQ(platform.saveDialogs[0].initialFolder, model.CurrentFolder);
    EXPECT_EQ(platform.saveDialogs[1].initialFolder, model.CurrentFolder);
    // folderStarts records the folder each folder chooser opened in.
    EXPECT_EQ(platform.folderStarts, std::vector<std::filesystem::path>{model.CurrentFolder});

    // Then where each was used last; a cancelled dialog changes nothing.
    list.cursor = list.rowOf("a.mp3");
    // Three cancellations in a row: two copy dialogs and the file-list dialog. The folder chooser
    // below is cancelled as well, through an empty path.
    platform.saveAnswers = {{}, {}, {}};
    cmdCopy_Click(context);
    cmdCopy_Click(context);
    runGenerate(platform, model, {});
    platform.messageAnswers = {MessageAnswer::Yes};
    platform.folderAnswers = {{}};
    list.check({"a.mp3"});
    // Move Selection is expected to open where Copy Selection last chose, so the two share one
    // remembered folder.
    cmdMoveSel_Click(context);
    ASSERT_EQ(platform.saveDialogs.size(), 5u);
    EXPECT_EQ(platform.saveDialogs[2].initialFolder, copies.path());
    // Both later copy dialogs start in copies, because the cancelled one in between left the
    // remembered folder alone.
    EXPECT_EQ(platform.saveDialogs[3].initialFolder, copies.path());
    EXPECT_EQ(platform.saveDialogs[4].initialFolder, lists.path());
    ASSERT_EQ(platform.folderStarts.size(), 2u);
    // The folder chooser gets its remembered folder back with a trailing separator, while the save
    // dialogs compare against the bare path.
    EXPECT_EQ(platform.folderStarts[1], withTrailingSeparator(moved.path()));
}

TEST_F(SingleFileCommands, CopyFileFailuresAreReportedAndLoseNothing)
{
    folder.write("a.mp3", "precious");
    folder.write("locked.mp3", "locked");
    ::chmod(file("locked.mp3").c_str(), 0444);
    folder.write("gone.mp3", "x");
    load();
    // The file is removed after load(), so the list still has a row for gone.mp3 while the disk no
    // longer does.
    std::filesystem::remove(file("gone.mp3"));

    const struct {
        const char* source;
        std::filesystem::path destination;
    } cases[] = {
        {"a.mp3", file("a.mp3")},        // onto itself: must never truncate it
        {"a.mp3", file("locked.mp3")},   // a read-only destination
        {"gone.mp3", file("copy.mp3")},  // removed since the scan
        {"a.mp3", file("no/such/folder.mp3")},
    };
    for (const auto& c : cases) {
        // Messages are cleared for each case, so every case must produce exactly one error box
        // naming its source file.
        platform.messages.clear();
        list.cursor = list.rowOf(c.source);
        platform.saveAnswers = {c.destination};
        cmdCopy_Click(context);
        ASSERT_EQ(platform.messages.size(), 1u) << c.destination;
        EXPECT_EQ(platform.messages[0].icon, MessageBoxSpec::Icon::Error);
        EXPECT_TRUE(platform.messages[0].text.contains(QString::fromStdString(c.source)));
    }
    // Neither the copy onto itself nor the refused write to the read-only file changed any
    // content.
    EXPECT_EQ(readAll(file("a.mp3")), "precious");
    EXPECT_EQ(readAll(file("locked.mp3")), "locked");
    EXPECT_FALSE(std::filesystem::exists(file("copy.mp3")));
    // No temporary file is left behind either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
}

TEST_F(SingleFileCommands, RenameRefusalsAndClashes)
{
    folder.write("Song.mp3", "s");
    folder.write("other.mp3", "o");
    folder.makeFolder("sub");
    load();
    const int row = list.rowOf("Song.mp3");

    // Each case lists the answers to successive input prompts, followed by the beeps, File Exists
    // boxes and rescans it expects. The clash case is prompted a second time and cancels there.
    const struct {
        const char* what;
        std::vector<std::optional<QString>> answers;
        int beeps;
        int fileExistsBoxes;
        int rescans;
    } cases[] = {
        {"cancelled", {std::nullopt}, 1, 0, 0},
        {"empty", {QString()}, 1, 0, 0},
        {"same name in other case", {QStringLiteral("SONG.MP3")}, 1, 0, 0},
        {"name of another file, then cancel", {QStringLiteral("other.mp3"), std::nullopt}, 1, 1, 0},
        {"name of a subfolder", {QStringLiteral("sub")}, 0, 0, 1},
        {"leaves the folder", {QStringLiteral("sub/x.mp3")}, 0, 0, 1},
        {"parent", {QStringLiteral("..")}, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Between cases the platform is reset and the folder reloaded. rescans is cleared
        // separately because it lives on list, not on platform.
        platform = {};
        list.rescans = 0;
        list.cursor = row;
        platform.inputAnswers.assign(c.answers.begin(), c.answers.end());
        cmdRename_Click(context);
        EXPECT_EQ(platform.beeps, c.beeps);
        EXPECT_EQ(list.rescans, c.rescans);
        EXPECT_EQ(static_cast<int>(platform.messages.size()), c.fileExistsBoxes);
        for (const MessageBoxSpec& box : platform.messages) {
            EXPECT_EQ(box.title, QStringLiteral("File Exists"));
            EXPECT_EQ(box.text,
                      QStringLiteral("A file with that name already exists!\r\nPlease enter another file name."));
            EXPECT_EQ(box.icon, MessageBoxSpec::Icon::Error);
        }
        // Every prompt offers the old name again.
        for (const QString& prompt : platform.inputPrompts) {
            EXPECT_EQ(prompt, QStringLiteral("Please enter the new name for the file below :"));
        }
        EXPECT_EQ(readAll(file("Song.mp3")), "s");
        EXPECT_EQ(readAll(file("other.mp3")), "o");
        // The sub, sub/x.mp3 and .. answers each reach a rescan, yet Song.mp3 must not land in the
        // subfolder or anywhere else.
        EXPECT_TRUE(std::filesystem::is_empty(file("sub")));
        load();
    }
}

TEST_F(SingleFileCommands, RenameWorksOnAnyNameAndRescans)
{
    folder.write("caf\xe9 -x \"q\".mp3", "c");
    load();
    list.cursor = 0;
    // The new name starts with a dash and holds a quote. The check below expects the QString
    // written to disk as its UTF-8 bytes.
    platform.inputAnswers = {QStringLiteral("-caf\u00e9 'new'.mp3")};
    cmdRename_Click(context);
    EXPECT_EQ(readAll(file("-caf\xc3\xa9 'new'.mp3")), "c");
    EXPECT_EQ(list.rescans, 1);
    ASSERT_EQ(model.FileList.size(), 1u);
    EXPECT_EQ(model.FileList[0].Name, QStringLiteral("-caf\u00e9 'new'.mp3"));
}

// The file vanishes between the scan and the rename. No b.mp3 appears, and the single rescan drops
// the stale row.
TEST_F(SingleFileCommands, RenameOfAVanishedFileRenamesNothingAndRescans)
{
    folder.write("a.mp3");
    load();
    std::filesystem::remove(file("a.mp3"));
    list.cursor = 0;
    platform.inputAnswers = {QStringLiteral("b.mp3")};
    cmdRename_Click(context);
    EXPECT_FALSE(std::filesystem::exists(file("b.mp3")));
    EXPECT_EQ(list.rescans, 1);
    EXPECT_TRUE(model.FileList.empty());
}

TEST_F(SingleFileCommands, DeleteFileAsksAndSparesReadOnlyFiles)
{
    folder.write("a.mp3");
    folder.write("ro.mp3");
    ::chmod(file("ro.mp3").c_str(), 0444);
    load();

    list.cursor = list.rowOf("a.mp3");
    platform.messageAnswers = {MessageAnswer::No};
    mnuDELETE_Click(context);
    EXPECT_TRUE(std::filesystem::exists(file("a.mp3")));
    EXPECT_EQ(list.rescans, 0);
    ASSERT_EQ(platform.messages.size(), 1u);
    // The question box is compared whole against the spec that fromStyle builds from this style
    // value and title.
    EXPECT_EQ(platform.messages[0],
              MessageBoxSpec::fromStyle(QStringLiteral("Delete a.mp3 from your computer permenantly?"), 308,
                                        QStringLiteral("Harbrook")));

    platform.messageAnswers = {MessageAnswer::Yes};
    mnuDELETE_Click(context);
    EXPECT_FALSE(std::filesystem::exists(file("a.mp3")));
    EXPECT_EQ(list.rescans, 1);

    list.cursor = list.rowOf("ro.mp3");
    platform.messageAnswers = {MessageAnswer::Yes};
    // The read-only file is asked about and then spared without an error box. The list is
    // rescanned anyway, as the message count of three shows.
    mnuDELETE_Click(context);
    EXPECT_TRUE(std::filesystem::exists(file("ro.mp3")));
    EXPECT_EQ(list.rescans, 2);
    EXPECT_EQ(platform.messages.size(), 3u);  // the questions only
}

TEST(FileProperties, TextGivesNameMegabytesAndDate)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The expected strings use the same locale's short formats, so the test does not depend on the
    // machine's own locale.
    const QDateTime afternoon(QDate(2005, 3, 15), QTime(14, 30));
    const QDateTime midnight(QDate(2005, 3, 15), QTime(0, 0));
    // 131072 bytes is 0.125 MB and shows as 0.12 MB, 1572864 bytes is exactly 1.5 MB, and zero
    // shows as 0 MB. A creation time of exactly midnight leaves the time out and shows only the
    // date.
    const struct {
        std::int64_t size;
        QDateTime created;
        QString expected;
    } cases[] = {
        {131072, afternoon,
         u"File Name: a.mp3\r\nSize: 0.12 MB\r\nDate Created: " +
             english.toString(afternoon.date(), QLocale::ShortFormat) + u" " +
             english.toString(afternoon.time(), QLocale::ShortFormat)},
        {0, midnight,
         u"File Name: a.mp3\r\nSize: 0 MB\r\nDate Created: " + english.toString(midnight.date(), QLocale::ShortFormat)},
        {1572864, midnight,
         u"File Name: a.mp3\r\nSize: 1.5 MB\r\nDate Created: " +
             english.toString(midnight.date(), QLocale::ShortFormat)},
    };
    for (const auto& c : cases) {
        FileEntry entry;
        entry.Name = QStringLiteral("a.mp3");
        entry.Size = c.size;
        // The date goes through dateFromUnixTime, so the round trip from Unix seconds back to
        // local time is part of what is checked.
        entry.DateCreated = dateFromUnixTime(c.created.toSecsSinceEpoch());
        EXPECT_EQ(filePropertiesText(entry, english), c.expected);
    }
}

TEST_F(SingleFileCommands, PropertiesShowInAnInformationBox)
{
    folder.write("a.mp3", std::string(131072, 'x'));
    load();
    list.cursor = 0;
    // With a German locale the size must read 0,12 MB with a decimal comma, which proves the
    // locale argument reaches the number formatting.
    mnuPROPERTIES_Click(context, QLocale(QLocale::German));
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages[0].icon, MessageBoxSpec::Icon::Information);
    EXPECT_EQ(platform.messages[0].title, QStringLiteral("Harbrook"));
    EXPECT_TRUE(platform.messages[0].text.startsWith(QStringLiteral("File Name: a.mp3\r\nSize: 0,12 MB\r\n")));
}

// Root ignores permissions, so this runs as the unprivileged test user.
TEST(CopyFileUnprivileged, UnwritableDestinationFolderGivesAnErrorAndNoFile)
{
    ASSERT_NE(geteuid(), 0u) << "permission tests must run as an unprivileged user (scripts/as-test-user.sh)";
    CommandFixture fixture;
    fixture.folder.write("a.mp3", "a");
    const std::filesystem::path locked = fixture.folder.makeFolder("locked");
    ::chmod(locked.c_str(), 0555);
    fixture.load();
    fixture.list.cursor = fixture.list.rowOf("a.mp3");
    fixture.platform.saveAnswers = {locked / "a.mp3"};
    cmdCopy_Click(fixture.context);
    ASSERT_EQ(fixture.platform.messages.size(), 1u);
    EXPECT_TRUE(fixture.platform.messages[0].text.contains(QStringLiteral("a.mp3")));
    ::chmod(locked.c_str(), 0755);
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

}  // namespace
}  // namespace harbrook
