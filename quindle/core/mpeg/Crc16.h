#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace quindle {

// MPEG frame protection: CRC-16, polynomial 0x8005, MSB first, start value 0xFFFF, fed bit by bit because
// Layers I and II protect a bit count that is not a whole number of bytes.
class FrameCrc {
public:
    void addBits(std::uint32_t value, int count);
    void addBytes(const std::uint8_t* bytes, std::size_t count);
    std::uint16_t value() const { return crc_; }

private:
    std::uint16_t crc_ = 0xFFFF;
};

// The LAME tag's own checksum and its MusicCRC: CRC-16, reflected polynomial 0xA001, start value 0.
std::uint16_t lameCrc(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc = 0);

// The LAME CRC is linear over GF(2) (start value 0, nothing XORed at the end): the CRC of A followed by B is
// the CRC of A pushed through |B| zero bytes, XOR the CRC of B. Pushing a register through zero bytes is a
// 16x16 bit matrix; column i is the image of bit i.
using CrcMatrix = std::array<std::uint16_t, 16>;
CrcMatrix lameCrcZeroBytes(std::size_t count);  // raised to the power by squaring
std::uint16_t applyCrcMatrix(const CrcMatrix& m, std::uint16_t v);
CrcMatrix multiplyCrcMatrices(const CrcMatrix& a, const CrcMatrix& b);  // a after b

}  // namespace quindle
