#include "ui/ExtentListView.h"

#include <QStyledItemDelegate>

namespace harbrook {
namespace {

// Rows as wide as the list's extent; the height stays the style's.
class ExtentDelegate : public QStyledItemDelegate {
public:
    ExtentDelegate(const ExtentListView& list, QObject* parent) : QStyledItemDelegate(parent), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setWidth(m_list.horizontalExtent());
        return size;
    }

private:
    const ExtentListView& m_list;
};

}  // namespace

ExtentListView::ExtentListView(QWidget* parent) : QListView(parent)
{
    // Every row has the same height, so the view need not ask each of a hundred thousand rows.
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setItemDelegate(new ExtentDelegate(*this, this));
}

void ExtentListView::setHorizontalExtent(int pixels)
{
    m_extent = pixels;
    scheduleDelayedItemsLayout();
}

}  // namespace harbrook
