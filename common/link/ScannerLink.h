#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <filesystem>

namespace harbrook {

// The link between Harbrook and an open Quindle window: while its window is up, the scanner
// listens on a per-user local socket; the launcher asks it there to come forward. Window lookup by
// title cannot serve, since Wayland lets no program look at another's windows.
//
// The socket lives in a folder only this user can enter: the runtime folder when it is one
// ($XDG_RUNTIME_DIR, owned by the user and closed to others), else a folder of the user's own in the
// temporary folder ("quindle-<uid>", made 0700), which is refused when someone else made it or may
// enter it. Both ends also check that the other is the same user (SO_PEERCRED), so another local
// user can neither stand in for the scanner nor send it requests.
//
// Requests are one line: "raise\n" brings the window forward as it is; "open <folder>\n", the
// folder's bytes percent-encoded, brings it forward showing that folder. The answer to either is
// "raised\n". A scanner that knows only "raise" answers nothing to "open", which counts as no
// scanner: the caller then starts one on the folder.

// The socket's path; empty when no private folder could be had (the link is then not used).
[[nodiscard]] QString scannerSocketName();

// Asks an open scanner window to come forward. False when none answers within `timeoutMs`;
// a socket file left by a crashed scanner answers nothing and counts as no scanner.
[[nodiscard]] bool askScannerToRaise(int timeoutMs = 1000);

// Asks an open scanner window to come forward showing `folder` (scanning it when it showed
// another). False as for askScannerToRaise().
[[nodiscard]] bool askScannerToOpen(const std::filesystem::path& folder, int timeoutMs = 1000);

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
    // forward, see askScannerToOpen()). True without listening when there is no private folder
    // for the socket: this scanner then runs on its own, and a later start opens a window of its own.
    bool listen();

signals:
    // `folder` is the folder to show, as bytes; empty when the request only asks to come forward.
    void raiseRequested(const QByteArray& folder);

private:
    QThread m_thread;
    int m_lock = -1;
};

}  // namespace harbrook
