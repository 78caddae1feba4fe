/*
 * Lists scan results in a sortable table model and supplies the text helpers that the report
 * export shares with it. Rows are appended to m_store and kept there until clear. m_order maps
 * each view row to a stored index, and m_shown maps a path's native string to its stored index, so
 * a rescan updates a row in place. Repair notes are kept by path apart from the rows and are
 * merged into a result whenever it is stored, so a note recorded before its file is listed still
 * shows. Sorting compares stored indexes with lessThan, and reorder moves persistent indexes to
 * follow their files. ProblemFilter hides rows whose result is not a problem.
 */
#include "window/ResultModel.h"

#include "window/ClockText.h"

#include <QBrush>
#include <QColor>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include "core/report/CheckedAgo.h"

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

QString fromStd(std::string_view text)
{
    // Decodes using the explicit length, so the view needs no terminating null.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

// Shown relative to the scanned folder; bytes that are not UTF-8 show as replacement characters,
// while the path itself stays byte-exact for every action.
QString displayName(const fs::path& path, const fs::path& folder)
{
    // lexically_relative is empty when the paths cannot be related, and starts with ".." when the
    // file lies outside the folder; both cases show the full path. For example, with folder
    // /music, /music/a/b.mp3 shows as a/b.mp3, but /other/x.mp3 shows as /other/x.mp3.
    const fs::path relative = path.lexically_relative(folder);
    const fs::path& shown = relative.empty() || *relative.begin() == ".." ? path : relative;
    return QFile::decodeName(QByteArray::fromStdString(shown.native()));
}

bool isProblem(const ScanResult& result)
{
    // Unreadable files count as problems, as does any verdict other than Ok.
    return !result.readable || result.report.verdict != quindle::Verdict::Ok;
}

QString verdictText(const ScanResult& result)
{
    // The command line's word for it, so that both say the same of one file.
    return result.readable ? fromStd(verdictName(result.report.verdict)) : QStringLiteral("ERROR");
}

QString firstReason(const ScanResult& result)
{
    if (!result.readable) return QString::fromStdString(result.error);
    const auto& findings = result.report.findings;
    // max_element keeps the first of equal maxima, so among findings of the same severity the
    // earliest one is chosen.
    const auto heaviest = std::max_element(findings.begin(), findings.end(),
                                           [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
    // No findings, or nothing heavier than Info, gives an empty reason.
    if (heaviest == findings.end() || heaviest->severity == Severity::Info) return {};
    return QString::fromStdString(heaviest->message);
}

QString rowReason(const ScanResult& result)
{
    const QString reason = firstReason(result);
    if (result.repairOutcome.empty()) return reason;
    QString outcome = QString::fromStdString(result.repairOutcome);
    // A refusal says why; a repair that leaves the file OK says what it mended.
    const bool tellsMessage = result.repairOutcome != "Repaired, still INCOMPLETE" && !result.repairMessage.empty();
    if (tellsMessage) outcome += u": " + QString::fromStdString(result.repairMessage);
    // Produces, for example, "Repaired: <message> — <reason>"; with no reason the outcome text
    // stands alone.
    return reason.isEmpty() ? outcome : outcome + u" \u2014 " + reason;
}

double durationSeconds(const Report& report)
{
    return report.stream.seconds();
}

QString durationText(const Report& report)
{
    const double seconds = durationSeconds(report);
    // A zero or negative duration shows as blank instead of 0:00.
    if (seconds <= 0) return {};
    return clockText(seconds);
}

int bitrateKbps(const Report& report)
{
    const double seconds = report.stream.seconds();
    // 0 means unknown, and both the table and the HTML page show 0 as blank.
    if (seconds <= 0 || report.stream.audioBytes == 0) return 0;
    // For example, 4,000,000 audio bytes over 250 s is 32,000,000 bits, divided by 250 and then
    // 1000 gives 128 kbps.
    return int(std::lround(double(report.stream.audioBytes) * 8.0 / seconds / 1000.0));
}

QString sizeText(std::uint64_t bytes)
{
    // Clamped before converting so a huge unsigned size cannot wrap negative. It shows two
    // decimals in IEC units (KiB, MiB).
    return QLocale().formattedDataSize(qint64(std::min<std::uint64_t>(bytes, std::numeric_limits<qint64>::max())), 2,
                                       QLocale::DataSizeIecFormat);
}

QString checkedWhen(const ScanResult& result, std::int64_t now)
{
    // A timestamp of zero or less means the file has no check time, so no line is added.
    if (result.checkedAt <= 0) return {};
    return QString::fromStdString(checkedAgo(result.checkedAt, now));
}

QString detailsText(const ScanResult& result, const fs::path& folder, std::int64_t now)
{
    QString text = displayName(result.path, folder) + u'\n' + verdictText(result) + u'\n';
    if (const QString when = checkedWhen(result, now); !when.isEmpty()) text += when + u'\n';
    // An unreadable file ends with its error; there is no stream, size or findings section.
    if (!result.readable) return text + QString::fromStdString(result.error) + u'\n';
    const Report& report = result.report;
    if (!report.stream.format.empty()) text += QString::fromStdString(report.stream.format) + u'\n';
    const QLocale locale;
    text += locale.toString(qulonglong(report.fileSize)) + QLatin1String(report.fileSize == 1 ? " byte" : " bytes");
    // The human-readable size is added only from 1024 bytes up, since below that it would repeat
    // the byte count.
    if (report.fileSize >= 1024) text += u" (" + sizeText(report.fileSize) + u')';
    if (report.stream.frames)
        text += u", " + locale.toString(qulonglong(report.stream.frames)) +
                QLatin1String(report.stream.frames == 1 ? " frame" : " frames");
    text += u"\n\n";
    if (!result.repairOutcome.empty()) {
        text += u"Repair: " + QString::fromStdString(result.repairOutcome);
        if (!result.repairMessage.empty()) text += u". " + QString::fromStdString(result.repairMessage);
        text += u"\n\n";
    }
    if (report.findings.empty()) text += u"No findings.\n";
    for (const Finding& finding : report.findings) {
        text += u'[' + fromStd(severityName(finding.severity)) + u"] ";
        if (finding.offset >= 0) text += u"at byte " + QString::number(finding.offset) + u": ";
        // The finding's kind is for scripts (the command line's JSON); people read its sentence.
        text += QString::fromStdString(finding.message) + u'\n';
    }
    return text;
}

ResultModel::ResultModel(QObject* parent) : QAbstractTableModel(parent) {}

ScanResult ResultModel::withRepairNote(ScanResult result) const
{
    // Only the two repair fields are overwritten, and only when a note exists for this path;
    // otherwise the copy comes back unchanged.
    if (const auto note = m_repairNotes.find(result.path.native()); note != m_repairNotes.end())
        std::tie(result.repairOutcome, result.repairMessage) = note->second;
    return result;
}

void ResultModel::noteRepair(const fs::path& path, const std::string& outcome, const std::string& message)
{
    // The note is kept even when the file is not listed, so a later add picks it up.
    m_repairNotes[path.native()] = {outcome, message};
    const auto shown = m_shown.find(path.native());
    if (shown == m_shown.end()) return;
    Row& row = m_store[std::size_t(shown->second)];
    row.result = withRepairNote(std::move(row.result));
    row.reason = rowReason(row.result);
    const auto at = std::find(m_order.begin(), m_order.end(), shown->second);
    if (at == m_order.end()) return;
    const int position = int(at - m_order.begin());
    // The whole row is announced as changed because rowReason feeds the Reason column.
    emit dataChanged(index(position, 0), index(position, ColumnCount - 1));
}

void ResultModel::clear()
{
    beginResetModel();
    // Repair notes go too, so a note from an earlier scan never attaches to a new one.
    m_repairNotes.clear();
    m_store.clear();
    m_order.clear();
    m_shown.clear();
    endResetModel();
}

void ResultModel::add(const std::vector<ScanResult>& results)
{
    if (results.empty()) return;
    // A file already listed (checked again, or landed again in a watched folder) keeps its row and its tick.
    std::vector<const ScanResult*> fresh;
    fresh.reserve(results.size());
    bool replaced = false;
    for (const ScanResult& result : results) {
        // A listed file keeps its row, name and tick; only its result and reason change.
        const auto shown = m_shown.find(result.path.native());
        if (shown == m_shown.end()) {
            fresh.push_back(&result);
            continue;
        }
        Row& row = m_store[std::size_t(shown->second)];
        row.result = withRepairNote(result);
        row.reason = rowReason(row.result);
        replaced = true;
        const auto at = std::find(m_order.begin(), m_order.end(), shown->second);
        if (at != m_order.end()) {
            const int position = int(at - m_order.begin());
            emit dataChanged(index(position, 0), index(position, ColumnCount - 1));
        }
    }
    // The row count before appending, which is also the position of the first new row in m_order.
    const int first = rowCount();
    if (!fresh.empty()) {
        // Appended as one range, then merged into the sort order.
        beginInsertRows({}, first, first + int(fresh.size()) - 1);
        for (const ScanResult* result : fresh) {
            // The stored index is m_store.size() before the push_back below, so m_shown, m_order
            // and m_store stay aligned.
            m_shown.emplace(result->path.native(), int(m_store.size()));
            m_order.push_back(int(m_store.size()));
            ScanResult noted = withRepairNote(*result);
            QString reason = rowReason(noted);
            m_store.push_back({std::move(noted), displayName(result->path, m_folder), std::move(reason), false});
        }
        endInsertRows();
    }
    // Unsorted (negative column): new rows simply stay at the end.
    if (m_sortColumn < 0) return;
    std::vector<int> order = m_order;
    const auto byStored = [this](int a, int b) { return lessThan(a, b); };
    if (replaced) {
        // A changed verdict may move a row anywhere.
        std::stable_sort(order.begin(), order.end(), byStored);
    } else {
        // The old prefix is already sorted under the current key, so only the new tail is sorted
        // and then merged in, instead of sorting everything.
        std::stable_sort(order.begin() + first, order.end(), byStored);
        std::inplace_merge(order.begin(), order.begin() + first, order.end(), byStored);
    }
    reorder(std::move(order));
}

void ResultModel::sort(int column, Qt::SortOrder order)
{
    // The column is remembered even when negative, so that add later knows not to sort.
    m_sortColumn = column;
    m_sortOrder = order;
    if (column < 0) return;
    std::vector<int> sorted = m_order;
    // Stable, so rows that compare equal keep their current relative order.
    std::stable_sort(sorted.begin(), sorted.end(), [this](int a, int b) { return lessThan(a, b); });
    reorder(std::move(sorted));
}

namespace {

template <typename T>
int threeWay(const T& a, const T& b)
{
    // Needs only operator<, so it works for doubles, ints and unsigned sizes alike.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Damage and fakes in red; what may be harmless in amber; audio missing at an edge, which a repair may tidy but
// never bring back, in blue.
QBrush verdictBrush(const ScanResult& result)
{
    // Unreadable files, and every verdict except Suspicious and Incomplete, are red; data asks for
    // a brush only for problem rows, so Ok rows keep the default colour.
    if (!result.readable) return QColor(0xc0, 0, 0);
    switch (result.report.verdict) {
        case quindle::Verdict::Suspicious:
            return QColor(0xb0, 0x60, 0);
        case quindle::Verdict::Incomplete:
            return QColor(0x20, 0x50, 0xb0);
        default:
            return QColor(0xc0, 0, 0);
    }
}

int verdictWeight(const ScanResult& result)
{
    // An unreadable file weighs one more than the value of Fake, which sets its place in a verdict
    // sort.
    return result.readable ? int(result.report.verdict) : int(quindle::Verdict::Fake) + 1;
}

}  // namespace

// Equal keys fall back to the name, so rows of one verdict or size stay in a predictable order.
bool ResultModel::lessThan(int storedA, int storedB) const
{
    const Row& a = m_store[std::size_t(storedA)];
    const Row& b = m_store[std::size_t(storedB)];
    const Report& x = a.result.report;
    const Report& y = b.result.report;
    // The File column and any unknown column leave order at 0, so the name decides.
    int order = 0;
    switch (m_sortColumn) {
        case Verdict:
            order = threeWay(verdictWeight(a.result), verdictWeight(b.result));
            break;
        case Reason:
            order = a.reason.compare(b.reason, Qt::CaseInsensitive);
            break;
        case Duration:
            order = threeWay(durationSeconds(x), durationSeconds(y));
            break;
        case Bitrate:
            order = threeWay(bitrateKbps(x), bitrateKbps(y));
            break;
        case Size:
            order = threeWay(x.fileSize, y.fileSize);
            break;
        default:
            break;
    }
    if (order == 0) order = a.name.compare(b.name, Qt::CaseInsensitive);
    // The case-sensitive pass separates names that differ only in case, such as "a.mp3" and
    // "A.mp3".
    if (order == 0) order = a.name.compare(b.name, Qt::CaseSensitive);
    // Descending flips the sign test; identical names give false both ways, as a strict ordering
    // requires.
    return m_sortOrder == Qt::AscendingOrder ? order < 0 : order > 0;
}

void ResultModel::reorder(std::vector<int> order)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The inverse of the new order. Stored rows that are no longer shown stay -1.
    std::vector<int> rowOfStored(m_store.size(), -1);
    for (std::size_t row = 0; row < order.size(); ++row) rowOfStored[std::size_t(order[row])] = int(row);
    // The current row and the selection follow their files.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        // Reads the old m_order, so this must run before m_order is replaced.
        const int stored = m_order[std::size_t(index.row())];
        after << this->index(rowOfStored[std::size_t(stored)], index.column());
    }
    m_order = std::move(order);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ResultModel::remove(const std::vector<fs::path>& paths)
{
    const std::set<fs::path> gone(paths.begin(), paths.end());
    const auto isGone = [&](int row) { return gone.contains(at(row).result.path); };
    // From the end, one notice per run of neighbouring rows.
    for (int last = rowCount() - 1; last >= 0; --last) {
        if (!isGone(last)) continue;
        int first = last;
        while (first > 0 && isGone(first - 1)) --first;
        beginRemoveRows({}, first, last);
        for (int row = first; row <= last; ++row) m_shown.erase(at(row).result.path.native());
        // The stored rows stay until the next scan; nothing refers to them any more.
        m_order.erase(m_order.begin() + first, m_order.begin() + last + 1);
        endRemoveRows();
        // The loop's decrement then continues at first - 1, which is known not to be gone.
        last = first;
    }
}

void ResultModel::setChecked(const std::vector<int>& rows, bool checked)
{
    if (rows.empty()) return;
    for (const int row : rows) at(row).checked = checked;
    // A single notice from the lowest row to the highest, covering the rows in between too; for
    // example, rows {7, 2} announce 2 to 7.
    const auto [low, high] = std::minmax_element(rows.begin(), rows.end());
    emit dataChanged(index(*low, File), index(*high, File), {Qt::CheckStateRole});
}

std::vector<ScanResult> ResultModel::results() const
{
    std::vector<ScanResult> all;
    all.reserve(m_order.size());
    // Results come back in the current view order, not in stored order.
    for (const int stored : m_order) all.push_back(m_store[std::size_t(stored)].result);
    return all;
}

int ResultModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_order.size());
}

int ResultModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = at(index.row());
    const Report& report = row.result.report;
    const int column = index.column();
    // Only the File column carries the tick.
    if (role == Qt::CheckStateRole && column == File) return row.checked ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::ToolTipRole && (column == File || column == Reason)) return column == File ? row.name : row.reason;
    if (role == Qt::ForegroundRole && column == Verdict && isProblem(row.result)) return verdictBrush(row.result);
    // Duration and every column after it in the enum are right-aligned.
    if (role == Qt::TextAlignmentRole && column >= Duration)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    if (role != Qt::DisplayRole && role != Qt::UserRole) return {};
    // UserRole gives raw sort keys (weights, seconds, kbps, bytes) instead of display text.
    const bool sortKey = role == Qt::UserRole;
    switch (column) {
        case File:
            return row.name;
        case Verdict:
            return sortKey ? QVariant(verdictWeight(row.result)) : verdictText(row.result);
        case Reason:
            return row.reason;
        case Duration:
            return sortKey ? QVariant(durationSeconds(report)) : QVariant(durationText(report));
        case Bitrate: {
            const int kbps = bitrateKbps(report);
            return sortKey ? QVariant(kbps) : QVariant(kbps ? QString::number(kbps) + u" kbps" : QString());
        }
        case Size:
            return sortKey ? QVariant(qulonglong(report.fileSize))
                           : QVariant(row.result.readable ? sizeText(report.fileSize) : QString());
        default:
            return {};
    }
}

bool ResultModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only the File column's check state can be edited.
    if (!index.isValid() || index.column() != File || role != Qt::CheckStateRole) return false;
    at(index.row()).checked = value.value<Qt::CheckState>() == Qt::Checked;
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
    // Setting the same value again does nothing, which avoids a refilter.
    if (on == m_problemsOnly) return;
    m_problemsOnly = on;
    invalidateFilter();
}

bool ProblemFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    if (!m_problemsOnly) return true;
    // The source model is assumed to be a ResultModel; the row is judged with the same isProblem
    // test as the verdict colour.
    const auto* model = static_cast<const ResultModel*>(sourceModel());
    return isProblem(model->result(sourceRow));
}

}  // namespace quindle::window
