#include "scanner/ScannerLink.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace harbrook {
namespace {

const QByteArray kRaiseRequest = QByteArrayLiteral("raise\n");
const QByteArray kRaiseAnswer = QByteArrayLiteral("raised\n");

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
    void raiseRequested();

private:
    void answer()
    {
        while (QLocalSocket* client = m_server->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (!client->canReadLine()) return;
                const QByteArray request = client->readLine();
                if (request == kRaiseRequest) {
                    emit raiseRequested();
                    client->write(kRaiseAnswer);
                    client->flush();
                }
                client->disconnectFromServer();
            });
        }
    }

    QLocalServer* m_server = nullptr;
};

}  // namespace

QString scannerSocketName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) return runtime + u"/quindle-scanner.socket";
    return QDir::tempPath() + u"/quindle-scanner-" + QString::number(getuid()) + u".socket";
}

bool askScannerToRaise(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(scannerSocketName());
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kRaiseRequest);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (socket.bytesAvailable() < kRaiseAnswer.size()) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    }
    return socket.readAll().startsWith(kRaiseAnswer);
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
