#include "window/FolderWatcher.h"

#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <system_error>

#include "files/FolderWatch.h"
#include "window/FileActions.h"

namespace fs = std::filesystem;

namespace quindle::window {

using Clock = FolderWatch::Clock;

FolderWatcher::FolderWatcher(QObject* parent) : QObject(parent), m_settle(new QTimer(this))
{
    m_settle->setObjectName(QStringLiteral("watchSettleTimer"));
    m_settle->setSingleShot(true);
    connect(m_settle, &QTimer::timeout, this, &FolderWatcher::takeReports);
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::start(const fs::path& folder, bool recursive)
{
    // Every rescan asks again: a watch already of this folder goes on, and the tree is not walked once more.
    if ((m_watch || m_build.isBusy()) && folder == m_folder && recursive == m_recursive) return;
    stop();
    m_folder = folder;
    m_recursive = recursive;
    struct Built {
        std::unique_ptr<FolderWatch> watch;
        std::error_code error;
    };
    // The scan lists the folder alongside this setting up: a file changed from now on may have landed after the
    // listing passed it and before its folder was watched, so the watch takes it as landed (a file it reports that
    // the scan saw too is only looked up again). A second back, for file systems whose clocks are coarse.
    const std::int64_t since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   (std::chrono::system_clock::now() - std::chrono::seconds(1)).time_since_epoch())
                                   .count();
    m_build.start<Built>(
        [folder, recursive, since](const std::atomic<bool>&) {
            Built built;
            built.watch = std::make_unique<FolderWatch>(recursive, FolderWatch::kSettleTime);
            built.error = built.watch->error();
            if (!built.error) built.error = built.watch->addRoot(folder, since);
            return built;
        },
        [this](Built built) {
            if (built.error) {
                m_folder.clear();
                emit cannotWatch(QString::fromStdString(built.error.message()));
                return;
            }
            attach(std::move(built.watch));
        });
}

void FolderWatcher::attach(std::unique_ptr<FolderWatch> watch)
{
    m_watch = std::move(watch);
    m_notifier = std::make_unique<QSocketNotifier>(m_watch->descriptor(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &FolderWatcher::readEvents);
    // What setting up found (a subfolder that cannot be watched) is said now, not after the first event.
    takeReports();
}

void FolderWatcher::stop()
{
    m_build.stop();
    m_settle->stop();
    m_notifier.reset();
    m_watch.reset();
    m_folder.clear();
}

bool FolderWatcher::isSettling() const
{
    return m_settle->isActive();
}

void FolderWatcher::readEvents()
{
    if (!m_watch) return;
    m_watch->readEvents(Clock::now());
    takeReports();
}

void FolderWatcher::takeReports()
{
    if (!m_watch) return;
    std::vector<fs::path> files;
    QString gone;
    QStringList notices;
    for (const WatchReport& report : m_watch->takeReports(Clock::now())) {
        if (report.kind == WatchReport::Kind::FileLanded)
            files.push_back(report.path);
        else if (report.kind == WatchReport::Kind::FolderGone && gone.isEmpty())
            gone = QString::fromStdString(report.message);
        else if (report.kind == WatchReport::Kind::Notice)
            notices << (report.path.empty() ? QString() : shownPath(report.path) + u": ") +
                           QString::fromStdString(report.message);
    }
    const bool nothingLeft = m_watch->rootsWatched() == 0;
    if (nothingLeft)
        stop();
    else
        armTimer();
    // Last: a receiver may start another watch from its slot.
    for (const QString& message : notices) emit notice(message);
    if (!files.empty()) emit landed(files);
    if (nothingLeft) emit folderGone(gone.isEmpty() ? tr("The watched folder is gone") : gone);
}

void FolderWatcher::armTimer()
{
    const auto wait = m_watch->untilNextDue(Clock::now());
    if (!wait) return m_settle->stop();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    m_settle->start(int(std::clamp<long long>(ms, 0, INT_MAX)));
}

}  // namespace quindle::window
