#pragma once
// The window's "Watch this folder": FolderWatch (the landing rules of --watch) fed from the window's event loop.
// Its inotify descriptor wakes the loop through a socket notifier; a single-shot timer runs only while a file
// settles, set to when FolderWatch says the next one is due. An idle watch takes no processor time.

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <vector>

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

    // Watches `folder` (with `recursive` its subfolders, new ones too) instead of what was watched before. False,
    // with `error` set, when the folder cannot be watched.
    bool start(const std::filesystem::path& folder, bool recursive, QString& error);
    void stop();
    [[nodiscard]] bool isWatching() const { return m_watch != nullptr; }
    // A file waits to settle: the only time the watch wakes without an event.
    [[nodiscard]] bool isSettling() const;

signals:
    // MP3 files that landed and settled: due for their check.
    void landed(const std::vector<std::filesystem::path>& files);
    // The watched folder was removed or renamed; the watch has stopped.
    void folderGone(const QString& message);
    // Something the user should know that does not stop the watch (the kernel's event queue overflowed).
    void notice(const QString& message);

private:
    void readEvents();
    void takeReports();
    void armTimer();

    std::unique_ptr<FolderWatch> m_watch;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer* m_settle;
};

}  // namespace quindle::window
