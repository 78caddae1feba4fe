#include "ui/AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace harbrook {

QIcon appIcon()
{
    // A plain placeholder: a blue square with a white "H" at the three sizes the windows use.
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(QColor(0x2a, 0x5d, 0xa8));
        QPainter painter(&pixmap);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(size * 3 / 4);
        painter.setFont(font);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("H"));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace harbrook
