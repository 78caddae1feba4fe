/*
 * Tests the commands on marked files (delete, move, copy, select all and select none) through
 * CommandFixture. The fixture provides a real temporary folder, a FakePlatform and a FakeFileList
 * whose check marks choose the files. Each batch command confirms first, and move and copy then
 * ask for a target folder. Files are handled one by one, then the list rescans once, and any
 * failures are named in a single error box. A No to the confirmation, or a cancelled chooser,
 * leaves files, marks and rescans untouched.
 */
#include "commands/FakeFileList.h"
#include "commands/SelectionCommands.h"
#include "support/TmpfsMount.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace harbrook {
namespace {

using test::CommandFixture;
using test::readAll;
using test::TempFolder;

// Inheriting the fixture gives each test direct use of folder, platform, model, list and context.
class SelectionCommands : public ::testing::Test, protected CommandFixture {};

TEST_F(SelectionCommands, ConfirmationComesFirstThenTheNothingMarkedMessage)
{
    folder.write("a.mp3");
    load();
    const struct {
        void (*command)(CommandContext&);
        const char* confirmation;
        MessageBoxSpec::Icon icon;
        const char* nothingMarked;
    } cases[] = {
        {cmdDeleteSel_Click,
         "Are you sure you wish to permenantly delete all the selected files?\r\nYou will not be able to recover "
         "these files once deleted.",
         MessageBoxSpec::Icon::Warning, "No files selected."},
        {cmdMoveSel_Click, "Are you sure you would like to move the selected files to another folder?",
         MessageBoxSpec::Icon::Question, "No files selected."},
        {cmdCopySel_Click, "Are you sure you would like to copy the selected files to another folder?",
         MessageBoxSpec::Icon::Question, "No files selected in file list for copying."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.confirmation);
        // No: not even the nothing-marked message.
        platform = {};
        platform.messageAnswers = {MessageAnswer::No};
        c.command(context);
        ASSERT_EQ(platform.messages.size(), 1u);
        EXPECT_EQ(platform.messages[0].text, QString::fromUtf8(c.confirmation));
        EXPECT_EQ(platform.messages[0].icon, c.icon);
        EXPECT_EQ(platform.messages[0].buttons, MessageBoxSpec::Buttons::YesNo);
        // The second button, No, is the default, so pressing Enter does not go ahead.
        EXPECT_TRUE(platform.messages[0].secondButtonDefault);

        platform = {};
        platform.messageAnswers = {MessageAnswer::Yes};
        list.cursor = 0;  // the cursor row counts for nothing
        c.command(context);
        ASSERT_EQ(platform.messages.size(), 2u);
        EXPECT_EQ(platform.messages[1],
                  MessageBoxSpec::fromStyle(QString::fromUtf8(c.nothingMarked), 16, QStringLiteral("Harbrook")));
        EXPECT_TRUE(platform.folderTitles.empty());
        // With nothing marked, the command stops before the chooser and before any rescan.
        EXPECT_EQ(list.rescans, 0);
    }
    EXPECT_TRUE(std::filesystem::exists(file("a.mp3")));
}

TEST_F(SelectionCommands, DeleteRemovesMarkedFilesReadOnlyOnesToo)
{
    folder.write("a.mp3");
    folder.write("ro.mp3");
    ::chmod(file("ro.mp3").c_str(), 0444);
    folder.write("kept.mp3");
    // A name that starts with a dash and holds quotes, a space and a raw byte must be handled as a
    // plain name.
    folder.write("-dash \"q\" caf\xe9.mp3");
    load();
    list.check({"a.mp3", "ro.mp3", "-dash \"q\" caf\xe9.mp3"});
    // The cursor sits on an unmarked file, which must survive: only marks choose files.
    list.cursor = list.rowOf("kept.mp3");
    platform.messageAnswers = {MessageAnswer::Yes};
    cmdDeleteSel_Click(context);
    EXPECT_EQ(list.rescans, 1);
    ASSERT_EQ(model.FileList.size(), 1u);
    EXPECT_EQ(model.FileList[0].RawName, "kept.mp3");
    // The rescan after the batch clears every mark.
    EXPECT_TRUE(list.checked.empty());
}

TEST_F(SelectionCommands, MoveNeverReplacesAFileInTheChosenFolder)
{
    TempFolder target;
    target.write("clash.mp3", "theirs");
    folder.write("clash.mp3", "ours");
    folder.write("a.mp3", "a");
    folder.write("caf\xe9.mp3", "c");
    load();
    list.check({"clash.mp3", "a.mp3", "caf\xe9.mp3"});
    platform.messageAnswers = {MessageAnswer::Yes};
    platform.folderAnswers = {target.path()};
    cmdMoveSel_Click(context);

    // The target chooser uses the same title as the start-up chooser.
    EXPECT_EQ(platform.folderTitles, std::vector<QString>{QStringLiteral("Select a folder to load :")});
    // The rescan shows the refused file still here, which looks like any file not marked: say why.
    ASSERT_EQ(platform.messages.size(), 2u);
    EXPECT_EQ(platform.messages[1],
              MessageBoxSpec::fromStyle(QStringLiteral("1 of 3 files could not be moved:\r\n\r\n"
                                                       "clash.mp3: A file of that name is already there."),
                                        16, QStringLiteral("Harbrook")));
    EXPECT_EQ(readAll(target.path() / "a.mp3"), "a");
    EXPECT_EQ(readAll(target.path() / "caf\xe9.mp3"), "c");
    EXPECT_EQ(readAll(target.path() / "clash.mp3"), "theirs");
    // Neither side of the clash changes: the target keeps its file and the source keeps its own.
    EXPECT_EQ(readAll(file("clash.mp3")), "ours");
    ASSERT_EQ(model.FileList.size(), 1u);
    // Only the refused file is left in the source after the rescan.
    EXPECT_EQ(model.FileList[0].RawName, "clash.mp3");
}

TEST_F(SelectionCommands, CopyReplacesInTheChosenFolderButNeverCopiesOntoItself)
{
    TempFolder target;
    target.write("a.mp3", "old");
    folder.write("a.mp3", "new");
    folder.write("b.mp3", "b");
    load();

    list.check({"a.mp3", "b.mp3"});
    platform.messageAnswers = {MessageAnswer::Yes};
    platform.folderAnswers = {target.path()};
    cmdCopySel_Click(context);
    EXPECT_EQ(readAll(target.path() / "a.mp3"), "new");
    EXPECT_EQ(readAll(target.path() / "b.mp3"), "b");
    EXPECT_EQ(list.rescans, 1);
    // With every file done, no error box follows the confirmation.
    EXPECT_EQ(platform.messages.size(), 1u);  // everything done: the confirmation only

    // Into the loaded folder itself: each copy would be onto its own source, and is skipped.
    list.check({"a.mp3", "b.mp3"});
    platform.messageAnswers = {MessageAnswer::Yes};
    // Choosing the loaded folder as target makes each copy's target its own source.
    platform.folderAnswers = {folder.path()};
    cmdCopySel_Click(context);
    EXPECT_EQ(readAll(file("a.mp3")), "new");
    EXPECT_EQ(readAll(file("b.mp3")), "b");
    // Still two files and unchanged contents: the self-copies were skipped, not truncated or
    // duplicated.
    EXPECT_EQ(model.FileList.size(), 2u);
}

TEST_F(SelectionCommands, CancelledChooserChangesNothingAndKeepsTheMarks)
{
    folder.write("a.mp3");
    load();
    list.check({"a.mp3"});
    for (void (*command)(CommandContext&) : {cmdMoveSel_Click, cmdCopySel_Click}) {
        platform.messageAnswers = {MessageAnswer::Yes};
        // A single empty path stands for a cancelled chooser.
        platform.folderAnswers = {{}};
        command(context);
    }
    EXPECT_EQ(list.rescans, 0);
    EXPECT_TRUE(list.isChecked(0));
    // No batch title was recorded, so no progress batch started.
    EXPECT_TRUE(platform.batchTitles.empty());
}

TEST_F(SelectionCommands, CancelStopsAfterTheCurrentFileThenRescans)
{
    TempFolder target;
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3"}) folder.write(name, name);
    load();
    list.check({"1.mp3", "2.mp3", "3.mp3"});
    platform.messageAnswers = {MessageAnswer::Yes};
    platform.folderAnswers = {target.path()};
    // The fake is scripted to report cancel once one file is finished, so only 1.mp3 moves.
    platform.cancelBatchAfter = 1;
    cmdMoveSel_Click(context);
    EXPECT_TRUE(std::filesystem::exists(target.path() / "1.mp3"));
    EXPECT_FALSE(std::filesystem::exists(target.path() / "2.mp3"));
    EXPECT_EQ(list.rescans, 1);
    // The two unmoved files remain in the source after the one rescan.
    EXPECT_EQ(model.FileList.size(), 2u);
}

TEST_F(SelectionCommands, CancelDuringACopyAbandonsTheFileInHandThenRescans)
{
    TempFolder target;
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3"}) folder.write(name, std::string(100000, name[0]));
    load();
    list.check({"1.mp3", "2.mp3", "3.mp3"});
    platform.messageAnswers = {MessageAnswer::Yes};
    platform.folderAnswers = {target.path()};
    // Cancel comes during the second file; at 100000 bytes each, the copy is still in progress
    // when it arrives.
    platform.cancelBatchDuring = 1;
    cmdCopySel_Click(context);
    EXPECT_EQ(readAll(target.path() / "1.mp3"), std::string(100000, '1'));
    // No trace of the abandoned copy, not even a hidden temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.path()), {}), 1);
    EXPECT_EQ(readAll(file("2.mp3")), std::string(100000, '2'));
    EXPECT_EQ(list.rescans, 1);
}

// A full disk: the batch goes on past the files that do not fit, then one box says which failed.
TEST_F(SelectionCommands, CopyOntoAFullDiskEndsWithOneBoxNamingTheFailures)
{
    // A 1 << 20 (1 MiB) tmpfs cannot hold the 2 << 20 (2 MiB) files but can hold the small one;
    // the test is skipped when the mount is unavailable.
    const test::TmpfsMount small(1 << 20);
    SKIP_UNLESS_MOUNTED(small);
    folder.write("a big.mp3", std::string(std::size_t{2} << 20, 'a'));
    folder.write("b small.mp3", "small");
    folder.write("c big.mp3", std::string(std::size_t{2} << 20, 'c'));
    load();
    list.check({"a big.mp3", "b small.mp3", "c big.mp3"});
    platform.messageAnswers = {MessageAnswer::Yes};
    platform.folderAnswers = {small.path()};
    cmdCopySel_Click(context);
    EXPECT_EQ(readAll(small.path() / "b small.mp3"), "small");
    ASSERT_EQ(platform.messages.size(), 2u);
    // The box counts 2 of 3 failures and names them in marking order, each with its reason.
    EXPECT_EQ(platform.messages[1],
              MessageBoxSpec::fromStyle(QStringLiteral("2 of 3 files could not be copied:\r\n\r\n"
                                                       "a big.mp3: No space left on the device.\r\n"
                                                       "c big.mp3: No space left on the device."),
                                        16, QStringLiteral("Harbrook")));
}

// Permissions mean nothing to root, so these run as an ordinary user and fail loudly otherwise.
class SelectionCommandsUnprivileged : public SelectionCommands {
protected:
    void SetUp() override
    {
        ASSERT_NE(geteuid(), 0u) << "permission tests prove nothing as root; run them through scripts/as-test-user.sh";
    }
};

// Into a read-only folder nothing can be copied, and out of a read-only folder nothing deleted or
// moved: each names the first ten files and counts the rest.
TEST_F(SelectionCommandsUnprivileged, BatchIntoOrOutOfAReadOnlyFolderEndsWithOneBox)
{
    TempFolder target;
    // Writes track 01 to track 12, zero-padded so name order and number order agree.
    for (int i = 1; i <= 12; ++i) folder.write("track " + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".mp3");
    QString named;
    // Builds the lines expected for the first ten names, each number padded to two digits with
    // '0'.
    for (int i = 1; i <= 10; ++i)
        named += QStringLiteral("\r\ntrack %1.mp3: Permission denied.").arg(i, 2, 10, QChar(u'0'));
    const struct {
        void (*command)(CommandContext&);
        bool lockSource;
        const char* verb;
    } cases[] = {
        {cmdCopySel_Click, false, "copied"},
        {cmdMoveSel_Click, true, "moved"},
        {cmdDeleteSel_Click, true, "deleted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        ::chmod(c.lockSource ? folder.path().c_str() : target.path().c_str(), 0555);
        load();
        list.setAllChecked(true);
        platform = {};
        platform.messageAnswers = {MessageAnswer::Yes};
        platform.folderAnswers = {target.path()};
        c.command(context);
        ::chmod(folder.path().c_str(), 0755);
        ::chmod(target.path().c_str(), 0755);
        ASSERT_EQ(platform.messages.size(), 2u);
        EXPECT_EQ(platform.messages[1].text,
                  QStringLiteral("12 of 12 files could not be %1:\r\n").arg(QString::fromLatin1(c.verb)) + named +
                      QStringLiteral("\r\n... and 2 more."));
        EXPECT_EQ(platform.messages[1].icon, MessageBoxSpec::Icon::Error);
        EXPECT_EQ(model.FileList.size(), 12u);
        // All 12 files stay in the source and nothing reaches the target, whichever folder was
        // locked.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.path()), {}), 0);
    }
}

TEST_F(SelectionCommands, SelectAllAndNoneMarkEveryRowAndPutTheCursorFirst)
{
    for (const char* name : {"1", "2", "3", "4", "5"}) folder.write(name);
    load();
    list.cursor = 3;
    // Marking every row also puts the cursor on the first row, replacing 3.
    SelectAllItems(list);
    EXPECT_EQ(list.checked.size(), 5u);
    EXPECT_EQ(list.cursor, 0);
    list.cursor = 4;
    SelectNoItems(list);
    EXPECT_TRUE(list.checked.empty());
    EXPECT_EQ(list.cursor, 0);

    // An empty list: nothing to mark, no cursor, no failure.
    CommandFixture empty;
    empty.load();
    SelectAllItems(empty.list);
    SelectNoItems(empty.list);
    // With no rows, there is nothing to mark and the cursor stays at -1.
    EXPECT_EQ(empty.list.cursor, -1);
}

}  // namespace
}  // namespace harbrook
