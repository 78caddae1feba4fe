#pragma once
// Lengths of time as a clock shows them: "3:05", or "1:02:03" from an hour on.

#include <QString>

#include <algorithm>
#include <cmath>

namespace quindle::window {

inline QString clockText(double seconds)
{
    const long long whole = std::max(0LL, std::llround(seconds));
    if (whole >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(whole / 3600)
            .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(whole % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace quindle::window
