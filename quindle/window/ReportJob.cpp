#include "window/ReportJob.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace quindle::window {

struct ReportJob::Run {
    std::vector<ScanResult> results;
    fs::path folder;
    QString target;
    ReportFormat format = ReportFormat::Csv;
    int total = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> drawn{0};
    std::mutex mutex;
    bool done = false;
    SpectrumPictures pictures;
};

ReportJob::ReportJob(QObject* parent) : QObject(parent)
{
    m_poll.setInterval(100);
    connect(&m_poll, &QTimer::timeout, this, &ReportJob::collect);
}

ReportJob::~ReportJob()
{
    abandon();
}

void ReportJob::abandon()
{
    if (m_run) m_run->stop = true;
    m_run.reset();
    m_poll.stop();
}

void ReportJob::start(std::vector<ScanResult> results, const fs::path& folder, const QString& target,
                      ReportFormat format)
{
    abandon();
    auto run = std::make_shared<Run>();
    run->results = std::move(results);
    run->folder = folder;
    run->target = target;
    run->format = format;
    if (format == ReportFormat::Html)
        for (const ScanResult& result : run->results) run->total += wantsSpectrumPicture(result) ? 1 : 0;
    if (run->total == 0) return write(*run, {});

    m_run = run;
    std::thread([run, counted = std::make_shared<const CountedWorker>()] {
        SpectrumPictures pictures;
        for (const ScanResult& result : run->results) {
            if (run->stop) return;
            if (!wantsSpectrumPicture(result)) continue;
            pictures[result.path] = reportPicture(result, &run->stop);
            ++run->drawn;
        }
        const std::lock_guard lock(run->mutex);
        run->pictures = std::move(pictures);
        run->done = true;
    }).detach();
    emit progress(0, run->total);
    m_poll.start();
}

void ReportJob::collect()
{
    if (!m_run) return m_poll.stop();
    {
        const std::lock_guard lock(m_run->mutex);
        if (!m_run->done) return emit progress(m_run->drawn, m_run->total);
    }
    m_poll.stop();
    const std::shared_ptr<Run> run = std::move(m_run);
    write(*run, run->pictures);
}

void ReportJob::write(const Run& run, const SpectrumPictures& pictures)
{
    QString error;
    writeReport(run.target, reportDocument(run.results, run.folder, run.format, pictures), error);
    emit finished(run.target, error);
}

}  // namespace quindle::window
