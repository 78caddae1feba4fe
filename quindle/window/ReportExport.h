#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <filesystem>
#include <utility>
#include <vector>

#include "ScanJob.h"

namespace quindle::window {

enum class ReportFormat { Csv, Html };

// The whole report in UTF-8. File names come from strangers' downloads, so every text is quoted
// (CSV) or escaped (HTML) and can never break the document's structure.
QByteArray reportDocument(const std::vector<ScanResult>& results, const std::filesystem::path& folder,
                          ReportFormat format);

// "Quindle report - <folder's name> - <date>.csv": the name a report is offered under.
QString suggestedReportName(const std::filesystem::path& folder, const QDate& date);

// The file and format for a name the user chose with a file type: a name ending in .csv, .html or
// .htm keeps it and gets that format; any other name gets the chosen type's extension added.
std::pair<QString, ReportFormat> reportTarget(const QString& chosen, ReportFormat chosenType);

// Writes to a temporary file beside the target and renames it into place only when complete, so
// a report is either whole or absent. False with a message on failure.
bool writeReport(const QString& target, const QByteArray& document, QString& error);

}  // namespace quindle::window
