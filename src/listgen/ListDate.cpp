#include "listgen/ListDate.h"

namespace harbrook {

QDate currentDate()
{
    return QDate::currentDate();
}

QString listDateText(const QDate& date)
{
    // Numbers alone, no month names: QDate::toString with a format is locale-independent for these.
    return date.toString(u"MM-dd-yyyy");
}

}  // namespace harbrook
