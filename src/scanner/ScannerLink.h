#pragma once

#include <QObject>
#include <QString>
#include <QThread>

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

// The scanner's side. One scanner per user holds a lock beside the socket for as long as it runs
// (the system drops the lock when the process ends, however it ends), so two scanners started in
// the same instant can never both become the one that listens. Requests are answered on a thread
// of the beacon's own, which nothing the window does can hold up; raiseRequested() then reaches
// the window's thread as soon as it is free.
class ScannerBeacon : public QObject {
    Q_OBJECT
public:
    explicit ScannerBeacon(QObject* parent = nullptr);
    ~ScannerBeacon() override;

    // Takes the lock and starts listening, taking over a stale socket left by a crashed scanner.
    // False when another scanner of this user holds the lock (the caller should ask it to come
    // forward, see askScannerToRaise()).
    bool listen();

signals:
    void raiseRequested();

private:
    QThread m_thread;
    int m_lock = -1;
};

}  // namespace harbrook
