/*
 * Tests drive QtPlatform's blocking dialogs (message box, input box, the notice shown when no
 * application opens a file) and its batch runner with a progress window. Each dialog test installs
 * a DialogDriver before the blocking call; the driver inspects the modal widget, then clicks,
 * accepts or rejects it. Batch tests find the progress window by its object name "batchProgress"
 * through ProgressWindowWatch. The work function, which the tests' own comments place on a worker
 * thread, reports bytes done through BatchItemProgress, and a false result from that callback
 * means stop. The last test checks the nearlyDone and timeLeftText helpers directly.
 */
#include "platform/QtPlatform.h"
#include "support/DialogDriver.h"
#include "support/TempFolder.h"
#include "ui/BatchProgress.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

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
    // The driver records what the box shows before clicking No, so the test can check the text and
    // the returned answer.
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
    // The "\r\n" in the message is shown as a single "\n".
    EXPECT_EQ(shownText, QStringLiteral("Delete it?\nReally?"));
    EXPECT_EQ(title, QStringLiteral("Harbrook"));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(defaultButton, QMessageBox::No);
}

// File Properties of a 255-byte name: the box stays on the screen and shows the whole name, its
// extension included, wrapped inside the name, and all of it can be selected.
TEST(QtPlatform, MessageBoxWrapsANameTooLongForALine)
{
    // 251 letters plus ".mp3" make 255 ASCII characters, and so 255 bytes, with no space where a
    // line could break.
    const QString name = QString(251, u'n') + u".mp3";
    const QString text = u"File Name: " + name + u"\r\nSize: 3.42 MB";
    QtPlatform platform;
    int boxRight = 0;
    int screenWidth = 0;
    int viewRight = 0;
    double textWidth = 0;
    double viewWidth = 0;
    QString shown;
    Qt::TextInteractionFlags flags;
    DialogDriver driver([&](QWidget* dialog) {
        screenWidth = dialog->screen()->availableGeometry().width();
        boxRight = dialog->frameGeometry().right();
        // If the box has no "messageText" view, the fields stay at their defaults and the text
        // check below fails.
        if (auto* view = dialog->findChild<QTextEdit*>(QStringLiteral("messageText"))) {
            shown = view->toPlainText();
            flags = view->textInteractionFlags();
            viewRight = view->geometry().right();
            textWidth = view->document()->idealWidth();
            viewWidth = view->viewport()->width();
        }
        qobject_cast<QMessageBox*>(dialog)->button(QMessageBox::Ok)->click();
    });
    platform.messageBox(MessageBoxSpec::fromStyle(text, 64, QStringLiteral("Harbrook")));
    ASSERT_TRUE(driver.acted());
    EXPECT_LT(boxRight, screenWidth);
    EXPECT_EQ(shown, u"File Name: " + name + u"\nSize: 3.42 MB");
    EXPECT_TRUE(flags.testFlag(Qt::TextSelectableByMouse));
    // An ideal width no greater than the viewport means the long name wraps inside the view
    // instead of needing a horizontal scroll.
    EXPECT_LE(textWidth, viewWidth);
    EXPECT_GT(viewRight, 0);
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
    // A cancelled box gives a result that tests false, not an empty string.
    EXPECT_FALSE(platform.inputBox(QStringLiteral("Name?"), QStringLiteral("Rename File"), QStringLiteral("old.mp3")));
}

// An xdg-open of the test's own on PATH, ending with the status given; the real PATH comes back
// at the end.
class StandInOpener {
public:
    // The script exits with the given status. Prepending its folder to PATH makes it shadow any
    // system xdg-open for as long as the object lives.
    explicit StandInOpener(int exitStatus) : m_oldPath(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        const std::filesystem::path opener =
            m_folder.write("xdg-open", "#!/bin/sh\nexit " + std::to_string(exitStatus) + "\n");
        chmod(opener.c_str(), 0755);
        setenv("PATH", (m_folder.path().native() + ":" + m_oldPath).c_str(), 1);
    }
    // Copies are deleted so PATH is restored exactly once, by the single owner.
    ~StandInOpener() { setenv("PATH", m_oldPath.c_str(), 1); }
    StandInOpener(const StandInOpener&) = delete;
    StandInOpener& operator=(const StandInOpener&) = delete;

private:
    test::TempFolder m_folder;
    std::string m_oldPath;
};

TEST(QtPlatform, SaysInOneBoxWhenNoApplicationCouldOpenAFile)
{
    QtPlatform platform;
    {
        const StandInOpener nothingFound(3);  // xdg-open: "no method available"
        QStringList shown;
        DialogDriver driver([&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            shown << box->windowTitle() << box->text();
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            box->button(QMessageBox::Ok)->click();
        });
        // openFile returns true even when no application exists; the notice box appears later, so
        // the check below waits up to 5 s for the driver to act.
        EXPECT_TRUE(platform.openFile("/downloads/notes.weird"));
        QTRY_VERIFY_WITH_TIMEOUT(driver.acted(), 5000);
        EXPECT_EQ(shown, (QStringList{u"Harbrook"_qs, u"No application could open \"/downloads/notes.weird\"."_qs}));
    }
    {
        const StandInOpener opened(0);
        DialogDriver driver([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); }, 1000);
        EXPECT_TRUE(platform.openFile("/downloads/song.mp3"));
        // The wait of 1200 ms outlasts the driver's 1000 ms limit, so any box would have been seen
        // and acted on; a successful open must show none.
        QTest::qWait(1200);
        EXPECT_FALSE(driver.acted());
    }
}

