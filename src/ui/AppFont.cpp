/*
 * Loads Wine's Tahoma files into Qt only when no Tahoma family is installed, and builds the bold
 * caption font, choosing DejaVu Sans when present and Tahoma otherwise.
 */
#include "ui/AppFont.h"

#include <QFile>
#include <QFontDatabase>

namespace harbrook {

void loadTahoma()
{
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) return;
    for (const QString& file :
         {QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"), QStringLiteral("/usr/share/wine/fonts/tahomabd.ttf")}) {
        // A file that is not there is skipped, so a partial Wine install still loads what it has.
        if (QFile::exists(file)) QFontDatabase::addApplicationFont(file);
    }
}

QFont boldCaptionFont(double pointSize)
{
    const QString dejaVu = QStringLiteral("DejaVu Sans");
    QFont font(QFontDatabase::families().contains(dejaVu) ? dejaVu : QStringLiteral("Tahoma"));
    font.setPointSizeF(pointSize);
    font.setBold(true);
    return font;
}

}  // namespace harbrook
