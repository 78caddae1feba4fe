#include "ResultModel.h"

#include <QBrush>
#include <QColor>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

QString fromStd(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

// Shown relative to the scanned folder; bytes that are not UTF-8 show as replacement characters,
// while the path itself stays byte-exact for every action.
QString displayName(const fs::path& path, const fs::path& folder)
{
    const fs::path relative = path.lexically_relative(folder);
    const fs::path& shown = relative.empty() || *relative.begin() == ".." ? path : relative;
    return QFile::decodeName(QByteArray::fromStdString(shown.native()));
}

bool isProblem(const ScanResult& result)
{
    return !result.readable || result.report.verdict != quindle::Verdict::Ok;
}

QString verdictText(const ScanResult& result)
{
    return result.readable ? fromStd(verdictName(result.report.verdict)) : QStringLiteral("UNREADABLE");
}

QString firstReason(const ScanResult& result)
{
    if (!result.readable) return QString::fromStdString(result.error);
    const auto& findings = result.report.findings;
    const auto it = std::find_if(findings.begin(), findings.end(),
                                 [](const Finding& finding) { return finding.severity != Severity::Info; });
    return it == findings.end() ? QString() : QString::fromStdString(it->message);
}

double durationSeconds(const Report& report)
{
    return report.decoded && report.decodedSeconds > 0 ? report.decodedSeconds : report.stream.seconds();
}

QString durationText(const Report& report)
{
    const double seconds = durationSeconds(report);
    if (seconds <= 0) return {};
    const long long whole = std::llround(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

int bitrateKbps(const Report& report)
{
    const double seconds = report.stream.seconds();
    if (seconds <= 0 || report.stream.audioBytes == 0) return 0;
    return int(std::lround(double(report.stream.audioBytes) * 8.0 / seconds / 1000.0));
}

QString detailsText(const ScanResult& result, const fs::path& folder)
{
    QString text = displayName(result.path, folder) + u'\n' + verdictText(result) + u'\n';
    if (!result.readable) return text + QString::fromStdString(result.error) + u'\n';
    const Report& report = result.report;
    if (!report.stream.format.empty()) text += QString::fromStdString(report.stream.format) + u'\n';
    text += QLocale().toString(qulonglong(report.fileSize)) + u" bytes";
    if (report.stream.frames) text += u", " + QString::number(report.stream.frames) + u" frames";
    text += u"\n\n";
    if (report.findings.empty()) text += u"No findings.\n";
    for (const Finding& finding : report.findings) {
        text += u'[' + fromStd(severityName(finding.severity)) + u"] ";
        if (finding.offset >= 0) text += u"at byte " + QString::number(finding.offset) + u": ";
        text += QString::fromStdString(finding.message) + u" (" + QString::fromStdString(finding.kind) + u")\n";
    }
    return text;
}

ResultModel::ResultModel(QObject* parent) : QAbstractTableModel(parent) {}

void ResultModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void ResultModel::add(const ScanResult& result)
{
    const int row = rowCount();
    beginInsertRows({}, row, row);
    m_rows.push_back({result, displayName(result.path, m_folder), false});
    endInsertRows();
}

void ResultModel::remove(const std::vector<fs::path>& paths)
{
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (std::find(paths.begin(), paths.end(), m_rows[std::size_t(row)].result.path) == paths.end()) continue;
        beginRemoveRows({}, row, row);
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
    }
}

std::vector<ScanResult> ResultModel::results() const
{
    std::vector<ScanResult> all;
    all.reserve(m_rows.size());
    for (const Row& row : m_rows) all.push_back(row.result);
    return all;
}

std::vector<fs::path> ResultModel::checkedPaths() const
{
    std::vector<fs::path> paths;
    for (const Row& row : m_rows) {
        if (row.checked) paths.push_back(row.result.path);
    }
    return paths;
}

int ResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ResultModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = m_rows[std::size_t(index.row())];
    const Report& report = row.result.report;
    const int column = index.column();
    if (role == Qt::CheckStateRole && column == File) return row.checked ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::ToolTipRole && (column == File || column == Reason))
        return column == File ? row.name : firstReason(row.result);
    if (role == Qt::ForegroundRole && column == Verdict && isProblem(row.result))
        return QBrush(row.result.readable && report.verdict == quindle::Verdict::Suspicious ? QColor(0xb0, 0x60, 0)
                                                                                            : QColor(0xc0, 0, 0));
    if (role == Qt::TextAlignmentRole && column >= Duration)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    if (role != Qt::DisplayRole && role != Qt::UserRole) return {};
    const bool sortKey = role == Qt::UserRole;
    switch (column) {
        case File:
            return row.name;
        case Verdict:
            return sortKey ? QVariant(row.result.readable ? int(report.verdict) : 4) : verdictText(row.result);
        case Reason:
            return firstReason(row.result);
        case Duration:
            return sortKey ? QVariant(durationSeconds(report)) : QVariant(durationText(report));
        case Bitrate: {
            const int kbps = bitrateKbps(report);
            return sortKey ? QVariant(kbps) : QVariant(kbps ? QString::number(kbps) + u" kbps" : QString());
        }
        case Size:
            return sortKey
                       ? QVariant(qulonglong(report.fileSize))
                       : QVariant(row.result.readable ? QLocale().formattedDataSize(qint64(report.fileSize), 2,
                                                                                    QLocale::DataSizeTraditionalFormat)
                                                      : QString());
        default:
            return {};
    }
}

bool ResultModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != File || role != Qt::CheckStateRole) return false;
    m_rows[std::size_t(index.row())].checked = value.value<Qt::CheckState>() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags ResultModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.column() == File) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case File:
            return tr("File");
        case Verdict:
            return tr("Verdict");
        case Reason:
            return tr("First reason");
        case Duration:
            return tr("Duration");
        case Bitrate:
            return tr("Bitrate");
        case Size:
            return tr("Size");
        default:
            return {};
    }
}

void ProblemFilter::setProblemsOnly(bool on)
{
    if (on == m_problemsOnly) return;
    m_problemsOnly = on;
    invalidateFilter();
}

bool ProblemFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    if (!m_problemsOnly) return true;
    const auto* model = static_cast<const ResultModel*>(sourceModel());
    return isProblem(model->result(sourceRow));
}

}  // namespace quindle::window