TEST(QtPlatform, BatchRunsEveryItemInOrder)
{
    QtPlatform platform;
    std::vector<std::size_t> done;
    platform.runBatch(QStringLiteral("Copying files"), {{u"a"_qs, 1}, {u"b"_qs, 2}, {u"c"_qs, 3}},
                      [&](std::size_t index, const BatchItemProgress&) { done.push_back(index); });
    // Indices arrive 0, 1, 2, one call per item in the given order.
    EXPECT_EQ(done, (std::vector<std::size_t>{0, 1, 2}));
}

// Runs `act` on the progress window as soon as it shows, and after that whenever asked.
class ProgressWindowWatch {
public:
    explicit ProgressWindowWatch(std::function<void(QDialog*)> act) : m_act(std::move(act))
    {
        // The timer polls every 20 ms and stops at the first visible progress window, so `act`
        // runs only once per watch.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() == u"batchProgress"_qs && window->isVisible()) {
                    m_timer.stop();
                    m_act(qobject_cast<QDialog*>(window));
                    return;
                }
            }
        });
        m_timer.start(20);
    }

private:
    std::function<void(QDialog*)> m_act;
    QTimer m_timer;
};

// An item of work that copies 1 MiB in four seconds, telling its progress and stopping when told.
struct SimulatedCopies {
    std::atomic<int> finished{0};
    std::atomic<int> abandoned{0};

    // 200 steps of 20 ms take 4 s; step 1 reports 1048576 / 200 = 5242 bytes and step 200 reports
    // the full 1 MiB. The first false answer from progress counts as an abandoned copy and ends
    // the call.
    void operator()(std::size_t, const BatchItemProgress& progress)
    {
        for (int step = 1; step <= 200; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!progress(step * (1 << 20) / 200)) {
                ++abandoned;
                return;
            }
        }
        ++finished;
    }
};

// The user's ways out of a batch, delivered as the window system delivers them: to the dialog's
// window first, from where Qt hands them on.
TEST(QtPlatform, CancelEscapeAndTheCloseBoxStopTheBatchInTheMiddleOfAFile)
{
    const struct {
        const char* way;
        std::function<void(QDialog*)> act;
    } ways[] = {
        {"Cancel button",
         [](QDialog* dialog) {
             QPushButton* cancel = dialog->findChild<QPushButton*>();
             ASSERT_NE(cancel, nullptr);
             EXPECT_EQ(cancel->text(), u"Cancel"_qs);
             // The click goes to the window handle at the button's centre, mapped into dialog
             // coordinates, so Qt routes it the way a real click arrives.
             QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {},
                               cancel->mapTo(dialog, cancel->rect().center()));
         }},
        {"Escape", [](QDialog* dialog) { QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape); }},
        {"close box", [](QDialog* dialog) { dialog->windowHandle()->close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        QtPlatform platform;
        QString label;
        // Within the first file, once the pace is known, so the cancel finds one in hand.
        const ProgressWindowWatch watch([&](QDialog* dialog) {
            // 800 ms is about 40 of 200 steps into the first 4 s file: the pace is known and the
            // file is far from done. The labels are read before the way out is used.
            QTimer::singleShot(800, dialog, [&, dialog] {
                for (const QLabel* text : dialog->findChildren<QLabel*>()) label += text->text() + u'\n';
                way.act(dialog);
            });
        });
        SimulatedCopies copies;
        // Three items of 1 MiB each give the "3.0 MB" total that the label check expects.
        const std::vector<BatchItem> items(3, BatchItem{QStringLiteral("big.iso"), 1 << 20});
        // The atomic counters make SimulatedCopies non-copyable; std::ref passes this very object,
        // so the counts read below are the ones the work updated.
        platform.runBatch(QStringLiteral("Copying files"), items, std::ref(copies));
        // Well short of its end, the file in hand is abandoned and no other starts.
        EXPECT_EQ(copies.abandoned.load(), 1);
        EXPECT_EQ(copies.finished.load(), 0);
        EXPECT_TRUE(label.startsWith(u"big.iso\n"_qs)) << label.toStdString();
        // Live figures: files done, bytes within the file in hand, the pace.
        EXPECT_TRUE(label.contains(QRegularExpression(u"\\d+ of 3 files, \\d+[.,]\\d of 3[.,]0 MB"_qs)))
            << label.toStdString();
        EXPECT_TRUE(label.contains(u" MB/s, about "_qs)) << label.toStdString();
    }
}

