/*
 * Builds the shared icon from pictures drawn at 16, 32 and 48 pixels.
 */
#include "ui/AppIcon.h"

#include "ui/Pictures.h"

#include <QPixmap>

namespace harbrook {

QIcon appIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48}) icon.addPixmap(QPixmap::fromImage(drawAppIcon(size)));
    return icon;
}

}  // namespace harbrook
