#include "listgen/Megabytes.h"

namespace harbrook {
namespace {

constexpr std::uint64_t kBytesPerMegabyte = 1024 * 1024;

// The size in hundredths of a megabyte, rounded half to even. Worked in integers, so the halves
// (odd multiples of 131,072 bytes) are recognised exactly and no size can overflow.
std::uint64_t roundedHundredths(std::uint64_t bytes)
{
    const std::uint64_t whole = bytes / kBytesPerMegabyte;
    const std::uint64_t rest = bytes % kBytesPerMegabyte;  // below 2^20, so rest * 100 fits easily
    std::uint64_t hundredths = whole * 100 + rest * 100 / kBytesPerMegabyte;
    const std::uint64_t remainder = rest * 100 % kBytesPerMegabyte;
    const bool aboveHalf = remainder * 2 > kBytesPerMegabyte;
    const bool exactHalf = remainder * 2 == kBytesPerMegabyte;
    if (aboveHalf || (exactHalf && hundredths % 2 == 1)) ++hundredths;
    return hundredths;
}

}  // namespace

QString megabyteText(std::int64_t size, const QLocale& locale)
{
    // The magnitude as unsigned, so even the most negative value has one.
    const bool negative = size < 0;
    const std::uint64_t magnitude = negative ? ~static_cast<std::uint64_t>(size) + 1 : static_cast<std::uint64_t>(size);
    const std::uint64_t hundredths = roundedHundredths(magnitude);

    // At most 13 whole digits and 2 decimals, so the 15 significant digits always suffice.
    QString text = QString::number(hundredths / 100);
    const std::uint64_t fraction = hundredths % 100;
    if (fraction != 0) {
        text += locale.decimalPoint();
        text += QChar(u'0' + static_cast<char16_t>(fraction / 10));
        if (fraction % 10 != 0) text += QChar(u'0' + static_cast<char16_t>(fraction % 10));
    }
    if (negative && hundredths != 0) text.prepend(locale.negativeSign());
    return text;
}

}  // namespace harbrook
