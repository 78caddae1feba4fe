#include "window/StretchColumns.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <utility>

namespace quindle::window {

StretchColumns::StretchColumns(QTableView* view, std::vector<int> columns)
    : QObject(view), m_view(view), m_viewport(view->viewport()), m_columns(std::move(columns))
{
    m_view->horizontalHeader()->setStretchLastSection(false);
    // The viewport, not the view: a scroll bar that comes or goes changes the room for the columns too.
    m_view->viewport()->installEventFilter(this);
}

QList<int> StretchColumns::widths() const
{
    const QHeaderView* header = m_view->horizontalHeader();
    QList<int> widths;
    for (int column = 0; column < header->count(); ++column) widths << header->sectionSize(column);
    return widths;
}

void StretchColumns::setWidths(const QList<int>& widths)
{
    QHeaderView* header = m_view->horizontalHeader();
    if (widths.size() != header->count()) return;
    if (std::any_of(widths.begin(), widths.end(), [&](int width) { return width < header->minimumSectionSize(); }))
        return;
    for (int column = 0; column < header->count(); ++column) header->resizeSection(column, widths[column]);
    // Before the window is shown its table has no width of its own yet: it is fitted once it has.
    if (m_view->isVisible()) fit();
}

bool StretchColumns::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == m_viewport) fit();
    return QObject::eventFilter(watched, event);
}

// The room the columns leave free (or lack) is shared among the stretching columns by their widths, so that a
// window made wider and narrower again gives back the widths it had.
void StretchColumns::fit()
{
    QHeaderView* header = m_view->horizontalHeader();
    int used = 0;
    int stretching = 0;
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column)) continue;
        used += header->sectionSize(column);
        if (std::find(m_columns.begin(), m_columns.end(), column) != m_columns.end())
            stretching += header->sectionSize(column);
    }
    int left = m_view->viewport()->width() - used;
    if (left == 0 || stretching <= 0) return;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const int column = m_columns[i];
        const int width = header->sectionSize(column);
        // The last takes what rounding left over.
        const int share = i + 1 == m_columns.size() ? left : int(qint64(left) * width / stretching);
        const int wanted = std::max(kMinimumWidth, width + share);
        header->resizeSection(column, wanted);
        left -= wanted - width;
        stretching -= width;
        if (stretching <= 0) break;
    }
}

}  // namespace quindle::window
