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

constexpr auto msbTable = makeMsbTable();
constexpr auto reflectedTable = makeReflectedTable();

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
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ reflectedTable[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

}  // namespace quindle
