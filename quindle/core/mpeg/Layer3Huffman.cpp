/*
 * Builds multi-level lookup tables for the Layer III Huffman code tables, so a codeword is decoded
 * by peeking a few bits at a time. Each HuffmanLookup keeps every level in one vector. A root
 * entry either holds a whole codeword's result or points to a sub-level that reads the next bits.
 * One shared Lookups instance, built on first use, maps each table_select to its lookup.
 * pairLookup, pairLinbits and quadLookupA are the only ways callers reach it.
 */
#include "core/mpeg/Layer3Huffman.h"

#include <algorithm>
#include <array>
#include <bit>

#include "core/mpeg/Layer3HuffmanData.h"

namespace quindle {

namespace {

// Caps each level at 2^10 entries. Codewords longer than the level spill into sub-levels reached
// through an extra lookup.
constexpr int kMaxLevelBits = 10;  // a level of at most 1024 entries: nearly every codeword takes one look

}  // namespace

HuffmanLookup::HuffmanLookup(std::size_t codeTable)
{
    const HuffmanCodeTable& table = layer3HuffmanCodeTables()[codeTable];
    quad_ = table.isQuad();
    std::vector<Code> codes;
    // Starts at 1 so that even a table of one-bit codes gets a level of at least two entries.
    int longest = 1;
    for (const HuffmanCode& c : table.codes) {
        codes.push_back({c.bits, c.length, c.value});
        longest = std::max(longest, int{c.length});
    }
    // Example: a table whose longest codeword is 19 bits gets a 10-bit root. Its longer codes then
    // land in sub-levels of min(9, 10) = 9 bits.
    rootBits_ = std::min(longest, kMaxLevelBits);
    entries_.resize(std::size_t{1} << rootBits_);
    build(0, rootBits_, codes);
}

// Fills the level at `base` of 2^levelBits entries with `codes`, whose lengths count the bits still to read.
// Codes that end inside the level fill every entry they begin; longer ones share a next level per prefix.
void HuffmanLookup::build(std::size_t base, int levelBits, const std::vector<Code>& codes)
{
    // The codes too long for this level, grouped by their first levelBits bits; each non-empty
    // group becomes one sub-level.
    std::vector<std::vector<Code>> longer(std::size_t{1} << levelBits);
    for (const Code& c : codes) {
        if (c.length <= levelBits) {
            const int free = levelBits - c.length;
            // Example: code 101 (3 bits) in a 10-bit level gives free = 7 and first = 5 << 7 =
            // 640. Entries 640 to 767 all hold the leaf, so any peek that starts with 101 finds
            // it.
            const std::size_t first = std::size_t{c.bits} << free;
            Entry leaf;
            leaf.value = static_cast<std::uint8_t>(c.value);
            leaf.length = static_cast<std::uint8_t>(c.length);
            if (quad_) {
                // A quad value packs four one-bit magnitudes, so its set bits count the sign bits
                // that follow. Quads have no escapes.
                leaf.signs = static_cast<std::uint8_t>(std::popcount(unsigned{c.value}));
            } else {
                // Example: value 0xF3 gives x = 15 and y = 3, so two sign bits and one escape that
                // takes linbits more bits.
                const unsigned x = c.value >> 4, y = c.value & 15u;
                leaf.signs = static_cast<std::uint8_t>((x != 0) + (y != 0));
                leaf.escapes = static_cast<std::uint8_t>((x == 15) + (y == 15));
            }
            for (std::size_t i = 0; i < (std::size_t{1} << free); ++i) entries_[base + first + i] = leaf;
            continue;
        }
        // Drops the prefix that indexes this level; only the remaining bits are indexed in the
        // sub-level.
        const int rest = c.length - levelBits;
        longer[c.bits >> rest].push_back({c.bits & ((1u << rest) - 1), rest, c.value});
    }
    for (std::size_t prefix = 0; prefix < longer.size(); ++prefix) {
        if (longer[prefix].empty()) continue;
        int longest = 1;
        for (const Code& c : longer[prefix]) longest = std::max(longest, c.length);
        const int subBits = std::min(longest, kMaxLevelBits);
        // Indices are used rather than references because the resize, and the recursive build, may
        // reallocate entries_.
        const std::size_t next = entries_.size();
        entries_.resize(next + (std::size_t{1} << subBits));
        Entry level;
        level.next = static_cast<std::uint32_t>(next);
        level.subBits = static_cast<std::uint8_t>(subBits);
        // length stays 0 in this entry, which makes decodeCoded skip the prefix bits and descend
        // to the sub-level.
        entries_[base + prefix] = level;
        build(next, subBits, longer[prefix]);
    }
}

namespace {

// tables holds one lookup per code table, in the same order as layer3HuffmanCodeTables.
struct Lookups {
    std::vector<HuffmanLookup> tables;
    std::array<int, 32> bySelect{};  // index into `tables`, -1 for none
    int quadA = -1;
    Lookups()
    {
        bySelect.fill(-1);
        const auto codeTables = layer3HuffmanCodeTables();
        std::array<int, 32> byNumber{};
        byNumber.fill(-1);
        for (std::size_t i = 0; i < codeTables.size(); ++i) {
            tables.emplace_back(i);
            const HuffmanCodeTable& t = codeTables[i];
            if (t.isQuad()) {
                // Only quad table A gets a lookup here; table B is read as plain bits.
                if (t.number == 0) quadA = static_cast<int>(i);
            } else if (t.number >= 0 && t.number < 32) {
                byNumber[static_cast<std::size_t>(t.number)] = static_cast<int>(i);
            }
        }
        // Tables 17-23 use table 16's codewords and 25-31 table 24's, with more linbits.
        for (std::size_t select = 1; select < 32; ++select)
            bySelect[select] = byNumber[select < 16 ? select : select < 24 ? 16 : 24];
    }
};

const Lookups& lookups()
{
    // Built once, on the first call, and shared by every later call.
    static const Lookups instance;
    return instance;
}

// Linbits per table_select, indexed the same way as bySelect.
constexpr std::array<int, 32> kLinbits = {0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,
                                          1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};

}  // namespace

const HuffmanLookup* pairLookup(unsigned tableSelect)
{
    if (tableSelect >= 32) return nullptr;
    const int index = lookups().bySelect[tableSelect];
    // Selects with no table (0, and numbers the data has no table for) stay -1 and give nullptr.
    return index < 0 ? nullptr : &lookups().tables[static_cast<std::size_t>(index)];
}

int pairLinbits(unsigned tableSelect)
{
    return tableSelect < 32 ? kLinbits[tableSelect] : 0;
}

const HuffmanLookup& quadLookupA()
{
    return lookups().tables[static_cast<std::size_t>(lookups().quadA)];
}

}  // namespace quindle
