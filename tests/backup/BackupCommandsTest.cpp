/*
 * Tests the three backup commands (backup, restore and delete) on a real temporary folder loaded
 * into a FolderModel, with a FakePlatform answering and recording message boxes. Each command asks
 * a question and acts only on Yes. After acting it shows a notice, shows an error box only when
 * some file failed, and calls the rescan callback once. The fixture's load writes files, makes
 * chosen ones read-only and loads the model. run queues one answer and passes a rescan that counts
 * and reloads. The folder on disk is checked as a map from raw name to content.
 */
#include "backup/BackupCommands.h"
#include "support/FakePlatform.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace harbrook {
namespace {

namespace fs = std::filesystem;
using test::FakePlatform;
using test::TempFolder;

using Command = void (*)(Platform&, const FolderModel&, const std::function<void()>&);
using Folder = std::map<std::string, std::string>;  // raw name -> content

// Expected question and notice texts, compared whole, including their CRLF line breaks.
const QString kBackupQuestion = QStringLiteral(
    "This will create backups of your currently progressing P2P downloads. This can be useful if you are downloading "
    "large files, to have a backup if your P2P client accidentally corrupts or deletes your download.\r\n"
    "Do you wish to continue?");
const QString kBackupNotice = QStringLiteral(
    "All your pending downloads have been backed up. The backup files have a .BACKUP file extension if you need to "
    "restore any of them manually.");
const QString kRestoreQuestion = QStringLiteral(
    "This will restore all the present backups of incomplete downloads. This feature is useful if your P2P downloads "
    "have been corrupted or lost, otherwise any progress made on the download since the backup was made will be "
    "lost!\r\nPlease make sure your P2P client is not running before proceeding.\r\nDo you wish to continue?");
const QString kRestoreNotice = QStringLiteral(
    "Your backups have been restored!\r\nPlease restart your P2P client for the changes to take effect!");
const QString kDeleteQuestion = QStringLiteral(
    "This will delete all the present backups of incomplete downloads. You may want to check that all your files are "
    "safe before you delete all your backups.\r\nDo you wish to continue?");
const QString kDeleteNotice = QStringLiteral("Your backups have been deleted!");

// Reads each entry's content under its native filename, giving a snapshot that can be compared
// with a table's before or after column.
Folder contentsOf(const fs::path& folder)
{
    Folder contents;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        contents[entry.path().filename().native()] = test::readAll(entry.path());
    }
    return contents;
}

void makeReadOnly(const fs::path& file)
{
    // 0444 removes write permission for everyone, so an unprivileged writer fails on this file.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0) << file;
}

// A loaded folder and the rescan the main window would do.
class BackupCommands : public testing::Test {
protected:
    void load(const Folder& files, const std::vector<std::string>& readOnly = {})
    {
        for (const auto& [name, content] : files) folder->write(name, content);
        for (const std::string& name : readOnly) makeReadOnly(path() / name);
        model.LoadFiles(withTrailingSeparator(path()));
        // The rescan in run reloads CurrentFolder, so it must point at the loaded folder.
        model.CurrentFolder = withTrailingSeparator(path());
    }
    void run(Command command, MessageAnswer answer = MessageAnswer::Yes)
    {
        // Appends rather than replaces, so several runs in a row each use their own answer, as the
        // No test does with three.
        platform.messageAnswers.push_back(answer);
        command(platform, model, [this] {
            ++rescans;
            model.LoadFiles(model.CurrentFolder);
        });
    }
    // A fresh folder and platform for the next row of a table.
    void reset()
    {
        // Replacing the unique_ptr destroys the previous TempFolder, so each table row starts from
        // an empty folder.
        folder = std::make_unique<TempFolder>();
        model = FolderModel();
        platform = FakePlatform();
        rescans = 0;
    }
    [[nodiscard]] const fs::path& path() const { return folder->path(); }
    // The names listed in the error box that follows the notice, or nothing when none was shown.
    [[nodiscard]] QString failureBox() const
    {
        // Boxes come in the order question, notice, error box, so a third message exists only when
        // something failed.
        return platform.messages.size() == 3 ? platform.messages[2].text : QString();
    }

    // Held through a unique_ptr so reset can swap in a fresh folder; TempFolder itself is not
    // reassigned.
    std::unique_ptr<TempFolder> folder = std::make_unique<TempFolder>();
    FolderModel model;
    FakePlatform platform;
    int rescans = 0;
};

