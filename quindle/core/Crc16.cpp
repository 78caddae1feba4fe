#include "Crc16.h"

#include <array>

namespace quindle {

namespace {

constexpr std::array<std::uint16_t, 256> makeMsbTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> makeReflectedTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
        table[i] = crc;
    }
    return table;
}

// Slicing by eight: eight tables let the reflected CRC take eight bytes a step (the MusicCRC runs over
// the whole audio, so this is the structure check's main cost after reading the frames).
constexpr std::array<std::array<std::uint16_t, 256>, 8> makeSlicedTables()
{
    std::array<std::array<std::uint16_t, 256>, 8> tables{};
    tables[0] = makeReflectedTable();
    for (std::size_t k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            tables[k][i] = static_cast<std::uint16_t>((tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF]);
    return tables;
}

constexpr auto msbTable = makeMsbTable();
constexpr auto sliced = makeSlicedTables();
constexpr const auto& reflectedTable = sliced[0];

}  // namespace

void FrameCrc::addBits(std::uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        const bool inBit = (value >> i) & 1;
        const bool topBit = crc_ & 0x8000;
        crc_ = static_cast<std::uint16_t>(crc_ << 1);
        if (inBit != topBit) crc_ ^= 0x8005;
    }
}

void FrameCrc::addBytes(const std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        crc_ = static_cast<std::uint16_t>((crc_ << 8) ^ msbTable[((crc_ >> 8) ^ bytes[i]) & 0xFF]);
}

std::uint16_t lameCrc(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc)
{
    for (; count >= 8; bytes += 8, count -= 8) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];  // little-endian load, any alignment
        v ^= crc;
        crc =
            static_cast<std::uint16_t>(sliced[7][v & 0xFF] ^ sliced[6][(v >> 8) & 0xFF] ^ sliced[5][(v >> 16) & 0xFF] ^
                                       sliced[4][(v >> 24) & 0xFF] ^ sliced[3][(v >> 32) & 0xFF] ^
                                       sliced[2][(v >> 40) & 0xFF] ^ sliced[1][(v >> 48) & 0xFF] ^ sliced[0][v >> 56]);
    }
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ reflectedTable[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

}  // namespace quindle
