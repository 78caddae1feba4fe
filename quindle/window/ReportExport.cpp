/*
 * Turns a list of scan results into an exported report, either a CSV table or a single HTML page,
 * and writes it to disk. reportDocument picks the format. Both formats take each row's text from
 * the table model's helpers (displayName, verdictText, firstReason, durationText, bitrateKbps,
 * sizeText), so a report reads like the window's list. Spectrum pictures are made separately by
 * reportPicture, one per file that wantsSpectrumPicture selects, and are handed back in by path as
 * SpectrumPictures for the HTML page to embed. reportTarget settles the final name and format from
 * what the user typed, and writeReport commits the bytes through QSaveFile.
 */
#include "window/ReportExport.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/signal/Spectrogram.h"
#include "window/ResultModel.h"
#include "window/SpectrogramImage.h"

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

// Wraps the text in double quotes and doubles every quote inside it, so commas, quotes and line
// breaks in a file name stay within one field. For example, a"b,c becomes "a""b,c".
QString csvField(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// An unreadable file gives only its error. Otherwise every finding is joined with "; ", and a
// finding with an offset of zero or more gets an "at byte N: " prefix. A readable file with no
// findings gives an empty field.
QString allFindings(const ScanResult& result)
{
    if (!result.readable) return QString::fromStdString(result.error);
    QStringList messages;
    for (const Finding& finding : result.report.findings) {
        QString message = QString::fromStdString(finding.message);
        if (finding.offset >= 0) message = u"at byte " + QString::number(finding.offset) + u": " + message;
        messages << message;
    }
    return messages.join(QStringLiteral("; "));
}

QByteArray csvDocument(const std::vector<ScanResult>& results, const fs::path& folder)
{
    // CRLF line ends throughout; the order of the header names must match the order of the fields
    // built below.
    QString text = QStringLiteral("File,Verdict,First reason,Duration (s),Bitrate (kbps),Size (bytes),Findings\r\n");
    for (const ScanResult& result : results) {
        // Duration has one decimal and is left unquoted because numbers never contain commas;
        // bitrate is 0 when bitrateKbps cannot work it out.
        const QStringList fields{csvField(displayName(result.path, folder)),
                                 csvField(verdictText(result)),
                                 csvField(firstReason(result)),
                                 QString::number(durationSeconds(result.report), 'f', 1),
                                 QString::number(bitrateKbps(result.report)),
                                 QString::number(result.report.fileSize),
                                 csvField(allFindings(result))};
        text += fields.join(u',') + u"\r\n";
    }
    return text.toUtf8();
}

// Small enough that a report of many flagged files stays a few megabytes, large enough to see a cut.
constexpr QSize kPictureSize(640, 200);

QString pictureRow(const ScanResult& result, const fs::path& folder, const SpectrumPictures& pictures)
{
    const auto picture = pictures.find(result.path);
    // A missing entry and an empty PNG, which is what reportPicture returns on failure, both add
    // no row, so the table never shows an empty picture cell.
    if (picture == pictures.end() || picture->second.isEmpty()) return {};
    // colspan 6 spans all six header columns; the size attributes match kPictureSize, and the alt
    // text is escaped because it contains the file name.
    return u"<tr><td colspan=\"6\"><img width=\"" + QString::number(kPictureSize.width()) + u"\" height=\"" +
           QString::number(kPictureSize.height()) + u"\" alt=\"" +
           QObject::tr("Spectrum of %1").arg(displayName(result.path, folder)).toHtmlEscaped() +
           u"\" src=\"data:image/png;base64," + QString::fromLatin1(picture->second.toBase64()) + u"\"></td></tr>\n";
}

QByteArray htmlDocument(const std::vector<ScanResult>& results, const fs::path& folder,
                        const SpectrumPictures& pictures)
{
    // The folder path comes from disk, so it is escaped once here and then used in both <title>
    // and <h1>.
    const QString title =
        u"Quindle report: " + QFile::decodeName(QByteArray::fromStdString(folder.native())).toHtmlEscaped();
    QString text = u"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
                   u"</title></head>\n<body>\n<h1>" + title +
                   u"</h1>\n<table border=\"1\">\n<tr><th>File</th><th>Verdict</th><th>Duration</th>"
                   u"<th>Bitrate</th><th>Size</th><th>Findings</th></tr>\n";
    for (const ScanResult& result : results) {
        QString findings;
        // For an unreadable file the error leads the cell, and any findings follow it after <br>.
        if (!result.readable) findings = QString::fromStdString(result.error).toHtmlEscaped();
        for (const Finding& finding : result.report.findings) {
            QString line = QString::fromStdString(finding.message);
            if (finding.offset >= 0) line = u"at byte " + QString::number(finding.offset) + u": " + line;
            // Each line is escaped on its own before the <br> tags are joined in, so the tags
            // survive while the message text cannot add markup.
            findings += (findings.isEmpty() ? QString() : QStringLiteral("<br>")) + line.toHtmlEscaped();
        }
        const int kbps = bitrateKbps(result.report);
        // Bitrate shows as blank when it is 0, and size is blank for unreadable files; the picture
        // row, if there is one, goes directly after its file's row.
        text += u"<tr><td>" + displayName(result.path, folder).toHtmlEscaped() + u"</td><td>" +
                verdictText(result).toHtmlEscaped() + u"</td><td>" + durationText(result.report) + u"</td><td>" +
                (kbps ? QString::number(kbps) + u" kbps" : QString()) + u"</td><td>" +
                (result.readable ? sizeText(result.report.fileSize) : QString()) + u"</td><td>" + findings +
                u"</td></tr>\n" + pictureRow(result, folder, pictures);
    }
    text += u"</table>\n</body></html>\n";
    return text.toUtf8();
}

}  // namespace

