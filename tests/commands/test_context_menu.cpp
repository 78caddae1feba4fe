/*
 * Tests right-clicking the file list of a real, shown frmMain. The click first moves the cursor to
 * the row under the pointer, or clears it below the last row, and then pops up the context menu.
 * rightClickAt places the real pointer and starts a timer that closes whatever popup is active. It
 * then reports whether a popup was seen.
 */
#include "app/frmMain.h"
#include "model/FolderModel.h"
#include "support/FakePlatform.h"
#include "support/TempFolder.h"
#include "ui/ExtentListView.h"
#include "ui/frmMENU.h"
#include "ui_frmMENU.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

namespace harbrook {
namespace {

using test::FakePlatform;
using test::TempFolder;

class ContextMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Marks a folder as loaded before the window is shown.
        window.folderModel().FolderLoaded = true;
        window.show();
        // Lets the window be laid out, so row rectangles and pointer positions are real.
        QApplication::processEvents();
    }

    // Right-clicks with the pointer at `point` of the list's rows; returns whether a menu popped up.
    bool rightClickAt(QPoint point)
    {
        QCursor::setPos(window.fileListView().viewport()->mapToGlobal(point));
        bool shown = false;
        // The timer fires while the popup is up and closes it, which lets the right-click call
        // return; shown records whether a popup existed at that moment.
        QTimer::singleShot(50, [&shown] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                shown = true;
                popup->close();
            }
        });
        window.lbFILES_RightClick();
        return shown;
    }

    // Returns the row's centre in viewport coordinates, which rightClickAt maps to global screen
    // coordinates for the pointer.
    QPoint rowCentre(int row) { return window.fileListView().visualRect(window.fileListModel().index(row)).center(); }

    FakePlatform platform;
    frmMain window{platform};
    TempFolder folder;
};

TEST_F(ContextMenu, RightClickMovesTheCursorThenShowsTheMenu)
{
    for (const char* name : {"0.mp3", "1.mp3", "2.mp3", "3.mp3", "4.mp3"}) folder.write(name);
    window.LoadFiles(withTrailingSeparator(folder.path()));
    window.setCursorRow(0);

    EXPECT_TRUE(rightClickAt(rowCentre(3)));
    EXPECT_EQ(window.cursorRow(), 3);

    // 60 pixels below the last row's centre lies outside every row, so the click there must clear
    // the cursor.
    const QPoint belowLastRow = rowCentre(4) + QPoint(0, 60);
    EXPECT_TRUE(rightClickAt(belowLastRow));
    EXPECT_EQ(window.cursorRow(), -1);
    EXPECT_TRUE(window.CurrentFile().empty());

    // The menu: nine items in order, none disabled.
    ASSERT_NE(window.contextMenuWindow(), nullptr);
    // The window that holds the menu stays hidden; only its menu pops up.
    EXPECT_FALSE(window.contextMenuWindow()->isVisible());
    QStringList captions;
    for (const QAction* action : window.contextMenuWindow()->form().mnuFILES->actions()) {
        // Separators are recorded as "-" so the expected list shows where they sit.
        captions.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
        EXPECT_TRUE(action->isEnabled());
    }
    EXPECT_EQ(captions, (QStringList{u"Open"_qs, u"Copy To.."_qs, u"Delete File"_qs, u"Rename File"_qs, u"-"_qs,
                                     u"File Properties"_qs, u"-"_qs, u"Select All Files"_qs, u"Select No Files"_qs}));
}

TEST_F(ContextMenu, EmptyListStillShowsTheMenuAndItsItemsDoNothingHarmful)
{
    window.LoadFiles(withTrailingSeparator(folder.path()));
    // In an empty list, any point hits no row, yet the menu must still appear.
    EXPECT_TRUE(rightClickAt(QPoint(10, 10)));
    EXPECT_EQ(window.cursorRow(), -1);
    // Triggers every item with no file and no cursor; none may show a box or beep.
    for (QAction* action : window.contextMenuWindow()->form().mnuFILES->actions()) action->trigger();
    EXPECT_TRUE(platform.messages.empty());
    EXPECT_EQ(platform.beeps, 0);
}

}  // namespace
}  // namespace harbrook
