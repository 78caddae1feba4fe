/*
 * Refreshes two lists' tooltips on a repeating timer. Each tick asks the row-under-pointer
 * function for each list's row and sets the tooltip from that row's text. For the file list, the
 * text is kept only when it is wider than the list less a margin. The row function can be
 * replaced, so tests choose the row instead of moving the mouse.
 */
#include "ui/LongNameTooltips.h"

#include "ui/ItemUnderCursor.h"

#include <QAbstractItemView>
#include <QFontMetricsF>

#include <cmath>

namespace harbrook {
namespace {

constexpr int kTickMilliseconds = 75;

QString rowText(const QAbstractItemView& list, int row)
{
    const QAbstractItemModel* const model = list.model();
    // A missing model, or a row at or past the model's end, gives an empty name.
    if (model == nullptr || row >= model->rowCount()) return {};
    return model->index(row, 0).data(Qt::DisplayRole).toString();
}

}  // namespace

int toolTipLimit(int listOuterWidth, double marginWidth)
{
    // std::nearbyint rounds halves to even under the default rounding mode.
    return static_cast<int>(std::nearbyint(listOuterWidth - marginWidth));
}

bool needsToolTip(double nameWidth, int limit)
{
    return nameWidth > limit;
}

LongNameTooltips::LongNameTooltips(QAbstractItemView& fileList, QAbstractItemView& partialList, QObject* parent,
                                   RowUnderPointer rowUnderPointer)
    : QObject(parent),
      m_fileList(fileList),
      m_partialList(partialList),
      m_rowUnderPointer(rowUnderPointer ? std::move(rowUnderPointer) : RowUnderPointer(ItemUnderCursor)),
      m_timer(this)
{
    m_timer.setInterval(kTickMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, &LongNameTooltips::tick);
    m_timer.start();
}

void LongNameTooltips::tick()
{
    updateFileList();
    updatePartialList();
}

void LongNameTooltips::updateFileList()
{
    const int row = m_rowUnderPointer(m_fileList);
    if (row < 0) return;
    // Measured in the list's own font, as the sideways scroll range is.
    const QFontMetricsF metrics(m_fileList.font());
    // A list 500 wide with a margin of 36.5 gives 463.5, rounded to the even 464; a name exactly
    // 464 wide gets no tooltip.
    const int limit = toolTipLimit(m_fileList.width(), metrics.horizontalAdvance(QStringLiteral("123456")));
    const QString name = rowText(m_fileList, row);
    m_fileList.setToolTip(needsToolTip(metrics.horizontalAdvance(name), limit) ? name : QString());
}

void LongNameTooltips::updatePartialList()
{
    const int row = m_rowUnderPointer(m_partialList);
    if (row >= 0) m_partialList.setToolTip(rowText(m_partialList, row));
}

}  // namespace harbrook
