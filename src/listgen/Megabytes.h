#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

namespace harbrook {

// A byte count as megabytes for the user: rounded to hundredths with exact halves going to the even
// hundredth, no trailing zeros, no grouping, and the locale's decimal separator ("1.5", "0.12",
// "2048", "1,5" under a decimal comma).
[[nodiscard]] QString megabyteText(std::int64_t size, const QLocale& locale = QLocale());

}  // namespace harbrook