QByteArray reportDocument(const std::vector<ScanResult>& results, const fs::path& folder, ReportFormat format,
                          const SpectrumPictures& pictures)
{
    // Any format other than Csv produces HTML; CSV ignores the pictures.
    return format == ReportFormat::Csv ? csvDocument(results, folder) : htmlDocument(results, folder, pictures);
}

bool wantsSpectrumPicture(const ScanResult& result)
{
    // The file must be readable, its verdict must not be Ok, and it needs at least one frame to
    // draw.
    return result.readable && result.report.verdict != quindle::Verdict::Ok && result.report.stream.frames > 0;
}

QByteArray reportPicture(const ScanResult& result, const std::atomic<bool>* stop)
{
    SpectrogramOptions options;
    // The spectrogram gets as many columns as the plot area inside kPictureSize is wide.
    options.columns = spectrogramPlotArea(kPictureSize).width();
    options.stop = stop;
    Spectrogram spectrogram;
    std::string error;
    // The error text is dropped. A failure, including one caused by `stop`, gives empty bytes, and
    // pictureRow then leaves the file's picture out.
    if (!spectrogramOfFile(result.path, options, spectrogram, error)) return {};
    return pngBytes(spectrogramImage(spectrogram, kPictureSize, result.report.transcodeCutHz));
}

QString suggestedReportName(const fs::path& folder, const QDate& date)
{
    // "music/" names the folder "music" too.
    const fs::path name = folder.has_filename() ? folder.filename() : folder.parent_path().filename();
    return u"Quindle report - " + QFile::decodeName(QByteArray::fromStdString(name.native())) + u" - " +
           date.toString(Qt::ISODate) + u".csv";
}

std::pair<QString, ReportFormat> reportTarget(const QString& chosen, ReportFormat chosenType)
{
    // Only the part after the last dot counts, compared in lower case, so "Report.CSV" is kept as
    // it is and becomes Csv.
    const QString suffix = QFileInfo(chosen).suffix().toLower();
    if (suffix == u"csv") return {chosen, ReportFormat::Csv};
    if (suffix == u"html" || suffix == u"htm") return {chosen, ReportFormat::Html};
    // For example, "report.txt" with Html chosen becomes "report.txt.html".
    return {chosen + (chosenType == ReportFormat::Html ? u".html" : u".csv"), chosenType};
}

bool writeReport(const QString& target, const QByteArray& document, QString& error)
{
    QSaveFile file(target);
    // The checks run in order: open, write every byte (a short write counts as failure), then
    // commit, which renames the file into place. The first one that fails stops the rest.
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() || !file.commit()) {
        // The message is read before cancelWriting, which drops the uncommitted temporary write.
        error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

}  // namespace quindle::window
