/*
 * Writes an export without waiting on pictures unless it must. start copies the inputs into a
 * shared Run and, for HTML, counts the files that want a spectrum picture. With none to draw it
 * writes immediately. Otherwise a BackgroundWork task draws the pictures one at a time, sends
 * progress through the ticket, and finally hands the finished SpectrumPictures to write, which
 * emits finished.
 */
#include "window/ReportJob.h"

#include <atomic>
#include <memory>

namespace fs = std::filesystem;

namespace quindle::window {

// Held through a shared_ptr so the worker's lambda and the delivered write keep it alive after
// start returns.
struct ReportJob::Run {
    std::vector<ScanResult> results;
    fs::path folder;
    QString target;
    ReportFormat format = ReportFormat::Csv;
    int total = 0;
};

ReportJob::ReportJob(QObject* parent) : QObject(parent) {}

ReportJob::~ReportJob() = default;

void ReportJob::abandon()
{
    m_work.stop();
}

void ReportJob::start(std::vector<ScanResult> results, const fs::path& folder, const QString& target,
                      ReportFormat format)
{
    // Stops any earlier run before the new one starts, so an older report's pending write cannot
    // land.
    abandon();
    auto run = std::make_shared<Run>();
    run->results = std::move(results);
    run->folder = folder;
    run->target = target;
    run->format = format;
    if (format == ReportFormat::Html)
        for (const ScanResult& result : run->results) run->total += wantsSpectrumPicture(result) ? 1 : 0;
    // No pictures to draw, which is always the case for CSV: the report is written and finished is
    // emitted before start returns.
    if (run->total == 0) return write(*run, {});

    m_work.start([this, run](const WorkTicket& ticket) {
        auto pictures = std::make_shared<SpectrumPictures>();
        int drawn = 0;
        for (const ScanResult& result : run->results) {
            // Checked between files; a stopped run returns without delivering the write, so
            // nothing is written.
            if (ticket.stopped()) return;
            if (!wantsSpectrumPicture(result)) continue;
            (*pictures)[result.path] = reportPicture(result, &ticket.stopFlag());
            // drawn is captured after the increment, so the third picture reports progress(3,
            // total).
            ticket.deliver([this, drawn = ++drawn, total = run->total] { emit progress(drawn, total); });
        }
        ticket.deliver([this, run, pictures] { write(*run, *pictures); });
    });
    // The bar starts at 0 of total while the worker draws.
    emit progress(0, run->total);
}

void ReportJob::write(const Run& run, const SpectrumPictures& pictures)
{
    QString error;
    writeReport(run.target, reportDocument(run.results, run.folder, run.format, pictures), error);
    emit finished(run.target, error);
}

}  // namespace quindle::window
