#pragma once
// Decoding the Huffman codes of Layer III main data: a reader over the main data of a granule, and lookup
// tables built once from the code tables (Layer3HuffmanData), a few bits at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quindle {

// Reads bits, most significant first, from a buffer that the owner pads with at least kPadding zero bytes past
// `bytes`: a peek runs up to four bytes ahead of the position, and a decode may overrun the granule's end by a
// codeword before the caller sees it, so no read ever needs a bounds check of its own.
class MainDataReader {
public:
    static constexpr std::size_t kPadding = 16;
    explicit MainDataReader(const std::uint8_t* padded) : data_(padded) {}
    std::size_t position() const { return pos_; }
    void seek(std::size_t bit) { pos_ = bit; }
    // The next `count` bits (1 to 24) without taking them.
    std::uint32_t peek(int count) const
    {
        const std::uint8_t* p = data_ + (pos_ >> 3);
        const std::uint32_t word = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                   (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        return (word << (pos_ & 7)) >> (32 - count);
    }
    void skip(std::size_t count) { pos_ += count; }

private:
    const std::uint8_t* data_;
    std::size_t pos_ = 0;
};

class HuffmanLookup {
public:
    // Builds the lookup of one code table of Layer3HuffmanData (by its index there).
    explicit HuffmanLookup(std::size_t codeTable);
    // The value of the codeword at the reader's position (see HuffmanCode::value), taking its bits; -1 when
    // the bits begin no codeword, which a complete table never allows.
    int decode(MainDataReader& reader) const
    {
        int bits = rootBits_;
        std::size_t base = 0;
        for (;;) {
            const Entry& e = entries_[base + reader.peek(bits)];
            if (e.length) {
                reader.skip(e.length);
                return e.next;
            }
            if (!e.subBits) return -1;
            reader.skip(static_cast<std::size_t>(bits));
            base = e.next;
            bits = e.subBits;
        }
    }

private:
    struct Entry {
        std::uint32_t next = 0;    // a leaf's value, or where the next level starts
        std::uint8_t length = 0;   // a leaf: the bits its codeword takes at this level; 0: another level
        std::uint8_t subBits = 0;  // bits the next level looks at; 0 with length 0: no codeword
    };
    struct Code {
        std::uint32_t bits;
        int length;
        std::uint16_t value;
    };
    void build(std::size_t base, int levelBits, const std::vector<Code>& codes);

    int rootBits_ = 0;
    std::vector<Entry> entries_;
};

// The lookup for a granule's table_select (1-31 except 4 and 14; nullptr for those and 0) and its linbits.
const HuffmanLookup* pairLookup(unsigned tableSelect);
int pairLinbits(unsigned tableSelect);
// The lookup for count1table_select 0 (quad table A); table B is four plain bits.
const HuffmanLookup& quadLookupA();

}  // namespace quindle
