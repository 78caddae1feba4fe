#include "ui/ExtentListView.h"

#include <QApplication>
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

    // Where the check box of a row is drawn, found the way the delegate finds it for a click.
    QRect checkBoxRect(const QStyleOptionViewItem& viewOption, const QModelIndex& index) const
    {
        QStyleOptionViewItem option(viewOption);
        initStyleOption(&option, index);
        const QStyle* const style = option.widget != nullptr ? option.widget->style() : QApplication::style();
        return style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, option.widget);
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

bool ExtentListView::isOnCheckBox(const QModelIndex& row, const QPoint& position) const
{
    const auto* const delegate = dynamic_cast<const ExtentDelegate*>(itemDelegate());
    if (delegate == nullptr || !row.isValid() || !(row.flags() & Qt::ItemIsUserCheckable)) return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(row);
    return delegate->checkBoxRect(option, row).contains(position);
}

void ExtentListView::setHorizontalExtent(int pixels)
{
    m_extent = pixels;
    scheduleDelayedItemsLayout();
}

}  // namespace harbrook
