/*
 * Tests the sideways-extent arithmetic and the main window. A table test feeds
 * computeHorizontalExtent invented widths through a lookup map. A fixture builds a fresh frmMain
 * over a FakePlatform for each test, and its recorded folder requests, message boxes and scripted
 * answers let the tests check loading, start-up, closing and error reporting. Other tests grab
 * widgets as images and count or compare pixels, and one group removes folder permissions.
 */
#include "app/Settings.h"
#include "app/frmMain.h"
#include "support/FakePlatform.h"
#include "support/TempFolder.h"
#include "ui/AppFont.h"
#include "ui/ExtentListView.h"
#include "ui/HorizontalExtent.h"
#include "ui_frmMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <map>

namespace harbrook {
namespace {

using test::FakePlatform;
using test::TempFolder;

TEST(HorizontalExtent, RaisesOnlyForRowsWiderThanTheExtentSoFar)
{
    // Row widths in pixels; "12345" is 30 pixels wide.
    const struct {
        // Widths in row order; each row is named by its index, so "0", "1", and so on.
        std::vector<double> rows;
        // The extent expected after all rows are measured.
        int extent;
    } cases[] = {
        {{}, 0},           {{100, 125}, 130}, {{100, 140}, 170}, {{140, 100}, 170},
        {{100, 130}, 130}, {{10.5}, 40},      {{11.5}, 42},  // halves go to the even neighbour: 40.5 -> 40, 41.5 -> 42
    };
    // {100, 130} stays at 130 because a row equal to the extent so far does not raise it; {140,
    // 100} keeps 170 once the wider row has come first.
    for (const auto& c : cases) {
        // widths.at throws for any text not put in the map, so an unexpected measurement fails the
        // case.
        std::map<QString, double> widths{{QStringLiteral("12345"), 30}};
        QStringList rows;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            rows.push_back(QString::number(i));
            widths[rows.back()] = c.rows[i];
        }
        EXPECT_EQ(computeHorizontalExtent(rows, [&](const QString& text) { return widths.at(text); }), c.extent);
    }
}

// platform is declared before window, so it is built first and can be passed to the window; ui is
// a reference into the window's form and is valid while window lives.
class MainWindowTest : public ::testing::Test {
protected:
    FakePlatform platform;
    frmMain window{platform};
    Ui::frmMain& ui = window.form();
};

TEST_F(MainWindowTest, ControlsCarryTheirCaptionsTooltipsAndPlaces)
{
    EXPECT_EQ(window.windowTitle(), QStringLiteral(" Harbrook"));
    EXPECT_EQ(ui.centralwidget->size(), QSize(581, 496));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);