TEST_F(BackupCommands, AskAndNotifyWithTheirOwnWordsAndStyles)
{
    const struct {
        Command command;
        QString question;
        int questionStyle;
        QString notice;
        int noticeStyle;
    } cases[] = {
        {cmbBackup_Click, kBackupQuestion, 36, kBackupNotice, 64},
        {cmdRestoreBackup_Click, kRestoreQuestion, 308, kRestoreNotice, 48},
        {cmdDelBackup_Click, kDeleteQuestion, 308, kDeleteNotice, 64},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.notice.toStdString());
        // Only messages are cleared between rows; rescans carries over, so three Yes runs end at
        // 3.
        platform.messages.clear();
        run(row.command);
        ASSERT_EQ(platform.messages.size(), 2U);
        EXPECT_EQ(platform.messages[0],
                  MessageBoxSpec::fromStyle(row.question, row.questionStyle, QStringLiteral("Harbrook")));
        EXPECT_EQ(platform.messages[1],
                  MessageBoxSpec::fromStyle(row.notice, row.noticeStyle, QStringLiteral("Harbrook")));
    }
    EXPECT_EQ(rescans, 3);
}

// P2P clients set aside a download's whole size before its data arrives: a backup of a few such
// files must not fill the disk with the zeros of their holes.
TEST_F(BackupCommands, BackupOfASparseDownloadKeepsItsHoles)
{
    // Loading an empty file set just scans the empty folder and sets CurrentFolder before the
    // sparse file exists.
    load({});
    const fs::path download = path() / "movie.avi.dat";
    const int fd = open(download.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Writes 12 << 10 = 12288 bytes at offset 1 << 20 (1 MiB), then extends the file to 1 << 30 (1
    // GiB) without writing, leaving holes on both sides.
    const std::string received(12 << 10, 'r');
    EXPECT_EQ(pwrite(fd, received.data(), received.size(), 1 << 20), static_cast<ssize_t>(received.size()));
    EXPECT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    close(fd);
    // Rescans so the model lists the new download before the backup runs.
    model.LoadFiles(model.CurrentFolder);

    run(cmbBackup_Click);
    EXPECT_EQ(failureBox(), QString());
    struct stat backup {};
    ASSERT_EQ(stat((path() / "movie.avi.dat.BACKUP").c_str(), &backup), 0);
    // The backup keeps the full 1 GiB length, but its allocated blocks, counted in 512-byte units,
    // must total at most 64 KiB.
    EXPECT_EQ(backup.st_size, off_t{1} << 30);
    EXPECT_LE(backup.st_blocks * 512, 64 << 10);
}

TEST_F(BackupCommands, NoTouchesNothingAndDoesNotRescan)
{
    // The set mixes a download, its backup and a lowercase .backup file, so every command has
    // something it could touch.
    const Folder files = {{"song.dat", "new"}, {"song.dat.BACKUP", "old"}, {"notes.backup", "n"}};
    load(files);
    for (const Command command : {cmbBackup_Click, cmdRestoreBackup_Click, cmdDelBackup_Click}) {
        run(command, MessageAnswer::No);
    }
    // After three No answers the folder is unchanged, and no command rescanned.
    EXPECT_EQ(contentsOf(path()), files);
    EXPECT_EQ(rescans, 0);
    EXPECT_EQ(platform.messages.size(), 3U);  // the three questions, nothing after them
}

// One row per folder: what is on disk before, which command runs, what is on disk after, and which
// files the error box after the notice names (empty: no error box).
TEST_F(BackupCommands, EachCommandLeavesTheFolderAsExpected)
{
    // Rows cover empty folders, backups that are never backed up again, and newer download
    // suffixes beside .dat. They also cover restore cutting a case-insensitive suffix, raw byte
    // names, bare backup names with nothing to restore to, and read-only files on either side of a
    // copy.
    const struct {
        const char* title;
        Command command;
        Folder before;
        std::vector<std::string> readOnly;
        Folder after;
        std::vector<QString> failed;
    } cases[] = {
        {"empty folder, backup", cmbBackup_Click, {}, {}, {}, {}},
        {"empty folder, restore", cmdRestoreBackup_Click, {}, {}, {}, {}},
        {"empty folder, delete", cmdDelBackup_Click, {}, {}, {}, {}},
        {"backups only: a backup is never backed up again",
         cmbBackup_Click,
         {{"a.dat.BACKUP", "A"}, {"notes.backup", "N"}},
         {},
         {{"a.dat.BACKUP", "A"}, {"notes.backup", "N"}},
         {}},
        {"downloads only, restore",
         cmdRestoreBackup_Click,
         {{"a.dat", "A"}, {"b.DAT", "B"}},
         {},
         {{"a.dat", "A"}, {"b.DAT", "B"}},
         {}},
        {"downloads only, delete", cmdDelBackup_Click, {{"a.dat", "A"}}, {}, {{"a.dat", "A"}}, {}},
        {"backup copies every download and replaces an older backup; other files untouched",
         cmbBackup_Click,
         {{"song.dat", "second"}, {"song.dat.BACKUP", "first"}, {"Movie.DAT", "M"}, {"readme.txt", "R"}},
         {},
         {{"song.dat", "second"},
          {"song.dat.BACKUP", "second"},
          {"Movie.DAT", "M"},
          {"Movie.DAT.BACKUP", "M"},
          {"readme.txt", "R"}},
         {}},
        {"today's clients' downloads are backed up as .dat ones are, aria2's file and its control file both",
         cmbBackup_Click,
         {{"film.part", "F"},
          {"iso.!qB", "Q"},
          {"page.crdownload", "C"},
          {"disc.img", "D"},
          {"disc.img.aria2", "A"},
          {"song.!ut", "U"},
          {"clip.bc!", "B"},
          {"done.img", "d"}},
         {},
         {{"film.part", "F"},
          {"film.part.BACKUP", "F"},
          {"iso.!qB", "Q"},
          {"iso.!qB.BACKUP", "Q"},
          {"page.crdownload", "C"},
          {"page.crdownload.BACKUP", "C"},
          {"disc.img", "D"},
          {"disc.img.BACKUP", "D"},
          {"disc.img.aria2", "A"},
          {"disc.img.aria2.BACKUP", "A"},
          {"song.!ut", "U"},
          {"song.!ut.BACKUP", "U"},
          {"clip.bc!", "B"},
          {"clip.bc!.BACKUP", "B"},
          {"done.img", "d"}},
         {}},
        {"an aria2 download's backup restores over it",
         cmdRestoreBackup_Click,
         {{"disc.img", "broken"}, {"disc.img.aria2", "A"}, {"disc.img.BACKUP", "good"}},
         {},
         {{"disc.img", "good"}, {"disc.img.aria2", "A"}, {"disc.img.BACKUP", "good"}},
         {}},
        {"restore overwrites the download and keeps the backup",
         cmdRestoreBackup_Click,
         {{"song.dat", "corrupt"}, {"song.dat.BACKUP", "good"}},
         {},
         {{"song.dat", "good"}, {"song.dat.BACKUP", "good"}},
         {}},
        {"restore cuts the last 7 characters whatever their case",
         cmdRestoreBackup_Click,
         {{"Track.DAT.backup", "T"}, {"notes.backup", "N"}},
         {},
         {{"Track.DAT.backup", "T"}, {"Track.DAT", "T"}, {"notes.backup", "N"}, {"notes", "N"}},
         {}},
        {"a name that is not UTF-8 is backed up under its own bytes",
         cmbBackup_Click,
         {{"caf\xe9.dat", "C"}},
         {},
         {{"caf\xe9.dat", "C"}, {"caf\xe9.dat.BACKUP", "C"}},
         {}},
        {"a name that is not UTF-8 is restored under its own bytes",
         cmdRestoreBackup_Click,
         {{"caf\xe9.dat.BACKUP", "C"}},
         {},
         {{"caf\xe9.dat.BACKUP", "C"}, {"caf\xe9.dat", "C"}},
         {}},
        {"backups without a name left to restore to are skipped, the others restored",
         cmdRestoreBackup_Click,
         {{"backup", "1"}, {".backup", "2"}, {"..backup", "3"}, {"x.backup", "X"}},
         {},
         {{"backup", "1"}, {".backup", "2"}, {"..backup", "3"}, {"x.backup", "X"}, {"x", "X"}},
         {QStringLiteral("backup"), QStringLiteral(".backup"), QStringLiteral("..backup")}},
        {"delete removes every backup, bare and read-only ones too, and keeps the downloads",
         cmdDelBackup_Click,
         {{"backup", "1"}, {"a.dat.BACKUP", "A"}, {"locked.dat.backup", "L"}, {"a.dat", "a"}},
         {"locked.dat.backup"},
         {{"a.dat", "a"}},
         {}},
        {"a failing backup copy keeps the old backup and the others go on",
         cmbBackup_Click,
         {{"a.dat", "new A"}, {"a.dat.BACKUP", "old A"}, {"b.dat", "B"}},
         {"a.dat.BACKUP"},
         {{"a.dat", "new A"}, {"a.dat.BACKUP", "old A"}, {"b.dat", "B"}, {"b.dat.BACKUP", "B"}},
         {QStringLiteral("a.dat")}},
        {"a failing restore keeps the read-only download and the others go on",
         cmdRestoreBackup_Click,
         {{"a.dat", "A now"}, {"a.dat.BACKUP", "A then"}, {"b.dat", "B now"}, {"b.dat.BACKUP", "B then"}},
         {"a.dat"},
         {{"a.dat", "A now"}, {"a.dat.BACKUP", "A then"}, {"b.dat", "B then"}, {"b.dat.BACKUP", "B then"}},
         {QStringLiteral("a.dat.BACKUP")}},
    };
    // reset gives each row its own folder, platform and model, so rows cannot see each other's
    // files or boxes.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.title);
        reset();

        load(row.before, row.readOnly);
        run(row.command);

        EXPECT_EQ(contentsOf(path()), row.after);
        // Exactly one rescan follows every Yes, even in an empty folder or when files failed.
        EXPECT_EQ(rescans, 1);
        const QString failures = failureBox();
        EXPECT_EQ(failures.isEmpty(), row.failed.empty()) << failures.toStdString();
        for (const QString& name : row.failed) {
            // Each failed name must start a line and be followed by ": " and a reason, joined here
            // with QStringBuilder's % operator.
            EXPECT_TRUE(failures.contains(u"\r\n" % name % u": ")) << failures.toStdString();
        }
        if (!row.failed.empty()) {
            EXPECT_EQ(platform.messages[2].icon, MessageBoxSpec::Icon::Error);
            EXPECT_EQ(platform.messages[2].title, QStringLiteral("Harbrook"));
        }
    }
}

TEST_F(BackupCommands, TheRescanShowsTheNewBackups)
{
    load({{"song.dat", "S"}, {"other.mp3", "O"}});
    run(cmbBackup_Click);
    // After the rescan, the model's partial list holds the download and its new backup; other.mp3
    // is not in it.
    ASSERT_EQ(model.PartialList.size(), 2U);
    EXPECT_EQ(model.PartialList[1].RawName, "song.dat.BACKUP");
    // The backup is listed second and flagged as a backup.
    EXPECT_TRUE(model.PartialList[1].IsBackup);
}

TEST_F(BackupCommands, ABackupThatVanishedSinceTheScanIsReportedAndTheRestGoOn)
{
    load({{"gone.dat.BACKUP", "G"}, {"kept.dat.BACKUP", "K"}});
    // The file is removed after the scan, so the model still lists a backup that no longer exists
    // on disk.
    fs::remove(path() / "gone.dat.BACKUP");
    run(cmdDelBackup_Click);
    EXPECT_TRUE(contentsOf(path()).empty());
    // The failure does not replace the notice: the notice stays second and the missing file is
    // named in the third box.
    EXPECT_EQ(platform.messages[1].text, kDeleteNotice);
    EXPECT_TRUE(failureBox().contains(u"\r\ngone.dat.BACKUP: ")) << failureBox().toStdString();
}

// restoreTargetName cuts from the last dot; for example "song.dat.BACKUP" becomes "song.dat". It
// returns nothing when nothing would remain: "backup" has no dot and ".backup" leaves an empty
// name. It also returns nothing when the rest would be "." or "..", as from "..backup" and
// "...backup", which name folders.
TEST(RestoreTargetName, CutsAtTheLastDotAndNeverNamesAFolder)
{
    const struct {
        std::string backup;
        std::optional<std::string> target;
    } cases[] = {
        {"song.dat.BACKUP", "song.dat"},
        {"Track.DAT.backup", "Track.DAT"},
        {"notes.backup", "notes"},
        {"caf\xe9.dat.BaCkUp", "caf\xe9.dat"},
        {"backup", std::nullopt},
        {".backup", std::nullopt},
        {"..backup", std::nullopt},
        {"...backup", std::nullopt},
        {"a.backup", "a"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(restoreTargetName(row.backup), row.target) << row.backup;
    }
}

}  // namespace
}  // namespace harbrook
