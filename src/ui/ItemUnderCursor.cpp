/*
 * Maps the global pointer position into the list's viewport and asks the view which row lies
 * there, or gives -1.
 */
#include "ui/ItemUnderCursor.h"

#include <QAbstractItemView>
#include <QCursor>

namespace harbrook {

int ItemUnderCursor(const QAbstractItemView& list)
{
    const QWidget* const viewport = list.viewport();
    const QPoint position = viewport->mapFromGlobal(QCursor::pos());
    if (!viewport->rect().contains(position)) return -1;
    const QModelIndex index = list.indexAt(position);
    return index.isValid() ? index.row() : -1;
}

}  // namespace harbrook
