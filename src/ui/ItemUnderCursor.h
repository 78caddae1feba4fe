#pragma once

class QAbstractItemView;

namespace harbrook {

// The row of `list` under the mouse pointer, or -1 when the pointer is over no row (outside the
// list, or below its last row).
[[nodiscard]] int ItemUnderCursor(const QAbstractItemView& list);

}  // namespace harbrook
