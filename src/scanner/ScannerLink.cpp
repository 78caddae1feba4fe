#include "scanner/ScannerLink.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace harbrook {
namespace {

const QByteArray kRaiseRequest = QByteArrayLiteral("raise\n");
const QByteArray kRaiseAnswer = QByteArrayLiteral("raised\n");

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

ScannerBeacon::ScannerBeacon(QObject* parent) : QObject(parent), m_server(new QLocalServer(this))
{
    // Only this user may connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &ScannerBeacon::answer);
}

ScannerBeacon::~ScannerBeacon() = default;

bool ScannerBeacon::listen()
{
    const QString name = scannerSocketName();
    // Listening would quietly take the name from a scanner that is open, so ask first. A socket
    // file that nobody answers is a crashed scanner's leftover, removed and taken over.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(500)) return false;
    QLocalServer::removeServer(name);
    return m_server->listen(name);
}

void ScannerBeacon::answer()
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

}  // namespace harbrook
