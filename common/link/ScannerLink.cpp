#include "link/ScannerLink.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace harbrook {
namespace {

const QByteArray kRaiseRequest = QByteArrayLiteral("raise\n");
const QByteArray kOpenPrefix = QByteArrayLiteral("open ");
const QByteArray kRaiseAnswer = QByteArrayLiteral("raised\n");
// A request is one folder's path, percent-encoded: three bytes for each of at most 4096.
constexpr qint64 kMaxRequest = 16 * 1024;

// A folder that only this user can enter: a planted socket or lock file cannot be in it.
bool isPrivateFolder(const QByteArray& path, bool followLink)
{
    struct stat details {};
    const int looked = followLink ? ::stat(path.constData(), &details) : ::lstat(path.constData(), &details);
    return looked == 0 && S_ISDIR(details.st_mode) && details.st_uid == ::geteuid() && (details.st_mode & 077) == 0;
}

// The folder the socket goes into; empty, with the folder that was refused in `refused`, when there is
// no private one. The runtime folder is the user's by definition, when it is set up as one. The temporary
// folder is shared: its folder for this user may have been made by another user beforehand, to catch the
// scanner's requests or to keep it from listening, and is then refused, never used or taken over.
QByteArray socketFolder(QByteArray* refused = nullptr)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime, true)) return runtime;
    const QByteArray own = QFile::encodeName(QDir::tempPath()) + "/quindle-" + QByteArray::number(::geteuid());
    if ((::mkdir(own.constData(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(own, false)) return own;
    if (refused) *refused = own;
    return {};
}

// True when the process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(qintptr descriptor)
{
    struct ucred peer {};
    socklen_t length = sizeof peer;
    return descriptor >= 0 &&
           ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           length == sizeof peer && peer.uid == ::geteuid();
}

// The folder an "open" request names, as bytes; nullopt for a request that is not one of ours.
std::optional<QByteArray> requestedFolder(const QByteArray& request)
{
    if (request == kRaiseRequest) return QByteArray();
    if (!request.startsWith(kOpenPrefix) || !request.endsWith('\n')) return std::nullopt;
    const QByteArray folder =
        QByteArray::fromPercentEncoding(request.mid(kOpenPrefix.size(), request.size() - kOpenPrefix.size() - 1));
    // Only a whole path means the same to both programs, whatever their working folders.
    if (!folder.startsWith('/') || folder.contains('\0')) return std::nullopt;
    return folder;
}

// Lives on the beacon's thread: answers each request at once and passes it on.
class BeaconServer : public QObject {
    Q_OBJECT
public:
    bool listen(const QString& name)
    {
        m_server = new QLocalServer(this);
        // Only this user may connect.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &BeaconServer::answer);
        QLocalServer::removeServer(name);
        return m_server->listen(name);
    }

signals:
    void raiseRequested(const QByteArray& folder);

private:
    void answer()
    {
        while (QLocalSocket* client = m_server->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            // Another user who reached the socket (a runtime folder opened up by mistake) is not listened to.
            if (!peerIsThisUser(client->socketDescriptor())) {
                client->abort();
                client->deleteLater();
                continue;
            }
            client->setReadBufferSize(kMaxRequest);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (!client->canReadLine()) {
                    if (client->bytesAvailable() >= kMaxRequest) client->abort();
                    return;
                }
                if (const auto folder = requestedFolder(client->readLine())) {
                    emit raiseRequested(*folder);
                    client->write(kRaiseAnswer);
                    client->flush();
                }
                client->disconnectFromServer();
            });
        }
    }

    QLocalServer* m_server = nullptr;
};

bool ask(const QByteArray& request, int timeoutMs)
{
    const QString name = scannerSocketName();
    if (name.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs)) return false;
    // Whatever listens there as another user is not our scanner, whatever it answers.
    if (!peerIsThisUser(socket.socketDescriptor())) return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (socket.bytesAvailable() < kRaiseAnswer.size()) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    }
    return socket.readAll().startsWith(kRaiseAnswer);
}

}  // namespace

QString scannerSocketName()
{
    const QByteArray folder = socketFolder();
    if (folder.isEmpty()) return {};
    return QFile::decodeName(folder) + u"/quindle-scanner.socket";
}

bool askScannerToRaise(int timeoutMs)
{
    return ask(kRaiseRequest, timeoutMs);
}

bool askScannerToOpen(const std::filesystem::path& folder, int timeoutMs)
{
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(folder, error);
    if (error || folder.empty()) return askScannerToRaise(timeoutMs);
    const QByteArray bytes = QByteArray::fromStdString(whole.native());
    return ask(kOpenPrefix + bytes.toPercentEncoding("/") + '\n', timeoutMs);
}

ScannerBeacon::ScannerBeacon(QObject* parent) : QObject(parent) {}

ScannerBeacon::~ScannerBeacon()
{
    // The thread runs nothing but its event loop, so it ends at once.
    m_thread.quit();
    m_thread.wait();
    if (m_lock >= 0) ::close(m_lock);
}

bool ScannerBeacon::listen()
{
    QByteArray refused;
    if (socketFolder(&refused).isEmpty()) {
        qWarning(
            "quindle: %s belongs to another user or is open to others, so a second start cannot reach this "
            "window; remove it to fix this",
            refused.constData());
        return true;
    }
    const QString name = scannerSocketName();
    // O_CLOEXEC: a player started from the window must not inherit the lock and keep it after
    // the scanner has gone.
    m_lock = ::open(QFile::encodeName(name + u".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_lock);
        m_lock = -1;
        return false;
    }
    // Without a lock file (an unwritable folder) the socket alone has to serve: listening would
    // quietly take the name from a scanner that is open, so ask first.
    if (m_lock < 0) {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500)) return false;
    }
    auto* server = new BeaconServer;
    server->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, server, &QObject::deleteLater);
    connect(server, &BeaconServer::raiseRequested, this, &ScannerBeacon::raiseRequested);
    m_thread.setObjectName(QStringLiteral("scanner beacon"));
    m_thread.start();
    // Should listening fail (an unusable runtime folder), this is still the one scanner: a second
    // start then finds the lock, gets no answer, and opens a window of its own after a while.
    QMetaObject::invokeMethod(
        server, [&] { server->listen(name); }, Qt::BlockingQueuedConnection);
    return true;
}

}  // namespace harbrook

#include "ScannerLink.moc"