    // Each expected geometry is relative to the control's parent widget, not to the window.
    const struct {
        QAbstractButton* button;
        QRect geometry;
        const char* caption;
        const char* tip;
    } buttons[] = {
        {ui.cmdDeleteSel,
         {24, 21, 113, 24},
         "&Delete Selected Files",
         "Delete all the selected files from the downloaded file list."},
        {ui.cmdMoveSel,
         {24, 51, 113, 24},
         "&Move Selected Files",
         "Move the currently selected files to a new location."},
        {ui.cmdCopySel,
         {24, 82, 113, 24},
         "Copy &Selected Files",
         "Copy the currently selected files to a new folder."},
        {ui.cmdOpen,
         {176, 21, 96, 24},
         "Open &File",
         "Opens the currently selected file from the downloaded files list."},
        {ui.cmdCopy,
         {176, 51, 96, 24},
         "&Copy File",
         "Copies the currently selected file from the downloaded file list to a new location."},
        {ui.cmdRename,
         {176, 82, 96, 24},
         "&Rename File",
         "Renames the currently selected file from the downloaded file list."},
        {ui.cmdFake, {317, 45, 151, 40}, "Corrupt MP3 Scanner", "Scan your files for fake or corrupt songs!"},
        {ui.optTXT, {10, 18, 67, 15}, "Text File", "Output list as a standard text file."},
        {ui.optHTML, {10, 35, 73, 13}, "HTML File", "Output list as HTML, viewable in any web browser."},
        {ui.optXML, {10, 51, 74, 14}, "XML File", "Output list in XML format."},
        {ui.optAlph, {10, 18, 122, 15}, "Alphabetical Order", "Sort list alphabetically according to file name."},
        {ui.optSize, {10, 35, 111, 13}, "File Size", "Sort the list according to file size."},
        {ui.optDate, {10, 51, 109, 14}, "File Creation Date", "Sort list according to file dates."},
        {ui.cmdGen, {307, 25, 151, 40}, "Create &List!", "Generate and save a list of your files."},
        {ui.chkOpenList, {307, 72, 159, 19}, " Open List After Creation ", ""},
        {ui.cmbBackup,
         {293, 583, 158, 24},
         "&Backup Incomplete Downloads",
         "Backup your currently downloading files to protect against losing your files."},
        {ui.cmdRestoreBackup,
         {293, 613, 158, 24},
         "R&estore Backup Files",
         "Restore your backed up downloads if your downloads have become corrupt."},
        {ui.cmdDelBackup, {293, 644, 158, 24}, "Delete &All Backup Files", "Delete your backed up download file."},
    };
    // The caption is streamed as the failure message, so a failing row names its control.
    for (const auto& b : buttons) {
        EXPECT_EQ(b.button->geometry(), b.geometry) << b.caption;
        EXPECT_EQ(b.button->text(), QString::fromUtf8(b.caption));
        EXPECT_EQ(b.button->toolTip(), QString::fromUtf8(b.tip)) << b.caption;
    }
    // QFontInfo reports the font the system actually resolved, so these lines check what is drawn,
    // not only what was requested.
    EXPECT_TRUE(QFontInfo(ui.cmdFake->font()).bold());
    EXPECT_EQ(QFontInfo(ui.lbFILES->font()).family(), QStringLiteral("Tahoma"));
    // A tolerance, because point sizes are floating values.
    EXPECT_NEAR(ui.lbFILES->font().pointSizeF(), 8.25, 0.01);
    EXPECT_TRUE(ui.optTXT->isChecked());
    EXPECT_TRUE(ui.optAlph->isChecked());
    EXPECT_TRUE(ui.chkOpenList->isChecked());
    EXPECT_EQ(ui.lbFILES->geometry(), QRect(11, 19, 531, 184));
    EXPECT_EQ(ui.lbFILES->toolTip(), QStringLiteral("Downloaded Files"));
    EXPECT_EQ(ui.Frame1->title(), QStringLiteral("Downloaded Files"));
    EXPECT_EQ(ui.Frame3->title(), QStringLiteral("File Management"));
    EXPECT_EQ(ui.Frame4->title(), QStringLiteral("File List Generator"));
    EXPECT_EQ(ui.lblMain->text(), QStringLiteral("Once you have loaded a folder, use the functions below to manage "
                                                 "your files. See Help for further details."));

    window.folderModel().FolderLoaded = true;  // no start-up while we look
    // isVisible is true only when every ancestor is shown too, so the window must be shown before
    // hidden controls can be told apart from shown ones.
    window.show();
    for (QWidget* hidden :
         {static_cast<QWidget*>(ui.Frame2), static_cast<QWidget*>(ui.lbDAT), static_cast<QWidget*>(ui.cmbBackup),
          static_cast<QWidget*>(ui.cmdRestoreBackup), static_cast<QWidget*>(ui.cmdDelBackup)}) {
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
    }
    EXPECT_TRUE(ui.lbFILES->isVisible());
}

