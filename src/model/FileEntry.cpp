/*
 * Converts file times between Unix seconds and fractional day numbers counted from 1899-12-30, and
 * turns raw name bytes into display text.
 */
#include "model/FileEntry.h"

#include <cmath>

namespace harbrook {

// Day 0 is 1899-12-30; the Unix epoch falls on day 25569.
constexpr double kUnixEpochDay = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

double dateFromUnixTime(std::int64_t seconds, std::uint32_t nanoseconds)
{
    return kUnixEpochDay + (static_cast<double>(seconds) + nanoseconds / 1e9) / kSecondsPerDay;
}

std::int64_t unixTimeFromDate(double date)
{
    // Rounds to the nearest second: day 25570.5 gives 1.5 × 86400 = 129600.
    return static_cast<std::int64_t>(std::llround((date - kUnixEpochDay) * kSecondsPerDay));
}

QString displayName(const std::string& rawBytes)
{
    return QString::fromUtf8(rawBytes.data(), static_cast<qsizetype>(rawBytes.size()));
}

}  // namespace harbrook
