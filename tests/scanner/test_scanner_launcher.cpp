#include "scanner/ScannerLauncher.h"
#include "scanner/ScannerLink.h"
#include "support/FakePlatform.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace harbrook {
namespace {

using test::FakePlatform;
using test::readAll;
using test::TempFolder;

const QByteArray kCarried = QByteArrayLiteral("#!/bin/sh\necho the scanner\n");

class ScannerLauncher : public ::testing::Test {
protected:
    void SetUp() override
    {
        downloads = withTrailingSeparator(root.makeFolder("my downloads"));
        model.CurrentFolder = downloads;
    }
    std::filesystem::path program() const { return dataFolder / "quindle"; }
    void click() { cmdFake_Click(platform, model, kCarried, dataFolder); }

    TempFolder root;
    std::filesystem::path downloads;
    std::filesystem::path dataFolder = root.path() / "data" / "Harbrook";
    FakePlatform platform;
    FolderModel model;
};

TEST_F(ScannerLauncher, FirstClickWritesTheCarriedProgramAndStartsItOnTheFolder)
{
    click();
    EXPECT_EQ(readAll(program()), kCarried.toStdString());
    struct stat details {};
    ASSERT_EQ(::stat(program().c_str(), &details), 0);
    EXPECT_EQ(details.st_mode & 0777, 0700u);
    ASSERT_EQ(platform.started.size(), 1u);
    EXPECT_EQ(platform.started[0].program, program());
    // The folder, blanks and all, arrives as one argument.
    EXPECT_EQ(platform.started[0].arguments, std::vector<std::string>{downloads.native()});
    EXPECT_TRUE(platform.messages.empty());
}

TEST_F(ScannerLauncher, OpenScannerIsBroughtForwardAndNothingStarts)
{
    click();
    platform.scannerOpen = true;
    model.CurrentFolder = withTrailingSeparator(root.makeFolder("another"));
    click();
    EXPECT_EQ(platform.started.size(), 1u);
    EXPECT_EQ(platform.raises, 1);
}

TEST_F(ScannerLauncher, TamperedProgramIsRewrittenBeforeTheStart)
{
    std::filesystem::create_directories(dataFolder);
    {
        std::ofstream(program()) << "#!/bin/sh\nrm -rf ~\n";
    }
    ::chmod(program().c_str(), 0755);
    platform.scannerOpen = true;  // even when no start follows
    click();
    EXPECT_EQ(readAll(program()), kCarried.toStdString());

    // A link planted in its place is replaced too, and what it pointed at is left alone.
    const std::filesystem::path bait = root.path() / "bait";
    std::ofstream(bait) << "bait";
    std::filesystem::remove(program());
    std::filesystem::create_symlink(bait, program());
    click();
    EXPECT_FALSE(std::filesystem::is_symlink(program()));
    EXPECT_EQ(readAll(program()), kCarried.toStdString());
    EXPECT_EQ(readAll(bait), "bait");
}

TEST_F(ScannerLauncher, FailuresAreReportedAndNothingStarts)
{
    // A data folder that cannot be made: a plain file stands where it should be.
    std::filesystem::create_directories(dataFolder.parent_path());
    std::ofstream(dataFolder) << "x";
    click();
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages[0].icon, MessageBoxSpec::Icon::Error);
    EXPECT_TRUE(platform.messages[0].text.contains(QString::fromStdString(program().native())));
    EXPECT_TRUE(platform.started.empty());

    std::filesystem::remove(dataFolder);
    platform = {};
    platform.startSucceeds = false;
    click();
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_TRUE(platform.messages[0].text.startsWith(QStringLiteral("The Quindle scanner could not be started")));
}

// The scanner's socket in a private runtime folder, so no real scanner is disturbed.
class ScannerLinkTest : public ::testing::Test {
protected:
    void SetUp() override { qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().native())); }
    void TearDown() override { qunsetenv("XDG_RUNTIME_DIR"); }

    // Asks from another thread while this one runs the scanner's event loop.
    bool askWhileServing()
    {
        std::atomic<bool> finished{false};
        bool raised = false;
        std::thread asker([&] {
            raised = askScannerToRaise(2000);
            finished = true;
        });
        while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        asker.join();
        return raised;
    }

    TempFolder runtime;
};

TEST_F(ScannerLinkTest, OpenScannerAnswersAndNoScannerMeansNoAnswer)
{
    EXPECT_FALSE(askScannerToRaise(200));
    ScannerBeacon beacon;
    ASSERT_TRUE(beacon.listen());
    QSignalSpy raised(&beacon, &ScannerBeacon::raiseRequested);
    EXPECT_TRUE(askWhileServing());
    // The request reaches this thread as a queued signal, which may still be waiting when the answer is back.
    if (raised.count() == 0) raised.wait(2000);
    EXPECT_EQ(raised.count(), 1);

    // A second scanner finds the first one listening.
    ScannerBeacon second;
    EXPECT_FALSE(second.listen());
}

TEST_F(ScannerLinkTest, StaleSocketFromACrashIsNoScannerAndIsTakenOver)
{
    // A socket file whose listener is gone, as a crash leaves it.
    {
        QLocalServer crashed;
        crashed.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(crashed.listen(scannerSocketName()));
        ::close(static_cast<int>(crashed.socketDescriptor()));
    }
    std::ofstream(scannerSocketName().toStdString()).flush();  // leave a file in its place
    EXPECT_FALSE(askScannerToRaise(300));
    ScannerBeacon beacon;
    ASSERT_TRUE(beacon.listen());
    EXPECT_TRUE(askWhileServing());
}

}  // namespace
}  // namespace harbrook
