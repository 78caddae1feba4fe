#pragma once
// Reads a run of bits, most significant bit first, from a bounded stretch of bytes. Bits past the end read
// as zeros, so a field cut off by the end of a frame never reads out of bounds; has() tells whether it fits.

#include <cstddef>
#include <cstdint>

namespace quindle {

class BitReader {
public:
    BitReader(const std::uint8_t* bytes, std::size_t count) : bytes_(bytes), bits_(count * 8) {}
    bool has(std::size_t count) const { return pos_ + count <= bits_; }
    std::uint32_t read(int count)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++pos_) {
            const std::uint8_t byte = pos_ < bits_ ? bytes_[pos_ >> 3] : 0;
            value = (value << 1) | ((byte >> (7 - (pos_ & 7))) & 1);
        }
        return value;
    }

private:
    const std::uint8_t* bytes_;
    std::size_t bits_;
    std::size_t pos_ = 0;
};

}  // namespace quindle