TEST(QtPlatform, ProgressWindowIsDrawnBeforeTheWorkStarts)
{
    QtPlatform platform;
    bool drawn = false;
    QString firstName;
    platform.runBatch(u"Moving files"_qs, {{u"first.avi"_qs, 1}, {u"second.avi"_qs, 1}},
                      [&](std::size_t index, const BatchItemProgress&) {
                          if (index != 0) return;
                          // The work runs on a worker; the windows are looked at where they live.
                          QMetaObject::invokeMethod(
                              qApp,
                              [&] {
                                  for (QWidget* window : QApplication::topLevelWidgets()) {
                                      if (window->objectName() != u"batchProgress"_qs || !window->isVisible()) continue;
                                      drawn = window->windowHandle()->isExposed();
                                      firstName = window->findChildren<QLabel*>().at(0)->text();
                                  }
                              },
                              Qt::BlockingQueuedConnection);
                      });
    EXPECT_TRUE(drawn);
    EXPECT_EQ(firstName, u"first.avi"_qs);
}

TEST(QtPlatform, ProgressCountsTheBytesOfTheFileInHand)
{
    QtPlatform platform;
    QString counts;
    const ProgressWindowWatch watch([&](QDialog* dialog) {
        // 200 ms into 40 steps of 40 ms is about five steps, 5 × 1048576 / 40 = 131072 bytes,
        // which shows as 0.1 MB while no file is yet done.
        QTimer::singleShot(200, dialog, [&, dialog] { counts = dialog->findChildren<QLabel*>().at(1)->text(); });
    });
    platform.runBatch(u"Copying files"_qs, {{u"one big file.iso"_qs, 1 << 20}},
                      [](std::size_t, const BatchItemProgress& progress) {
                          for (int step = 1; step <= 40; ++step) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(40));
                              progress(step * (1 << 20) / 40);
                          }
                      });
    EXPECT_TRUE(counts.contains(QRegularExpression(u"^0 of 1 files, 0[.,][1-9] of 1[.,]0 MB$"_qs)))
        << counts.toStdString();
}

TEST(QtPlatform, ClosingTheMainWindowDuringABatchCancelsItThenCloses)
{
    QWidget mainWindow;
    mainWindow.show();
    QtPlatform platform;
    platform.setDialogParent(&mainWindow);
    // Within the first file: the window shows before it starts.
    const ProgressWindowWatch watch(
        [&](QDialog* dialog) { QTimer::singleShot(300, dialog, [&] { mainWindow.windowHandle()->close(); }); });
    SimulatedCopies copies;
    platform.runBatch(QStringLiteral("Moving files"), std::vector<BatchItem>(3, BatchItem{u"a.avi"_qs, 1 << 20}),
                      std::ref(copies));
    EXPECT_EQ(copies.abandoned.load(), 1);
    EXPECT_EQ(copies.finished.load(), 0);
    // Still open while the command finishes its own work (the rescan), then it closes.
    EXPECT_TRUE(mainWindow.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!mainWindow.isVisible(), 2000);
}

TEST(QtPlatform, BatchHoldsBackInputToTheMainWindow)
{
    QWidget mainWindow;
    auto* button = new QPushButton(u"Copy &Selected Files"_qs, &mainWindow);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    mainWindow.show();
    QtPlatform platform;
    platform.setDialogParent(&mainWindow);
    platform.runBatch(u"Copying files"_qs, {{u"a"_qs, 1}}, [&](std::size_t, const BatchItemProgress&) {
        // Queued to the main window's thread, the click and the Alt+S mnemonic for "&Selected"
        // arrive while the batch is still running.
        QMetaObject::invokeMethod(&mainWindow, [&] {
            QTest::mouseClick(mainWindow.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
            QTest::keyClick(mainWindow.windowHandle(), Qt::Key_S, Qt::AltModifier);
        });
        // The 300 ms sleep keeps the batch open while that input is processed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    EXPECT_EQ(clicks, 0);
    // The same click after the batch counts once, which shows that the button itself works.
    QTest::mouseClick(mainWindow.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    EXPECT_EQ(clicks, 1);
}

TEST(BatchProgress, CancelFinishesOnlyAFileThatIsNearlyDone)
{
    using namespace std::chrono_literals;
    EXPECT_TRUE(nearlyDone(100, 100, 1s));
    // Pace is bytes done over time spent. At 90 bytes in 1 s the 10 bytes left need about 0.11 s,
    // so the file counts as nearly done; at 50 bytes, the 50 left need a full second, so it does
    // not.
    EXPECT_TRUE(nearlyDone(90, 100, 1s));      // 10 left at 90 per second
    EXPECT_FALSE(nearlyDone(50, 100, 1s));     // a second to go
    EXPECT_FALSE(nearlyDone(0, 100, 1ms));     // no pace yet
    EXPECT_FALSE(nearlyDone(1, 1 << 30, 1s));  // a big file barely begun
    // Zero seconds is shown as 1 s, and with hours present the seconds are dropped.
    EXPECT_EQ(timeLeftText(0s), u"about 1 s left"_qs);
    EXPECT_EQ(timeLeftText(125s), u"about 2 min 5 s left"_qs);
    EXPECT_EQ(timeLeftText(3h + 4min + 5s), u"about 3 h 4 min left"_qs);
}

}  // namespace
}  // namespace harbrook
