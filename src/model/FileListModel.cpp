/*
 * Presents a referenced entry list as Qt list rows, with optional check marks kept in a separate
 * byte vector, one per row. The model does not own the entries, so the list must outlive it, and
 * each change to the list must sit between beginRefill and endRefill. Views change marks through
 * setData, and every mark change is announced with dataChanged for the check-state role.
 */
#include "model/FileListModel.h"

namespace harbrook {

FileListModel::FileListModel(const FileEntries& entries, bool checkable, QObject* parent)
    : QAbstractListModel(parent), m_entries(entries), m_checkable(checkable)
{
}

void FileListModel::beginRefill()
{
    beginResetModel();
}

void FileListModel::endRefill()
{
    // Sizing the marks only here makes rowCount follow the new entries once the reset ends; every
    // row starts unchecked.
    m_checked.assign(m_entries.size(), 0);
    endResetModel();
}

bool FileListModel::isChecked(int row) const
{
    return row >= 0 && static_cast<std::size_t>(row) < m_checked.size() && m_checked[static_cast<std::size_t>(row)];
}

void FileListModel::setChecked(int row, bool checked)
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_checked.size()) return;
    m_checked[static_cast<std::size_t>(row)] = checked ? 1 : 0;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {Qt::CheckStateRole});
}

void FileListModel::setAllChecked(bool checked)
{
    // With no rows, index(rowCount() - 1) would be index(-1), so an empty list returns early.
    if (m_checked.empty()) return;
    std::fill(m_checked.begin(), m_checked.end(), checked ? 1 : 0);
    emit dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
}

std::vector<int> FileListModel::checkedRows() const
{
    std::vector<int> rows;
    for (std::size_t row = 0; row < m_checked.size(); ++row) {
        if (m_checked[row]) rows.push_back(static_cast<int>(row));
    }
    return rows;
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    // Between beginRefill and endRefill the marks may still describe the old rows.
    return parent.isValid() ? 0 : static_cast<int>(std::min(m_entries.size(), m_checked.size()));
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    // Bounding by rowCount also keeps the row inside m_checked.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return m_entries[row].Name;
        case Qt::CheckStateRole:
            if (!m_checkable) return {};
            return m_checked[row] ? Qt::Checked : Qt::Unchecked;
        default:
            return {};
    }
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!m_checkable || role != Qt::CheckStateRole || !index.isValid()) return false;
    // Any value other than Qt::Checked, such as Qt::PartiallyChecked, clears the mark.
    setChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (m_checkable) result |= Qt::ItemIsUserCheckable;
    return result;
}

}  // namespace harbrook
