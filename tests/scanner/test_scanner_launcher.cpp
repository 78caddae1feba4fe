#include "link/ScannerLink.h"
#include "scanner/ScannerLauncher.h"
#include "support/FakePlatform.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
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
    // The open scanner is asked to show the folder loaded now, not the one it was started on.
    ASSERT_EQ(platform.raisedFolders.size(), 2u);
    EXPECT_EQ(platform.raisedFolders[1], model.CurrentFolder);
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
    void TearDown() override
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("TMPDIR");
    }

    // Runs `ask` on another thread while this one runs the scanner's event loop.
    static bool whileServing(const std::function<bool()>& ask)
    {
        std::atomic<bool> finished{false};
        bool raised = false;
        std::thread asker([&] {
            raised = ask();
            finished = true;
        });
        while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        asker.join();
        return raised;
    }
    static bool askWhileServing()
    {
        return whileServing([] { return askScannerToRaise(2000); });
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

TEST_F(ScannerLinkTest, TheRequestCarriesTheFolderToShow)
{
    ScannerBeacon beacon;
    ASSERT_TRUE(beacon.listen());
    QSignalSpy raised(&beacon, &ScannerBeacon::raiseRequested);
    const auto lastFolder = [&] {
        if (raised.isEmpty()) raised.wait(2000);
        return raised.isEmpty() ? QByteArray("(none)") : raised.takeFirst().at(0).toByteArray();
    };
    // Blanks, a newline and a byte that is not UTF-8 arrive as they were.
    const std::string odd = "/music/new\nfolder caf\xE9/";
    EXPECT_TRUE(whileServing([&] { return askScannerToOpen(odd, 2000); }));
    EXPECT_EQ(lastFolder(), QByteArray::fromStdString(odd));
    // A relative folder is the asker's: it arrives whole.
    EXPECT_TRUE(whileServing([] { return askScannerToOpen("some/where", 2000); }));
    EXPECT_EQ(lastFolder(), QByteArray::fromStdString((std::filesystem::current_path() / "some/where").native()));
    // The plain request of older launchers still brings the window forward, as it is.
    EXPECT_TRUE(askWhileServing());
    EXPECT_EQ(lastFolder(), QByteArray());

    // Requests that are not ours get no answer and raise nothing.
    for (const QByteArray& request : {QByteArrayLiteral("open relative/folder\n"), QByteArrayLiteral("hello\n")}) {
        const bool answered = whileServing([&] {
            QLocalSocket socket;
            socket.connectToServer(scannerSocketName());
            if (!socket.waitForConnected(2000)) return true;
            socket.write(request);
            socket.waitForBytesWritten(2000);
            socket.waitForReadyRead(1000);
            return socket.bytesAvailable() > 0;
        });
        EXPECT_FALSE(answered) << request.toStdString();
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(raised.isEmpty());
}

// Without a runtime folder the socket goes into a folder of this user's own in the temporary folder, made
// for it and closed to others; one that others may enter is refused.
TEST_F(ScannerLinkTest, WithoutARuntimeFolderAPrivateFolderIsMade)
{
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QByteArray::fromStdString(runtime.path().native()));
    const std::filesystem::path own = runtime.path() / ("quindle-" + std::to_string(::geteuid()));
    EXPECT_EQ(scannerSocketName().toStdString(), (own / "quindle-scanner.socket").native());
    struct stat details {};
    ASSERT_EQ(::lstat(own.c_str(), &details), 0);
    EXPECT_TRUE(S_ISDIR(details.st_mode));
    EXPECT_EQ(details.st_mode & 0777, 0700u);
    {
        ScannerBeacon beacon;
        ASSERT_TRUE(beacon.listen());
        EXPECT_TRUE(askWhileServing());
    }
    // Opened up, it is no longer used: nothing is asked there, and a scanner runs on its own.
    ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
    EXPECT_TRUE(scannerSocketName().isEmpty());
    EXPECT_FALSE(askScannerToRaise(300));
    ScannerBeacon beacon;
    EXPECT_TRUE(beacon.listen());
    // A link in its place is refused as well, wherever it points.
    std::filesystem::remove_all(own);
    std::filesystem::create_directory(runtime.path() / "elsewhere");
    ::chmod((runtime.path() / "elsewhere").c_str(), 0700);
    std::filesystem::create_directory_symlink(runtime.path() / "elsewhere", own);
    EXPECT_TRUE(scannerSocketName().isEmpty());
}

// Another local user, to play the one who plants sockets. The tests that need one run as root, which can
// become that user in a child process; elsewhere they are skipped.
struct OtherUser {
    uid_t uid = 0;
    gid_t gid = 0;
    bool become() const { return ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0; }
};

std::optional<OtherUser> otherUser()
{
    if (::geteuid() != 0) return std::nullopt;
    const passwd* entry = ::getpwnam("harbrook-test");
    if (!entry) return std::nullopt;
    return OtherUser{entry->pw_uid, entry->pw_gid};
}

// A listening Unix socket at `path`, open to everyone; -1 when it cannot be made.
int listenAt(const std::string& path, bool listenNow = true)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    ::chmod(path.c_str(), 0777);
    if (listenNow && ::listen(fd, 8) != 0) return -1;
    return fd;
}

