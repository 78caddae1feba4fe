#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <atomic>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "window/ScanJob.h"

namespace quindle::window {

enum class ReportFormat { Csv, Html };

// Spectrum pictures (PNG) by file, for the web page.
using SpectrumPictures = std::map<std::filesystem::path, QByteArray>;

// The whole report in UTF-8. File names come from strangers' downloads, so every text is quoted
// (CSV) or escaped (HTML) and can never break the document's structure. The web page shows the
// picture of each file in `pictures` below its row, inside the page (a data: URI), so the report
// stays one file that can be mailed or moved.
QByteArray reportDocument(const std::vector<ScanResult>& results, const std::filesystem::path& folder,
                          ReportFormat format, const SpectrumPictures& pictures = {});

// Whether the web page shows the file's spectrum: for flagged files with MPEG audio, whose picture
// shows why (a hard cut, silence, noise).
bool wantsSpectrumPicture(const ScanResult& result);

// The file's spectrum picture for the report, drawn on the calling thread (a worker: a file takes a
// noticeable fraction of a second); empty when it cannot be drawn or `stop` was set.
QByteArray reportPicture(const ScanResult& result, const std::atomic<bool>* stop);

// "Quindle report - <folder's name> - <date>.csv": the name a report is offered under.
QString suggestedReportName(const std::filesystem::path& folder, const QDate& date);

// The file and format for a name the user chose with a file type: a name ending in .csv, .html or
// .htm keeps it and gets that format; any other name gets the chosen type's extension added.
std::pair<QString, ReportFormat> reportTarget(const QString& chosen, ReportFormat chosenType);

// Writes to a temporary file beside the target and renames it into place only when complete, so
// a report is either whole or absent. False with a message on failure.
bool writeReport(const QString& target, const QByteArray& document, QString& error);

}  // namespace quindle::window