TEST_F(MainWindowTest, MenusCarryTheirShortcuts)
{
    EXPECT_EQ(ui.mnuFILE->title(), QStringLiteral("&File"));
    EXPECT_EQ(ui.mnuHELP->title(), QStringLiteral("&Help"));
    EXPECT_EQ(ui.mnuLOAD->text(), QStringLiteral("&Load New Folder"));
    EXPECT_EQ(ui.mnuLOAD->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
    EXPECT_EQ(ui.mnuREFRESH->text(), QStringLiteral("&Refresh File List"));
    EXPECT_EQ(ui.mnuREFRESH->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(ui.mnuEXIT->text(), QStringLiteral("&Exit"));
    EXPECT_EQ(ui.mnuHLP->text(), QStringLiteral("Hel&p"));
    EXPECT_EQ(ui.mnuHLP->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(ui.mnuABOUT->text(), QStringLiteral("&About"));
    const QList<QAction*> file = ui.mnuFILE->actions();
    // ASSERT stops the test before file[2] or help[1] is indexed in a shorter menu.
    ASSERT_EQ(file.size(), 4);
    EXPECT_TRUE(file[2]->isSeparator());
    const QList<QAction*> help = ui.mnuHELP->actions();
    ASSERT_EQ(help.size(), 3);
    EXPECT_TRUE(help[1]->isSeparator());
}

TEST_F(MainWindowTest, ScanFillsTheListsAndClearsCursorAndMarks)
{
    TempFolder folder;
    // b.mp3 is written before a.mp3, so a.mp3 leading the list comes from the window's ordering.
    folder.write("b.mp3");
    folder.write("a.mp3");
    // The .dat file goes to lbDAT, not the file list, so the file list gets three rows and lbDAT
    // gets one.
    folder.write("x.dat");
    // A 200-character name is wide enough to exceed the list's width and force sideways scrolling.
    const std::string longName(200, 'w');
    folder.write(longName + ".avi");

    window.LoadFiles(withTrailingSeparator(folder.path()));
    FileListModel& rows = window.fileListModel();
    ASSERT_EQ(rows.rowCount(), 3);
    EXPECT_EQ(rows.data(rows.index(0), Qt::DisplayRole).toString(), QStringLiteral("a.mp3"));
    EXPECT_EQ(ui.lbDAT->model()->rowCount(), 1);
    EXPECT_TRUE(window.CurrentFile().empty());

    // Row 1 is b.mp3 and row 2 is the long name, so the current file and the checked mark land on
    // different rows.
    ui.lbFILES->setCurrentIndex(rows.index(1));
    rows.setChecked(2, true);
    EXPECT_EQ(window.CurrentFile(), folder.path() / "b.mp3");

    // The widest name sets the sideways range: wider than the list, so it scrolls.
    const QFontMetricsF metrics(ui.lbFILES->font());
    // Only the widest row matters: it raises the extent last to the margin plus its own width,
    // rounded as computeHorizontalExtent rounds.
    const int expected =
        static_cast<int>(std::nearbyint(metrics.horizontalAdvance(QStringLiteral("12345")) +
                                        metrics.horizontalAdvance(QString::fromStdString(longName + ".avi"))));
    EXPECT_EQ(ui.lbFILES->horizontalExtent(), expected);
    window.folderModel().FolderLoaded = true;
    window.show();
    // The scroll bar range is updated by the view's layout, which runs only once events are
    // processed after showing.
    QApplication::processEvents();
    EXPECT_GT(ui.lbFILES->horizontalScrollBar()->maximum(), 0);

    // Loading again, even the same folder, drops the current row and every check mark.
    window.LoadFiles(withTrailingSeparator(folder.path()));
    EXPECT_TRUE(window.CurrentFile().empty());
    EXPECT_TRUE(rows.checkedRows().empty());

    TempFolder empty;
    // With no rows, the extent returns to 0, as computeHorizontalExtent gives for an empty list.
    window.LoadFiles(empty.path());
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(ui.lbFILES->horizontalExtent(), 0);
}

TEST_F(MainWindowTest, ActivationStartsUpOnceAndClosingAsksOnce)
{
    TempFolder folder;
    folder.write("song.mp3");
    platform.folderAnswers = {folder.path()};
    window.show();
    QEvent activate(QEvent::WindowActivate);
    // The window is activated twice, yet only one folder prompt is recorded, so start-up runs
    // once.
    QApplication::sendEvent(&window, &activate);
    QApplication::sendEvent(&window, &activate);
    QApplication::processEvents();
    EXPECT_EQ(platform.folderTitles.size(), 1u);
    EXPECT_EQ(window.fileListModel().rowCount(), 1);

    QWidget about;  // stands for a window that must close with the program
    about.show();
    // The registered widget must be hidden when the window closes.
    window.closeAtExit(&about);

    // Only one answer is scripted, so the second close must not ask again.
    platform.messageAnswers = {MessageAnswer::No};
    window.close();
    window.close();
    EXPECT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages.front().text, StartupExit::firstSaveQuestion());
    EXPECT_FALSE(about.isVisible());
    // After a No to the save question, no folder is remembered in the platform's settings.
    EXPECT_FALSE(readRememberedFolder(platform));
}

// How many pixels of `image` are darker than mid-grey.
int darkPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        // qGray weighs red, green and blue into one brightness from 0 to 255; below 128 counts as
        // dark.
        for (int x = 0; x < image.width(); ++x) count += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    }
    return count;
}

TEST_F(MainWindowTest, ScannerCaptionRendersBold)
{
    // The same button drawn with its caption font and with the window's regular one: a bold face
    // lays down clearly more ink, not only wider spacing.
    const QImage bold = ui.cmdFake->grab().toImage();
    ui.cmdFake->setFont(window.font());
    const QImage regular = ui.cmdFake->grab().toImage();
    // The factor is integer arithmetic: 200 regular dark pixels require more than 260 bold ones.
    EXPECT_GT(darkPixels(bold), darkPixels(regular) * 13 / 10) << darkPixels(bold) << " vs " << darkPixels(regular);

    // The bold caption still fits its button.
    const QFont caption = boldCaptionFont(8.25);
    // The caption must leave at least 8 pixels spare within the button's width.
    EXPECT_LT(QFontMetrics(caption).horizontalAdvance(ui.cmdFake->text()), ui.cmdFake->width() - 8);
}