// Answers every connection on `sockets` as a scanner would, until killed. Runs in the child.
[[noreturn]] void answerAsAScanner(const std::vector<int>& sockets)
{
    std::vector<pollfd> watched;
    for (const int fd : sockets) watched.push_back({fd, POLLIN, 0});
    while (::poll(watched.data(), watched.size(), -1) >= 0) {
        for (const pollfd& entry : watched) {
            if (!(entry.revents & POLLIN)) continue;
            const int client = ::accept(entry.fd, nullptr, nullptr);
            if (client < 0) continue;
            char request[256];
            [[maybe_unused]] const ssize_t got = ::read(client, request, sizeof request);
            [[maybe_unused]] const ssize_t sent = ::write(client, "raised\n", 7);
            ::close(client);
        }
    }
    ::_exit(0);
}

// Runs `child` in a child process; the parent goes on once the child has written a byte to `ready`.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<void(int ready)>& child)
    {
        int ends[2];
        if (::pipe(ends) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ends[0]);
            child(ends[1]);
            ::_exit(0);
        }
        ::close(ends[1]);
        char byte = 0;
        m_ready = m_pid > 0 && ::read(ends[0], &byte, 1) == 1;
        ::close(ends[0]);
    }
    ~ChildProcess()
    {
        if (m_pid <= 0 || m_reaped) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // The child's exit status once it has ended, while this thread serves its event loop; nullopt when it
    // is still running after `timeoutMs`.
    std::optional<int> exitStatus(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        int status = 0;
        while (clock.elapsed() < timeoutMs) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return std::nullopt;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    [[nodiscard]] bool ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
    bool m_reaped = false;
};

void signalReady(int ready)
{
    [[maybe_unused]] const ssize_t sent = ::write(ready, "r", 1);
    ::close(ready);
}

// With no runtime folder, another user who made the temporary folder's names first (the socket, the folder
// for it, Qt's own runtime folder) and answers there as a scanner would, must not be taken for the scanner:
// the launcher would believe it raised a window and nothing would open.
TEST_F(ScannerLinkTest, AnotherUsersSocketInTheTemporaryFolderIsNeverTheScanner)
{
    const auto other = otherUser();
    if (!other) GTEST_SKIP() << "needs root and the user harbrook-test (scripts/test.sh creates it)";
    qunsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(::chmod(runtime.path().c_str(), 01777), 0);  // shared like /tmp
    qputenv("TMPDIR", QByteArray::fromStdString(runtime.path().native()));
    const std::string shared = runtime.path().native();
    const std::string uid = std::to_string(::geteuid());
    const passwd* me = ::getpwuid(::geteuid());
    const std::string myName = me ? me->pw_name : "root";
    ChildProcess impostor([&](int ready) {
        if (!other->become()) ::_exit(1);
        ::mkdir((shared + "/runtime-" + myName).c_str(), 0777);
        ::mkdir((shared + "/quindle-" + uid).c_str(), 0777);
        ::chmod((shared + "/runtime-" + myName).c_str(), 0777);
        ::chmod((shared + "/quindle-" + uid).c_str(), 0777);
        std::vector<int> sockets;
        for (const std::string& path :
             {shared + "/quindle-scanner-" + uid + ".socket", shared + "/quindle-" + uid + "/quindle-scanner.socket",
              shared + "/runtime-" + myName + "/quindle-scanner.socket"})
            sockets.push_back(listenAt(path));
        signalReady(ready);
        answerAsAScanner(sockets);
    });
    ASSERT_TRUE(impostor.ready());

    EXPECT_FALSE(askScannerToRaise(500));
    EXPECT_FALSE(askScannerToOpen("/music", 500));
    EXPECT_TRUE(scannerSocketName().isEmpty());
    ScannerBeacon beacon;
    EXPECT_TRUE(beacon.listen());  // the window opens, on its own
}

// Whatever listens on the scanner's socket as another user is not the scanner, whatever it answers.
TEST_F(ScannerLinkTest, AListenerOfAnotherUserIsNotTheScanner)
{
    const auto other = otherUser();
    if (!other) GTEST_SKIP() << "needs root and the user harbrook-test (scripts/test.sh creates it)";
    const std::string name = scannerSocketName().toStdString();
    ChildProcess impostor([&](int ready) {
        // Bound in the private folder by its owner, listened on as the other user, as after a setuid().
        const int fd = listenAt(name, false);
        if (fd < 0 || !other->become() || ::listen(fd, 8) != 0) ::_exit(1);
        signalReady(ready);
        answerAsAScanner({fd});
    });
    ASSERT_TRUE(impostor.ready());
    EXPECT_FALSE(askScannerToRaise(500));
}

// A request from another user who reached the socket (a runtime folder opened up by mistake) gets no answer
// and raises nothing.
TEST_F(ScannerLinkTest, AnotherUsersRequestIsNotAnswered)
{
    const auto other = otherUser();
    if (!other) GTEST_SKIP() << "needs root and the user harbrook-test (scripts/test.sh creates it)";
    ScannerBeacon beacon;
    ASSERT_TRUE(beacon.listen());
    QSignalSpy raised(&beacon, &ScannerBeacon::raiseRequested);
    const std::string name = scannerSocketName().toStdString();
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(name.c_str(), 0777), 0);
    ChildProcess asker([&](int ready) {
        signalReady(ready);
        if (!other->become()) ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
        // The window may close the connection before the request is written: that too is turned away.
        if (::send(fd, "raise\n", 6, MSG_NOSIGNAL) != 6) ::_exit(1);
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 3000) <= 0) ::_exit(13);
        char answer[16];
        ::_exit(::read(fd, answer, sizeof answer) > 0 ? 0 : 1);  // 0: answered, 1: turned away
    });
    ASSERT_TRUE(asker.ready());
    EXPECT_EQ(asker.exitStatus(10000), std::optional(1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(raised.isEmpty());
}

}  // namespace
}  // namespace harbrook
