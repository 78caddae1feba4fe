#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <vector>

#include "ScanJob.h"

namespace quindle::window {

enum class ReportFormat { Csv, Html };

// The whole report in UTF-8. File names come from strangers' downloads, so every text is quoted
// (CSV) or escaped (HTML) and can never break the document's structure.
QByteArray reportDocument(const std::vector<ScanResult>& results, const std::filesystem::path& folder,
                          ReportFormat format);

// Writes to a temporary file beside the target and renames it into place only when complete, so
// a report is either whole or absent. False with a message on failure.
bool writeReport(const QString& target, const QByteArray& document, QString& error);

}  // namespace quindle::window
