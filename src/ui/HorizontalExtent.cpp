/*
 * Turns measured row widths into the file list's sideways scroll range; the measuring function is
 * passed in, so tests can supply invented widths.
 */
#include "ui/HorizontalExtent.h"

#include "ui/ExtentListView.h"

#include <QFontMetricsF>

#include <cmath>

namespace harbrook {

int computeHorizontalExtent(const QStringList& rows, const std::function<double(const QString&)>& width)
{
    const double margin = width(QStringLiteral("12345"));
    double extent = 0;
    for (const QString& row : rows) {
        // With a margin of 30, rows 100 then 140 give 130, then 170; a following row of 130 leaves
        // 170.
        const double rowWidth = width(row);
        // std::nearbyint rounds halves to even under the default rounding mode.
        if (rowWidth > extent) extent = std::nearbyint(margin + rowWidth);
    }
    return static_cast<int>(extent);
}

void SetHorizontalExtent(ExtentListView& list, const QStringList& rows)
{
    // Measured in the list's current font, so a font change needs a fresh call.
    const QFontMetricsF metrics(list.font());
    list.setHorizontalExtent(
        computeHorizontalExtent(rows, [&metrics](const QString& text) { return metrics.horizontalAdvance(text); }));
}

}  // namespace harbrook
