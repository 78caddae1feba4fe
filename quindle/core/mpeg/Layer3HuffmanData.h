#pragma once
// The Huffman code tables of Layer III as data (ISO/IEC 11172-3 Annex B; MPEG-2 and 2.5 use the same ones).
// Layer3HuffmanData.cpp is generated from tables/layer3-huffman-tables.txt by tables/make_layer3_huffman.py.

#include <cstdint>
#include <span>

namespace quindle {

struct HuffmanCode {
    std::uint8_t value;   // a pair: x << 4 | y; a quad: v << 3 | w << 2 | x << 1 | y
    std::uint8_t length;  // bits of the codeword
    std::uint32_t bits;   // the codeword, most significant bit first in the bitstream
};

struct HuffmanCodeTable {
    const char* name;  // "table 7", "quad A"
    int number;        // table_select of a pair table; count1table_select (0 or 1) of a quad table
    int size;          // a pair table's values run from 0 to size - 1; 0 for a quad table
    std::span<const HuffmanCode> codes;
    bool isQuad() const { return size == 0; }
};

// Pair tables 1-3, 5-13, 15, 16 (whose codes tables 17-23 share) and 24 (for 25-31), then quad tables A and B.
std::span<const HuffmanCodeTable> layer3HuffmanCodeTables();

}  // namespace quindle
