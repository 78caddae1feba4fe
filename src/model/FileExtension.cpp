/*
 * Takes the text after a name's last dot: "a.tar.gz" gives "gz".
 */
#include "model/FileExtension.h"

namespace harbrook {

QString FileExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.mid(dot + 1);
}

}  // namespace harbrook
