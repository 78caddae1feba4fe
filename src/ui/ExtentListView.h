#pragma once

#include <QListView>

namespace harbrook {

// A list whose sideways scroll range is set from outside, the way a list box takes its horizontal
// extent: the rows report the extent as their width, so the view scrolls exactly that far and
// never further. An extent of 0 means no sideways scrolling.
class ExtentListView : public QListView {
    Q_OBJECT
public:
    explicit ExtentListView(QWidget* parent = nullptr);

    void setHorizontalExtent(int pixels);
    [[nodiscard]] int horizontalExtent() const { return m_extent; }

    // Whether `position` (in the viewport) lies on the check box of `row`.
    [[nodiscard]] bool isOnCheckBox(const QModelIndex& row, const QPoint& position) const;

private:
    int m_extent = 0;
};

}  // namespace harbrook
