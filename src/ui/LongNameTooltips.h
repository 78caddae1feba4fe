#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class QAbstractItemView;

namespace harbrook {

// The widest a row's name may be before the file list shows it in full as its tooltip: the list's
// outer width less the width of "123456", rounded half to even. A name shows as a tooltip only when
// it is strictly wider than that.
[[nodiscard]] int toolTipLimit(int listOuterWidth, double marginWidth);
[[nodiscard]] bool needsToolTip(double nameWidth, int limit);

// Watches the mouse pointer every 75 ms over the file list and the incomplete-download list.
// Over a file-list row whose name does not fit, the file list's tooltip becomes that name; over a
// row that fits, it has none. Over a row of the incomplete-download list, that list's tooltip is
// the row's name. Away from the rows both tooltips stay as they are, so the file list keeps its
// "Downloaded Files" from the layout until the pointer first rests on a row.
class LongNameTooltips : public QObject {
    Q_OBJECT
public:
    using RowUnderPointer = std::function<int(const QAbstractItemView&)>;

    // Starts the timer at once. Both lists must outlive this object (make it their window's child).
    LongNameTooltips(QAbstractItemView& fileList, QAbstractItemView& partialList, QObject* parent,
                     RowUnderPointer rowUnderPointer = {});

    // One tick of the timer.
    void tick();
    [[nodiscard]] const QTimer& timer() const { return m_timer; }

private:
    void updateFileList();
    void updatePartialList();

    QAbstractItemView& m_fileList;
    QAbstractItemView& m_partialList;
    RowUnderPointer m_rowUnderPointer;
    QTimer m_timer;
};

}  // namespace harbrook
