#pragma once

#include <QDate>
#include <QString>

#include <functional>

namespace harbrook {

// Where the list generator reads today's date; the tests fix it.
using DateSource = std::function<QDate()>;

[[nodiscard]] QDate currentDate();

// The date as month-day-year with hyphens ("03-15-2005"), whatever the locale, so list headers and
// suggested file names look the same everywhere.
[[nodiscard]] QString listDateText(const QDate& date);

}  // namespace harbrook
