#pragma once
// Small helpers for the sentences of findings and repair results.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quindle {

// 4000123 -> "4,000,123": large byte offsets are easier to read in groups of three.
inline std::string groupDigits(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, ',');
    return digits;
}

// 4000123 -> "byte 4,000,123"
inline std::string atByte(std::uint64_t offset)
{
    return "byte " + groupDigits(offset);
}

// (3, "frame") -> "3 frames", (1, "frame") -> "1 frame"
inline std::string plural(std::uint64_t count, const char* word)
{
    return groupDigits(count) + " " + word + (count == 1 ? "" : "s");
}

// 125.4 -> "2:05"
inline std::string minutesSeconds(double seconds)
{
    const auto total = static_cast<long long>(std::llround(seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

// "ID3v2.3" -> "an ID3v2.3", "APEv2" -> "an APEv2", "Lyrics3v2" -> "a Lyrics3v2"
inline std::string withArticle(const std::string& name)
{
    return (name.empty() || std::string("AEIOU").find(name[0]) == std::string::npos ? "a " : "an ") + name;
}

// "a WAV audio file" -> "WAV audio file", "an Ogg file" -> "Ogg file"
inline std::string withoutArticle(const std::string& name)
{
    for (const char* article : {"a ", "an "})
        if (name.rfind(article, 0) == 0) return name.substr(std::char_traits<char>::length(article));
    return name;
}

}  // namespace quindle
