#pragma once

#include <QStringList>

#include <functional>

class QListView;
class QWidget;

namespace harbrook {

class ExtentListView;

// The sideways scroll range of the file list. A row raises the extent only when it is wider than
// the extent so far, which already holds the margin, and the extent then becomes the row's width
// plus the width of "12345", rounded half to even. Rows of 100 and 125 with a margin of 30 give 130.
[[nodiscard]] int computeHorizontalExtent(const QStringList& rows, const std::function<double(const QString&)>& width);

// Measures the rows in the list's font and gives the list that extent.
void SetHorizontalExtent(ExtentListView& list, const QStringList& rows);

}  // namespace harbrook
