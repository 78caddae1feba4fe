#pragma once

#include "model/FileEntry.h"

#include <QAbstractListModel>

#include <vector>

namespace harbrook {

// Shows one list of the folder model, row i for entry i, optionally with a check box per row.
// The check marks belong to the list, not to the entries, and every reset clears them.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    FileListModel(const FileEntries& entries, bool checkable, QObject* parent = nullptr);

    // Call around every change of the entries: the rows are rebuilt and all marks cleared.
    void beginRefill();
    void endRefill();

    [[nodiscard]] bool isChecked(int row) const;
    void setChecked(int row, bool checked);
    void setAllChecked(bool checked);
    [[nodiscard]] std::vector<int> checkedRows() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const FileEntries& m_entries;
    const bool m_checkable;
    std::vector<char> m_checked;
};

}  // namespace harbrook
