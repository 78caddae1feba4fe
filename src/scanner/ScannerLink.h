#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace harbrook {

// The link between Harbrook and an open Quindle window: while its window is up, the scanner
// listens on a per-user local socket; the launcher asks it there to come forward. Window lookup by
// title cannot serve, since Wayland lets no program look at another's windows.

// The socket's name: a path in the user's runtime folder (or the temporary folder, with the user
// id in the name), so two users on one machine never reach each other's scanner.
[[nodiscard]] QString scannerSocketName();

// Asks an open scanner window to come forward. False when none answers within `timeoutMs`;
// a socket file left by a crashed scanner answers nothing and counts as no scanner.
[[nodiscard]] bool askScannerToRaise(int timeoutMs = 1000);

// The scanner's side: listens while the window is up and emits raiseRequested() for each request.
class ScannerBeacon : public QObject {
    Q_OBJECT
public:
    explicit ScannerBeacon(QObject* parent = nullptr);
    ~ScannerBeacon() override;

    // Starts listening, taking over a stale socket left by a crashed scanner. False when another
    // scanner of this user is already listening (the caller should ask it to come forward).
    bool listen();

signals:
    void raiseRequested();

private:
    void answer();

    QLocalServer* m_server;
};

}  // namespace harbrook
