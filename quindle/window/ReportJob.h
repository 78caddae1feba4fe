#pragma once
// Writes an exported report without holding up the window: the web page's spectrum pictures are drawn on a worker
// thread first (each flagged file is decoded whole), and the window's thread only assembles and writes the
// document once they are ready. A CSV table needs no pictures and is written at once.

#include <QObject>
#include <QString>

#include <filesystem>
#include <vector>

#include "window/BackgroundWork.h"
#include "window/ReportExport.h"

namespace quindle::window {

class ReportJob : public QObject {
    Q_OBJECT
public:
    explicit ReportJob(QObject* parent = nullptr);
    ~ReportJob() override;

    // Starts writing a report to `target`; one still drawing its pictures is abandoned (nothing of it is written).
    void start(std::vector<ScanResult> results, const std::filesystem::path& folder, const QString& target,
               ReportFormat format);
    // Drops a report still drawing its pictures: nothing of it is written.
    void abandon();
    [[nodiscard]] bool isRunning() const { return m_work.isBusy(); }

signals:
    void progress(int drawn, int total);
    // `error` is empty when the report was written.
    void finished(const QString& target, const QString& error);

private:
    struct Run;
    void write(const Run& run, const SpectrumPictures& pictures);

    // An abandoned report is not waited for: a newer one starts at once.
    BackgroundWork m_work{this, BackgroundWork::Overlap::Abandon};
};

}  // namespace quindle::window