TEST_F(MainWindowTest, SeparatorsStayInsideTheDrawnFrame)
{
    window.folderModel().FolderLoaded = true;  // no start-up while we look
    window.show();
    const QImage frame = ui.Frame3->grab().toImage();
    // The background colour is sampled two rows from the top, at mid-width.
    const QRgb background = frame.pixel(frame.width() / 2, 2);
    // The first row from the top, in column x, that is not background.
    const auto firstDrawnRow = [&](int x) {
        for (int y = 0; y < frame.height(); ++y) {
            if (frame.pixel(x, y) != background) return y;
        }
        // A column with nothing drawn reports the image height, which the assertion on frameTop
        // then rejects.
        return frame.height();
    };
    // A column of the top edge with neither title nor separator in it.
    const int frameTop = firstDrawnRow(400);
    // ASSERT stops here when no top edge is found near the top, since every check below compares
    // against it.
    ASSERT_LT(frameTop, 30);
    for (QWidget* separator :
         {static_cast<QWidget*>(ui.lineSelectionSeparator), static_cast<QWidget*>(ui.lineScannerSeparator)}) {
        const QRect place = separator->geometry();
        for (int x = place.left(); x <= place.right(); ++x) {
            // A separator must begin exactly at the frame's top edge, never above it and never
            // leaving a gap.
            EXPECT_EQ(firstDrawnRow(x), frameTop) << separator->objectName().toStdString() << " x " << x;
            // Below the edge, the separator is drawn down to its lower end.
            EXPECT_NE(frame.pixel(x, frameTop + 8), background);
            EXPECT_NE(frame.pixel(x, place.bottom() - 1), background);
        }
        EXPECT_LE(place.bottom(), 111);
    }
}

TEST_F(MainWindowTest, OpenFileButtonLeavesAltFToTheFileMenu)
{
    // The caption still shows its access key; only the menu bar answers Alt+F.
    EXPECT_EQ(ui.cmdOpen->text(), QStringLiteral("Open &File"));
    // QAbstractButton normally takes a mnemonic shortcut from the & in its text, so this requires
    // that shortcut to be cleared while the caption keeps its &.
    EXPECT_TRUE(ui.cmdOpen->shortcut().isEmpty());
}

// Permissions bind only an unprivileged user, so these run as one.
class MainWindowUnprivileged : public MainWindowTest {};

TEST_F(MainWindowUnprivileged, AFolderThatCannotBeReadIsReported)
{
    TempFolder parent;
    parent.write("song.mp3");
    const struct {
        const char* name;
        std::filesystem::perms permissions;
    } cases[] = {
        {"closed", std::filesystem::perms::none},
        {"listable only", std::filesystem::perms::owner_read},  // names, but no file can be examined
    };
    for (const auto& c : cases) {
        const std::filesystem::path folder = parent.makeFolder(c.name);
        (void)parent.write(std::string(c.name) + "/inside.mp3");
        std::filesystem::permissions(folder, c.permissions);
        platform.messages.clear();
        window.LoadFiles(withTrailingSeparator(folder));
        // Permissions are restored at once, so the folder can be removed and the next case starts
        // clean.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);

        EXPECT_EQ(window.fileListModel().rowCount(), 0);
        ASSERT_EQ(platform.messages.size(), 1u) << c.name;
        const MessageBoxSpec& box = platform.messages.front();
        // The message must name the folder as it was loaded, with its trailing separator, and
        // carry the system's "Permission denied" text.
        EXPECT_TRUE(box.text.contains(QString::fromStdString(withTrailingSeparator(folder).native()))) << c.name;
        EXPECT_TRUE(box.text.contains(QStringLiteral("Permission denied"))) << box.text.toStdString();
        EXPECT_EQ(box.icon, MessageBoxSpec::Icon::Error);
        EXPECT_EQ(box.title, QStringLiteral("Harbrook"));
    }
    // A folder that reads is loaded without a word.
    platform.messages.clear();
    // After the failures, a readable folder must load with no message box.
    window.LoadFiles(withTrailingSeparator(parent.path()));
    EXPECT_EQ(window.fileListModel().rowCount(), 1);
    EXPECT_TRUE(platform.messages.empty());
}

}  // namespace
}  // namespace harbrook
