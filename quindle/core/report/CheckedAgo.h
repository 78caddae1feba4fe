#pragma once
// How long ago a result was made, in the words the command line and the window both use.

#include <cstdint>
#include <string>

namespace quindle {

// How long ago `then` was at `now` (seconds since 1970): "checked 3 days ago", "checked 1 minute ago", "checked
// just now". A `then` after `now` (a clock set back since) is "just now" too.
inline std::string checkedAgo(std::int64_t then, std::int64_t now)
{
    const std::int64_t seconds = now - then;
    if (seconds < 1) return "checked just now";
    struct Unit {
        std::int64_t seconds;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{86400 * 365, "year"}, {86400 * 30, "month"}, {86400 * 7, "week"}, {86400, "day"},
                                      {3600, "hour"},        {60, "minute"},        {1, "second"}};
    for (const Unit& unit : kUnits) {
        if (seconds < unit.seconds) continue;
        const std::int64_t count = seconds / unit.seconds;
        return "checked " + std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s") + " ago";
    }
    return "checked just now";
}

}  // namespace quindle
