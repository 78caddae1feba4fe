#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "window/ScanJob.h"

namespace quindle::window {

// Texts derived from one result, shared by the table, the details pane and the exported reports.
QString displayName(const std::filesystem::path& path, const std::filesystem::path& folder);
QString verdictText(const ScanResult& result);
// The finding behind the verdict: the heaviest one, the first of equals.
QString firstReason(const ScanResult& result);
// What the Reason column shows: the first reason, after what the window's last repair of the file came to.
QString rowReason(const ScanResult& result);
double durationSeconds(const Report& report);  // the MPEG stream's length; 0 when unknown
QString durationText(const Report& report);
int bitrateKbps(const Report& report);  // 0 when unknown
bool isProblem(const ScanResult& result);
// When the result was made, counted to `now` (seconds since 1970): "checked 3 days ago"; empty when unknown.
QString checkedWhen(const ScanResult& result, std::int64_t now);
// A size in the units of 1024 that it is counted in, named so: "3.47 MiB", "980 bytes".
QString sizeText(std::uint64_t bytes);
QString detailsText(const ScanResult& result, const std::filesystem::path& folder, std::int64_t now);

// One row per scanned file with a check box in the first column. The model keeps its rows in the
// order of the sort column itself: a batch of results is merged into place with one layout change,
// where a sorting proxy would announce every row that lands somewhere new separately, which a view
// of tens of thousands of rows cannot take in quickly. Qt::UserRole holds the sort keys.
class ResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { File, Verdict, Reason, Duration, Bitrate, Size, ColumnCount };

    explicit ResultModel(QObject* parent = nullptr);

    void setFolder(const std::filesystem::path& folder) { m_folder = folder; }
    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }
    void clear();
    // Appends the results as one range of rows in their sort position; a file already listed is updated in place.
    void add(const std::vector<ScanResult>& results);
    // Drops the rows of files that are gone (moved or deleted).
    void remove(const std::vector<std::filesystem::path>& paths);
    [[nodiscard]] bool isChecked(int row) const { return at(row).checked; }
    // What a repair of the file came to ("Not repaired" and why, ...): kept for its row from now on, also when the
    // file's new result arrives after the repair, until the next scan.
    void noteRepair(const std::filesystem::path& path, const std::string& outcome, const std::string& message);
    // Ticks or clears many rows at once, with one change notice.
    void setChecked(const std::vector<int>& rows, bool checked);

    [[nodiscard]] const ScanResult& result(int row) const { return at(row).result; }
    [[nodiscard]] std::vector<ScanResult> results() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void sort(int column, Qt::SortOrder order) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        ScanResult result;
        QString name;
        QString reason;
        bool checked = false;
    };
    [[nodiscard]] const Row& at(int row) const { return m_store[std::size_t(m_order[std::size_t(row)])]; }
    [[nodiscard]] Row& at(int row) { return m_store[std::size_t(m_order[std::size_t(row)])]; }
    [[nodiscard]] bool lessThan(int storedA, int storedB) const;
    [[nodiscard]] ScanResult withRepairNote(ScanResult result) const;
    // Shows the stored rows in the order given; one layout change.
    void reorder(std::vector<int> order);

    std::filesystem::path m_folder;
    // Rows stay where they were stored; sorting and removing only touch m_order, the stored rows
    // by table position, so no batch ever moves the results themselves.
    std::vector<Row> m_store;
    std::vector<int> m_order;
    std::unordered_map<std::string, int> m_shown;  // the stored row of each file listed, by the path's bytes
    std::unordered_map<std::string, std::pair<std::string, std::string>> m_repairNotes;  // by the path's bytes
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

// Hides the files that passed when "Show problems only" is on. Sorting is the source model's: the
// filter keeps its order.
class ProblemFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setProblemsOnly(bool on);
    void sort(int column, Qt::SortOrder order) override { sourceModel()->sort(column, order); }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool m_problemsOnly = true;
};

}  // namespace quindle::window
