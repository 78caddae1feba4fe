#pragma once
// Decoding the Huffman codes of Layer III main data: a reader over the main data of a granule, and lookup
// tables built once from the code tables (Layer3HuffmanData), a few bits at a time.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quindle {

// Reads bits, most significant first, from a buffer that the owner pads with at least kPadding zero bytes past
// its data: a peek loads eight bytes from the position on, and a decode may overrun the granule's end by a
// codeword with its linbits and sign bits before the caller sees it, so no read needs a bounds check of its own.
class MainDataReader {
public:
    static constexpr std::size_t kPadding = 32;
    explicit MainDataReader(const std::uint8_t* padded) : data_(padded) { fill(); }
    std::size_t position() const { return pos_; }
    void seek(std::size_t bit)
    {
        pos_ = bit;
        fill();
    }
    // The next `count` bits (1 to 24) without taking them.
    std::uint32_t peek(int count) const { return static_cast<std::uint32_t>(cache_ >> (64 - count)); }
    // Takes `count` bits (at most 48, a codeword with its linbits and sign bits).
    void skip(std::size_t count)
    {
        pos_ += count;
        cache_ <<= count;
        cached_ -= static_cast<int>(count);
        if (cached_ < 32) fill();
    }

private:
    // The bits from the position on, kept in a register so that a decode waits for no load of its own.
    void fill()
    {
        std::uint64_t word;
        std::memcpy(&word, data_ + (pos_ >> 3), sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        cache_ = word << (pos_ & 7);
        cached_ = 64 - static_cast<int>(pos_ & 7);
    }

    const std::uint8_t* data_;
    std::size_t pos_ = 0;
    std::uint64_t cache_ = 0;  // the next bits, most significant first
    int cached_ = 0;           // how many of them are real (at least 32 after every step)
};

class HuffmanLookup {
public:
    // Builds the lookup of one code table of Layer3HuffmanData (by its index there).
    explicit HuffmanLookup(std::size_t codeTable);
    // The value of the codeword at the reader's position (see HuffmanCode::value), taking its bits; -1 when
    // the bits begin no codeword, which a complete table never allows.
    int decode(MainDataReader& reader) const { return decodeCoded(reader, 0, false); }
    // The same, also taking what follows the codeword in the bitstream: `linbits` more bits for each value of 15
    // (in tables with linbits), and a sign bit for each value that is not 0.
    int decodeWithSigns(MainDataReader& reader, std::size_t linbits) const
    {
        return decodeCoded(reader, linbits, true);
    }

private:
    int decodeCoded(MainDataReader& reader, std::size_t linbits, bool withSigns) const
    {
        int bits = rootBits_;
        std::size_t base = 0;
        for (;;) {
            const Entry& e = entries_[base + reader.peek(bits)];
            if (e.length) {
                reader.skip(withSigns ? e.length + e.signs + e.escapes * linbits : e.length);
                return int{e.value};
            }
            if (!e.subBits) return -1;
            reader.skip(static_cast<std::size_t>(bits));
            base = e.next;
            bits = e.subBits;
        }
    }

    // Branch-free decoding wants everything a codeword takes in its entry: the sign bits and escapes follow
    // from the value alone.
    struct Entry {
        std::uint32_t next = 0;    // where the next level starts
        std::uint8_t value = 0;    // a leaf's value
        std::uint8_t length = 0;   // a leaf: the bits its codeword takes at this level; 0: another level
        std::uint8_t subBits = 0;  // bits the next level looks at; 0 with length 0: no codeword
        std::uint8_t signs = 0;    // values that are not 0, each followed by a sign bit
        std::uint8_t escapes = 0;  // values of 15 in a pair, each followed by linbits bits in tables with linbits
    };
    struct Code {
        std::uint32_t bits;
        int length;
        std::uint16_t value;
    };
    void build(std::size_t base, int levelBits, const std::vector<Code>& codes);

    bool quad_ = false;
    int rootBits_ = 0;
    std::vector<Entry> entries_;
};

// The lookup for a granule's table_select (1-31 except 4 and 14; nullptr for those and 0) and its linbits.
const HuffmanLookup* pairLookup(unsigned tableSelect);
int pairLinbits(unsigned tableSelect);
// The lookup for count1table_select 0 (quad table A); table B is four plain bits.
const HuffmanLookup& quadLookupA();

}  // namespace quindle
