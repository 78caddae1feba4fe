#pragma once
// Small helpers for the sentences of findings.

#include <cstdint>
#include <string>

namespace quindle {

// 4000123 -> "4,000,123": large byte offsets are easier to read in groups of three.
inline std::string groupDigits(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, ',');
    return digits;
}

}  // namespace quindle
