/*
 * Starts xdg-open on a path without waiting for it, then reaps the child from a repeating timer on
 * the event loop and turns a nonzero exit status into a sentence for the user.
 * openWithDefaultApplication spawns the process and sets up the watch, openFailure maps the status
 * to text, and shown renders the path's native bytes for those sentences. The watch ends once
 * waitpid reports the child ended, and it reports only while the context still exists.
 */
#include "window/DesktopOpen.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

// posix_spawnp is handed the process's own environment, so xdg-open sees the same variables as
// this program.
extern char** environ;

namespace quindle::window {

namespace {

constexpr int kWatchIntervalMs = 100;

QString shown(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

}  // namespace

QString openFailure(const std::filesystem::path& path, int exitStatus)
{
    // The exit statuses xdg-open documents.
    switch (exitStatus) {
        case 2:
            return QObject::tr("%1 could not be opened: it does not exist.").arg(shown(path));
        case 3:
            return QObject::tr("No application is set up to open %1.").arg(shown(path));
        case 4:
            return QObject::tr("The application for %1 could not open it.").arg(shown(path));
        default:
            return QObject::tr("%1 could not be opened (xdg-open ended with status %2).")
                .arg(shown(path))
                .arg(exitStatus);
    }
}

void openWithDefaultApplication(const std::filesystem::path& path, QObject* context,
                                std::function<void(const QString&)> failed)
{
    std::string program = "xdg-open";
    std::string argument = path.native();
    // argv points into program and argument, which stay alive through the posix_spawnp call; the
    // null entry ends the list.
    char* const argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp looks the program up on PATH and returns an error number instead of setting
    // errno, which is why status itself goes to strerror.
    const int status = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (status != 0) {
        failed(QObject::tr("No program to open files with could be started (xdg-open: %1).")
                   .arg(QString::fromLocal8Bit(std::strerror(status))));
        return;
    }
    // Looked at between events until xdg-open has ended and is reaped, however long that takes: the watch belongs to
    // the application, not to `context`, so a window closed meanwhile leaves no zombie behind. Only the word to the
    // user goes with `context`.
    QObject* const owner = QCoreApplication::instance() ? QCoreApplication::instance() : context;
    auto* watch = new QTimer(owner);
    watch->setInterval(kWatchIntervalMs);
    QObject::connect(watch, &QTimer::timeout, watch,
                     [watch, pid, path, listener = QPointer<QObject>(context), failed = std::move(failed)] {
                         int exit = 0;
                         // WNOHANG makes waitpid return 0 while xdg-open still runs, so a tick
                         // never blocks the event loop.
                         const pid_t done = waitpid(pid, &exit, WNOHANG);
                         // 0 means still running and EINTR an interrupted call, and both wait for
                         // the next tick; any other result, including an error, ends the watch.
                         if (done == 0 || (done < 0 && errno == EINTR)) return;
                         watch->stop();
                         watch->deleteLater();
                         // Only a normal exit with a nonzero status is reported: a signal-ended
                         // xdg-open or a failed waitpid stays silent, and once the context is
                         // destroyed the QPointer reads null and nothing is said.
                         if (listener && done == pid && WIFEXITED(exit) && WEXITSTATUS(exit) != 0)
                             failed(openFailure(path, WEXITSTATUS(exit)));
                     });
    watch->start();
}

}  // namespace quindle::window
