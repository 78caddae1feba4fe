#include "Crc16.h"

#include <array>
#include <bit>
#include <cstring>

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

namespace {

std::uint16_t sliceStep(std::uint16_t crc, const std::uint8_t* bytes)
{
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, bytes, sizeof v);  // one load, any alignment
    } else {
        for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
    }
    v ^= crc;
    return static_cast<std::uint16_t>(sliced[7][v & 0xFF] ^ sliced[6][(v >> 8) & 0xFF] ^ sliced[5][(v >> 16) & 0xFF] ^
                                      sliced[4][(v >> 24) & 0xFF] ^ sliced[3][(v >> 32) & 0xFF] ^
                                      sliced[2][(v >> 40) & 0xFF] ^ sliced[1][(v >> 48) & 0xFF] ^ sliced[0][v >> 56]);
}

// The CRC is linear over GF(2) (start value 0, nothing XORed at the end), so the CRC of A followed by B is the
// CRC of A pushed through |B| zero bytes, XOR the CRC of B. Pushing through zero bytes is a 16x16 bit matrix,
// raised to a power by squaring. This lets four stretches of a block be summed at the same time.
using Matrix = std::array<std::uint16_t, 16>;  // column i: the image of bit i

std::uint16_t apply(const Matrix& m, std::uint16_t v)
{
    std::uint16_t out = 0;
    for (int i = 0; v; ++i, v >>= 1)
        if (v & 1) out ^= m[static_cast<std::size_t>(i)];
    return out;
}

Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix out{};
    for (std::size_t i = 0; i < 16; ++i) out[i] = apply(a, b[i]);
    return out;
}

Matrix zeroBytesMatrix(std::size_t count)
{
    Matrix power{}, result{};
    for (std::size_t i = 0; i < 16; ++i) {
        const auto bit = static_cast<std::uint16_t>(1u << i);
        power[i] = static_cast<std::uint16_t>((bit >> 8) ^ reflectedTable[bit & 0xFF]);  // one zero byte
        result[i] = bit;                                                                 // identity
    }
    for (; count; count >>= 1) {
        if (count & 1) result = multiply(power, result);
        power = multiply(power, power);
    }
    return result;
}

}  // namespace

std::uint16_t lameCrc(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc)
{
    // Four independent stretches side by side keep the processor's load units busy; one chain alone waits on
    // each table lookup before the next can start.
    constexpr std::size_t kParallelFrom = 4096;
    if (count >= kParallelFrom) {
        const std::size_t quarter = (count / 4) & ~std::size_t{7};
        const std::uint8_t* p1 = bytes + quarter;
        const std::uint8_t* p2 = p1 + quarter;
        const std::uint8_t* p3 = p2 + quarter;
        std::uint16_t c0 = crc, c1 = 0, c2 = 0, c3 = 0;
        for (std::size_t i = 0; i < quarter; i += 8) {
            c0 = sliceStep(c0, bytes + i);
            c1 = sliceStep(c1, p1 + i);
            c2 = sliceStep(c2, p2 + i);
            c3 = sliceStep(c3, p3 + i);
        }
        // The analyser feeds blocks of one size, so the three shift matrices are kept for the last size seen.
        thread_local std::size_t cachedQuarter = 0;
        thread_local Matrix shifts[3];
        if (cachedQuarter != quarter) {
            for (std::size_t k = 0; k < 3; ++k) shifts[k] = zeroBytesMatrix((k + 1) * quarter);
            cachedQuarter = quarter;
        }
        crc = static_cast<std::uint16_t>(apply(shifts[2], c0) ^ apply(shifts[1], c1) ^ apply(shifts[0], c2) ^ c3);
        bytes += 4 * quarter;
        count -= 4 * quarter;
    }
    for (; count >= 8; bytes += 8, count -= 8) crc = sliceStep(crc, bytes);
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ reflectedTable[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

}  // namespace quindle
