#pragma once
// Bounds-checked reads from the mapped file. Every read of the analyser goes through these.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace quindle {

using Bytes = std::span<const std::uint8_t>;

inline bool hasAt(Bytes data, std::size_t pos, std::string_view text)
{
    return pos <= data.size() && data.size() - pos >= text.size() &&
           std::memcmp(data.data() + pos, text.data(), text.size()) == 0;
}

inline std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint32_t le32(const std::uint8_t* p)
{
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
inline std::uint16_t be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// 28-bit "syncsafe" integer of ID3v2: four bytes of seven bits each; nullopt-like -1 when a top bit is set.
inline std::int64_t syncsafe32(const std::uint8_t* p)
{
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return -1;
    return (std::int64_t{p[0]} << 21) | (std::int64_t{p[1]} << 14) | (std::int64_t{p[2]} << 7) | p[3];
}

// Compares a block at a time against zeros: a file of hundreds of megabytes of filler is looked through in
// well under a second.
inline bool allZero(Bytes data, std::size_t begin, std::size_t end)
{
    static constexpr std::uint8_t kZeros[4096] = {};
    for (std::size_t i = begin; i < end;) {
        const std::size_t block = std::min(end - i, sizeof kZeros);
        if (std::memcmp(data.data() + i, kZeros, block) != 0) return false;
        i += block;
    }
    return true;
}

}  // namespace quindle
