#include "core/mpeg/Crc16.h"

#include <array>
#include <bit>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

}  // namespace

// The matrices below let four stretches of a block be summed at the same time, and let the effect of a few
// changed bytes on the CRC of a long stretch be worked out without reading the rest again.
std::uint16_t applyCrcMatrix(const CrcMatrix& m, std::uint16_t v)
{
    std::uint16_t out = 0;
    for (int i = 0; v; ++i, v >>= 1)
        if (v & 1) out ^= m[static_cast<std::size_t>(i)];
    return out;
}

CrcMatrix multiplyCrcMatrices(const CrcMatrix& a, const CrcMatrix& b)
{
    CrcMatrix out{};
    for (std::size_t i = 0; i < 16; ++i) out[i] = applyCrcMatrix(a, b[i]);
    return out;
}

CrcMatrix lameCrcZeroBytes(std::size_t count)
{
    CrcMatrix power{}, result{};
    for (std::size_t i = 0; i < 16; ++i) {
        const auto bit = static_cast<std::uint16_t>(1u << i);
        power[i] = static_cast<std::uint16_t>((bit >> 8) ^ reflectedTable[bit & 0xFF]);  // one zero byte
        result[i] = bit;                                                                 // identity
    }
    for (; count; count >>= 1) {
        if (count & 1) result = multiplyCrcMatrices(power, result);
        power = multiplyCrcMatrices(power, power);
    }
    return result;
}

#if defined(__x86_64__) || defined(__i386__)
// Carry-less multiplication (PCLMULQDQ) folds 64 bytes a step, in four 16-byte lanes, without tables. Bits are
// reflected: bit i of a 128-bit lane is the coefficient of x^(127 - i). Folding a lane forward by D bits
// multiplies its low half by x^(D+64) and its high half by x^D modulo the polynomial; the constants are those
// powers, taken one lower because the product of two reflected halves comes out one degree short.
constexpr std::uint32_t kPolynomial = 0x18005;  // x^16 + x^15 + x^2 + 1, the normal form of 0xA001

constexpr std::uint64_t reflectedPower(unsigned n)  // x^n mod P, as 64 reflected bits
{
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= kPolynomial;
    }
    std::uint64_t out = 0;
    for (unsigned d = 0; d < 16; ++d)
        if (r & (1u << d)) out |= std::uint64_t{1} << (63 - d);
    return out;
}

struct FoldConstants {
    std::uint64_t low, high;  // multiply the lane's low and high 64 bits
};
constexpr FoldConstants foldBy(unsigned bits)
{
    return {reflectedPower(bits + 63), reflectedPower(bits - 1)};
}

__attribute__((target("pclmul,sse4.1"))) __m128i fold(__m128i lane, const FoldConstants& k)
{
    const __m128i constants = _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00), _mm_clmulepi64_si128(lane, constants, 0x11));
}

// Returns the CRC of the first `blocks` * 64 bytes, given the register before them.
__attribute__((target("pclmul,sse4.1"))) std::uint16_t foldedCrc(const std::uint8_t* bytes, std::size_t blocks,
                                                                 std::uint16_t crc)
{
    static constexpr FoldConstants by512 = foldBy(512), by384 = foldBy(384), by256 = foldBy(256), by128 = foldBy(128);
    const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    // The register enters as the first two message bytes XORed with it.
    __m128i lane0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(crc));
    __m128i lane1 = load(bytes + 16), lane2 = load(bytes + 32), lane3 = load(bytes + 48);
    for (std::size_t b = 1; b < blocks; ++b) {
        const std::uint8_t* p = bytes + 64 * b;
        lane0 = _mm_xor_si128(fold(lane0, by512), load(p));
        lane1 = _mm_xor_si128(fold(lane1, by512), load(p + 16));
        lane2 = _mm_xor_si128(fold(lane2, by512), load(p + 32));
        lane3 = _mm_xor_si128(fold(lane3, by512), load(p + 48));
    }
    const __m128i all =
        _mm_xor_si128(_mm_xor_si128(fold(lane0, by384), fold(lane1, by256)), _mm_xor_si128(fold(lane2, by128), lane3));
    // What is left is a 16-byte message with the same CRC; the table finishes it.
    alignas(16) std::uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), all);
    std::uint16_t out = 0;
    for (const std::uint8_t byte : rest)
        out = static_cast<std::uint16_t>((out >> 8) ^ reflectedTable[(out ^ byte) & 0xFF]);
    return out;
}

bool hasCarrylessMultiply()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

std::uint16_t lameCrc(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc)
{
#if defined(__x86_64__) || defined(__i386__)
    if (count >= 64 && hasCarrylessMultiply()) {
        const std::size_t blocks = count / 64;
        crc = foldedCrc(bytes, blocks, crc);
        bytes += 64 * blocks;
        count -= 64 * blocks;
    }
#endif
    // Without carry-less multiplication: four independent stretches side by side keep the processor's load
    // units busy; one chain alone waits on each table lookup before the next can start.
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
        thread_local CrcMatrix shifts[3];
        if (cachedQuarter != quarter) {
            for (std::size_t k = 0; k < 3; ++k) shifts[k] = lameCrcZeroBytes((k + 1) * quarter);
            cachedQuarter = quarter;
        }
        crc = static_cast<std::uint16_t>(applyCrcMatrix(shifts[2], c0) ^ applyCrcMatrix(shifts[1], c1) ^
                                         applyCrcMatrix(shifts[0], c2) ^ c3);
        bytes += 4 * quarter;
        count -= 4 * quarter;
    }
    for (; count >= 8; bytes += 8, count -= 8) crc = sliceStep(crc, bytes);
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ reflectedTable[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

}  // namespace quindle
