#include "ui/AppFont.h"

#include <QFile>
#include <QFontDatabase>

namespace harbrook {

void loadTahoma()
{
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) return;
    for (const QString& file :
         {QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"), QStringLiteral("/usr/share/wine/fonts/tahomabd.ttf")}) {
        if (QFile::exists(file)) QFontDatabase::addApplicationFont(file);
    }
}

}  // namespace harbrook
