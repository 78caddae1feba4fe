#pragma once
// A table whose chosen columns take the width it gains or loses: the others keep the width the user gave them.
// QHeaderView::Stretch would do the growing, but a stretched column can no longer be resized by hand, and the
// last section's stretch gives all the room to whatever column is last (a file's size, which needs little).

#include <QObject>

#include <vector>

class QTableView;

namespace quindle::window {

class StretchColumns : public QObject {
public:
    // `columns` share what the view's width changes by, each in proportion to its width at the time.
    StretchColumns(QTableView* view, std::vector<int> columns);

    // The columns' widths, in column order, for saving; and setting them back (a list of another length, or
    // with a width below the smallest a column may have, is passed over).
    [[nodiscard]] QList<int> widths() const;
    void setWidths(const QList<int>& widths);

    // The narrowest a stretching column is made.
    static constexpr int kMinimumWidth = 60;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();

    QTableView* m_view;
    // Kept from the start: while the view is being destroyed its viewport still sends events here, and the view
    // can no longer be asked for it then.
    const QObject* m_viewport;
    std::vector<int> m_columns;
};

}  // namespace quindle::window
