#pragma once
// The window's "Watch this folder": FolderWatch (the landing rules of --watch) fed from the window's event loop.
// Its inotify descriptor wakes the loop through a socket notifier; a single-shot timer runs only while a file
// settles, set to when FolderWatch says the next one is due. An idle watch takes no processor time.
// Setting a watch up walks the folder (a recursive one the whole tree, on what may be a slow or network drive), so
// it is built on a worker and only handed to the window's loop once in place; events that come meanwhile wait in
// the inotify queue.

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <vector>

#include "window/BackgroundWork.h"

class QSocketNotifier;
class QTimer;

namespace quindle {
class FolderWatch;
}

namespace quindle::window {

class FolderWatcher : public QObject {
    Q_OBJECT
public:
    explicit FolderWatcher(QObject* parent = nullptr);
    ~FolderWatcher() override;

    // Watches `folder` (with `recursive` its subfolders, new ones too) instead of what was watched before. Returns
    // at once: the watch is set up in the background and a newer start supersedes it; cannotWatch says when the
    // folder cannot be watched. The same folder and flag again keep the watch running (or being set up).
    void start(const std::filesystem::path& folder, bool recursive);
    // Ends the watch, and drops one still being set up.
    void stop();
    [[nodiscard]] bool isWatching() const { return m_watch != nullptr; }
    // A watch is being set up and not yet in place.
    [[nodiscard]] bool isStarting() const { return m_build.isBusy(); }
    // A file waits to settle: the only time the watch wakes without an event.
    [[nodiscard]] bool isSettling() const;

signals:
    // MP3 files that landed and settled: due for their check.
    void landed(const std::vector<std::filesystem::path>& files);
    // The watched folder was removed or renamed; the watch has stopped.
    void folderGone(const QString& message);
    // Something the user should know that does not stop the watch (the kernel's event queue overflowed).
    void notice(const QString& message);
    // The folder asked for could not be watched; nothing is watched.
    void cannotWatch(const QString& error);

private:
    void readEvents();
    void takeReports();
    void armTimer();
    void attach(std::unique_ptr<FolderWatch> watch);

    // What the running watch, or the one being set up, is of.
    std::filesystem::path m_folder;
    bool m_recursive = false;
    std::unique_ptr<FolderWatch> m_watch;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer* m_settle;
    BackgroundWork m_build{this, BackgroundWork::Overlap::Coalesce};
};

}  // namespace quindle::window
