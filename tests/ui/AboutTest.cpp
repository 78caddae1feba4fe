/*
 * Checks the About window built on a FakePlatform: what it shows stays the same from one build to
 * the next, and its texts, pictures, cursor, icon sizes and fixed size are as expected. It also
 * checks that the link opens the web site through the platform and leaves the window open, and
 * that mnuABOUT_Click shows it modally and lets it be closed two ways. A last test checks that
 * drawAppIcon draws at each size.
 */
#include "support/DialogDriver.h"
#include "support/FakePlatform.h"
#include "ui/Pictures.h"
#include "ui/frmAbout.h"
#include "ui_frmAbout.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace harbrook {
namespace {

using test::DialogDriver;
using test::FakePlatform;

// Everything a user sees of the window: every label's text and the whole window as drawn.
struct Look {
    QStringList texts;
    QImage drawn;
};

// Collects each label's objectName=text pair, in findChildren order, together with a grab of the
// whole window, so two windows can be compared by what they show.
Look lookOf(frmAbout& about)
{
    Look look;
    for (const QLabel* label : about.findChildren<QLabel*>()) look.texts << label->objectName() + u'=' + label->text();
    look.drawn = about.grab().toImage();
    return look;
}

TEST(About, BuiltTwiceShowsTheSameContent)
{
    FakePlatform platform;
    Look first;
    {
        frmAbout about(platform);
        first = lookOf(about);
    }
    frmAbout again(platform);
    const Look second = lookOf(again);
    EXPECT_EQ(first.texts, second.texts);
    EXPECT_EQ(first.drawn, second.drawn);
}

TEST(About, ShowsTheProductItsPicturesAndTheFixedLayout)
{
    FakePlatform platform;
    frmAbout about(platform);
    Ui::frmAbout& form = about.form();
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(about.size(), QSize(454, 335));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    EXPECT_EQ(form.Label4->text(), QStringLiteral("Harbrook " PROJECT_VERSION));
    EXPECT_EQ(form.lblTitle->text(), QStringLiteral("Harbrook"));
    EXPECT_EQ(form.Label2->text(), QStringLiteral("Version " PROJECT_VERSION));
    EXPECT_EQ(form.Command1->text(), QStringLiteral("Close"));
    EXPECT_EQ(form.Label3->text(), productWebSite());
    EXPECT_EQ(form.Image1->pixmap().size(), QSize(74, 73));
    EXPECT_EQ(form.Label3->cursor().hotSpot(), QPoint(13, 4));
    EXPECT_EQ(form.Label3->cursor().pixmap().size(), QSize(32, 32));
    for (const int size : {16, 32, 48}) {
        EXPECT_TRUE(about.windowIcon().availableSizes().contains(QSize(size, size))) << size;
    }
    // The white band ends at 81 from the top of the window.
    EXPECT_EQ(form.Frame1->geometry().bottom() + 1, 81);
}

TEST(About, TheLinkOpensTheWebSiteAndTheWindowStaysOpen)
{
    FakePlatform platform;
    frmAbout about(platform);
    about.show();
    QTest::mouseClick(about.form().Label3, Qt::LeftButton);
    EXPECT_EQ(platform.openedUrls, std::vector<QString>{QStringLiteral("https://harbrook.example.org/")});
    EXPECT_TRUE(about.isVisible());
}

TEST(About, ShownModallyClosedByCloseAndByTheClosingSequence)
{
    FakePlatform platform;
    QWidget owner;
    owner.show();
    // Runs once with the Close button and once with close() on the window that mnuABOUT_Click
    // registered, so both ways of closing are checked.
    for (const bool byClosingSequence : {false, true}) {
        SCOPED_TRACE(byClosingSequence);
        QPointer<QWidget> registered;
        bool modalWhileShown = false;
        // The callback runs while the dialog is shown. It first records whether the dialog it was
        // given is the registered window and is modal, then closes it.
        const DialogDriver driver([&](QWidget* dialog) {
            modalWhileShown = dialog == registered.data() && dialog->isModal();
            if (byClosingSequence) {
                registered->close();
            } else {
                static_cast<frmAbout*>(dialog)->form().Command1->click();
            }
        });
        mnuABOUT_Click(platform, &owner, [&](QWidget* window) { registered = window; });
        EXPECT_TRUE(driver.acted());
        EXPECT_FALSE(driver.timedOut());
        EXPECT_TRUE(modalWhileShown);
        // Delivers any deferred deletion posted when the window closed, so the QPointer is null
        // here only if closing deleted the window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(registered.isNull()) << "the window is gone once closed, so the next About builds it afresh";
    }
}

TEST(Pictures, TheIconIsDrawnAtEverySizeAndIsNotBlank)
{
    for (const int size : {16, 32, 48, 256}) {
        const QImage icon = drawAppIcon(size);
        EXPECT_EQ(icon.size(), QSize(size, size));
        // The centre pixel must not be transparent; at size 16 that is pixel (8, 8).
        EXPECT_NE(icon.pixelColor(size / 2, size / 2), QColor(Qt::transparent)) << size;
    }
}

}  // namespace
}  // namespace harbrook
