#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>

#include <filesystem>
#include <vector>

#include "ScanJob.h"

namespace quindle::window {

// Texts derived from one result, shared by the table, the details pane and the exported reports.
QString displayName(const std::filesystem::path& path, const std::filesystem::path& folder);
QString verdictText(const ScanResult& result);
QString firstReason(const ScanResult& result);
double durationSeconds(const Report& report);  // 0 when unknown
QString durationText(const Report& report);
int bitrateKbps(const Report& report);  // 0 when unknown
bool isProblem(const ScanResult& result);
QString detailsText(const ScanResult& result, const std::filesystem::path& folder);

// One row per scanned file with a check box in the first column. Sorting uses Qt::UserRole, which
// holds numbers for the numeric columns.
class ResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { File, Verdict, Reason, Duration, Bitrate, Size, ColumnCount };

    explicit ResultModel(QObject* parent = nullptr);

    void setFolder(const std::filesystem::path& folder) { m_folder = folder; }
    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }
    void clear();
    void add(const ScanResult& result);
    // Drops the rows of files that are gone (moved or deleted).
    void remove(const std::vector<std::filesystem::path>& paths);

    [[nodiscard]] const ScanResult& result(int row) const { return m_rows[std::size_t(row)].result; }
    [[nodiscard]] std::vector<ScanResult> results() const;
    [[nodiscard]] std::vector<std::filesystem::path> checkedPaths() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        ScanResult result;
        QString name;
        bool checked = false;
    };
    std::filesystem::path m_folder;
    std::vector<Row> m_rows;
};

// Hides the files that passed when "Show problems only" is on.
class ProblemFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setProblemsOnly(bool on);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool m_problemsOnly = true;
};

}  // namespace quindle::window
