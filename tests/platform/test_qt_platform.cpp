#include "platform/QtPlatform.h"
#include "support/DialogDriver.h"

#include <QAbstractButton>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace harbrook {
namespace {

using test::DialogDriver;

TEST(QtPlatform, MessageBoxShowsTheStyleAndReturnsTheAnswer)
{
    QtPlatform platform;
    QString shownText;
    QString title;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    DialogDriver driver([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        shownText = box->text();
        title = box->windowTitle();
        icon = box->icon();
        defaultButton = box->standardButton(box->defaultButton());
        box->button(QMessageBox::No)->click();
    });
    const MessageAnswer answer = platform.messageBox(
        MessageBoxSpec::fromStyle(QStringLiteral("Delete it?\r\nReally?"), 308, QStringLiteral("Harbrook")));
    EXPECT_TRUE(driver.acted());
    EXPECT_FALSE(driver.timedOut());
    EXPECT_EQ(answer, MessageAnswer::No);
    EXPECT_EQ(shownText, QStringLiteral("Delete it?\nReally?"));
    EXPECT_EQ(title, QStringLiteral("Harbrook"));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(defaultButton, QMessageBox::No);
}

TEST(QtPlatform, InputBoxGivesTheTextOrNothingOnCancel)
{
    QtPlatform platform;
    QString offered;
    {
        DialogDriver driver([&](QWidget* dialog) {
            auto* input = qobject_cast<QInputDialog*>(dialog);
            ASSERT_NE(input, nullptr);
            offered = input->textValue();
            input->setTextValue(QStringLiteral("new name.mp3"));
            input->accept();
        });
        EXPECT_EQ(platform.inputBox(QStringLiteral("Name?"), QStringLiteral("Rename File"), QStringLiteral("old.mp3")),
                  QStringLiteral("new name.mp3"));
    }
    EXPECT_EQ(offered, QStringLiteral("old.mp3"));
    DialogDriver cancel([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
    EXPECT_FALSE(platform.inputBox(QStringLiteral("Name?"), QStringLiteral("Rename File"), QStringLiteral("old.mp3")));
}

TEST(QtPlatform, BatchRunsEveryItemInOrder)
{
    QtPlatform platform;
    std::vector<std::size_t> done;
    platform.runBatch(QStringLiteral("Copying files"), {{u"a"_qs, 1}, {u"b"_qs, 2}, {u"c"_qs, 3}},
                      [&](std::size_t index) { done.push_back(index); });
    EXPECT_EQ(done, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(QtPlatform, LongBatchShowsProgressAndStopsAfterTheCurrentFileOnCancel)
{
    QtPlatform platform;
    std::atomic<int> done{0};
    QString label;
    // Cancel as soon as the progress dialog shows up (after about a second).
    DialogDriver driver(
        [&](QWidget* dialog) {
            auto* progress = qobject_cast<QProgressDialog*>(dialog);
            ASSERT_NE(progress, nullptr);
            label = progress->labelText();
            progress->cancel();
        },
        10000);
    std::vector<BatchItem> items(20, BatchItem{QStringLiteral("big.iso"), 1 << 20});
    platform.runBatch(QStringLiteral("Copying files"), items, [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ++done;
    });
    EXPECT_TRUE(driver.acted());
    EXPECT_TRUE(label.startsWith(QStringLiteral("Copying files\nbig.iso\n")));
    EXPECT_GE(done.load(), 1);
    EXPECT_LT(done.load(), 20);
}

}  // namespace
}  // namespace harbrook
