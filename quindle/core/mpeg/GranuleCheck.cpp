#include "core/mpeg/GranuleCheck.h"

#include <algorithm>
#include <array>

namespace quindle {

namespace {

constexpr unsigned kLines = 576;            // frequency lines of a granule
constexpr std::size_t kMaxReservoir = 511;  // main_data_begin has 9 bits in MPEG-1 (8 in MPEG-2 and 2.5)

// The long-block scale factor band edges, in lines, per sample rate (ISO/IEC 11172-3 Table B.8, 13818-3
// Table B.2 and the MPEG-2.5 extension, whose 11 and 12 kHz bands are both MPEG-2's at 22 kHz, as in lame,
// libmpg123 and ffmpeg).
using LongBands = std::array<unsigned short, 23>;
constexpr LongBands kBands44 = {0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
                                74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576};
constexpr LongBands kBands48 = {0,  4,  8,   12,  16,  20,  24,  30,  36,  42,  50, 60,
                                72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576};
constexpr LongBands kBands32 = {0,  4,   8,   12,  16,  20,  24,  30,  36,  44,  54, 66,
                                82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576};
constexpr LongBands kBands22 = {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
                                116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576};
constexpr LongBands kBands24 = {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
                                114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576};
constexpr LongBands kBands8 = {0,   12,  24,  36,  48,  60,  72,  88,  108, 132, 160, 192,
                               232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576};

const LongBands& longBands(std::uint32_t sampleRate)
{
    switch (sampleRate) {
        case 44100:
            return kBands44;
        case 48000:
            return kBands48;
        case 32000:
            return kBands32;
        case 24000:
            return kBands24;
        case 8000:
            return kBands8;
        default:  // 22050, 16000, 11025, 12000
            return kBands22;
    }
}

// MPEG-1: bits of each scale factor in the first and second band groups, by scalefac_compress.
constexpr std::array<unsigned, 16> kSlen1 = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
constexpr std::array<unsigned, 16> kSlen2 = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// MPEG-2 and 2.5: scale factor bands per partition, [partition table][long, short, mixed][partition]
// (ISO/IEC 13818-3 Table 2.4.3.2); tables 3 to 5 are the right channel's under intensity stereo.
constexpr unsigned char kLsfBands[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

unsigned lsfScaleFactorBits(const GranuleChannelInfo& g, bool intensityRight)
{
    std::array<unsigned, 4> slen = {0, 0, 0, 0};
    int table = 0;
    unsigned sfc = g.scalefacCompress;
    if (!intensityRight) {
        if (sfc < 400) {
            slen = {(sfc >> 4) / 5, (sfc >> 4) % 5, (sfc % 16) >> 2, sfc % 4};
            table = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen = {(sfc >> 2) / 5, (sfc >> 2) % 5, sfc % 4, 0};
            table = 1;
        } else {
            sfc -= 500;
            slen = {sfc / 3, sfc % 3, 0, 0};
            table = 2;
        }
    } else {
        unsigned isc = sfc >> 1;
        if (isc < 180) {
            slen = {isc / 36, (isc % 36) / 6, (isc % 36) % 6, 0};
            table = 3;
        } else if (isc < 244) {
            isc -= 180;
            slen = {(isc % 64) >> 4, (isc % 16) >> 2, isc % 4, 0};
            table = 4;
        } else {
            isc -= 244;
            slen = {isc / 3, isc % 3, 0, 0};
            table = 5;
        }
    }
    const int block = g.windowSwitching && g.blockType == 2 ? (g.mixedBlock ? 2 : 1) : 0;
    unsigned bits = 0;
    for (std::size_t i = 0; i < 4; ++i) bits += kLsfBands[table][block][i] * slen[i];
    return bits;
}

// Whether the bits from `from` up to `to` are all ones. Encoders that fill a granule up to its part2_3_length
// (shine does) write ones: in both quad tables a run of ones codes quads of zeros, which decoders take as nothing.
bool onesBetween(MainDataReader& reader, std::size_t from, std::size_t to)
{
    reader.seek(from);
    while (reader.position() < to) {
        const int count = static_cast<int>(std::min<std::size_t>(to - reader.position(), 24));
        if (reader.peek(count) != (1u << count) - 1) return false;
        reader.skip(static_cast<std::size_t>(count));
    }
    return true;
}

// Sign bits after a quad of table B, by its four bits: one for each value that is 1, that is each bit that is 0.
constexpr std::array<unsigned char, 16> kQuadBSigns = {4, 3, 3, 2, 3, 2, 2, 1, 3, 2, 2, 1, 2, 1, 1, 0};

// The smallest value a region's largest value can be for an encoder to pick this table. Encoders (lame, and so
// ffmpeg's libmp3lame; shine) choose each region's table from its largest value: among the tables without linbits,
// the group of tables that first covers it (1; 2-3; 5-6; 7-9; 10-12; 13 and 15), and among the two families with
// linbits, in each the table with the fewest linbits that covers it. So a region whose largest value a smaller table
// would cover was not coded so: after a bit error its largest value is often not the one the encoder saw.
constexpr std::array<unsigned, 32> kTableFloor = {
    0, 1,  2,  2,  0,   3,   3,   4,    4, 4, 6, 6, 6, 8, 0, 8,  // tables without linbits
    8, 17, 19, 23, 31,  79,  271, 1039,                          // 16-23: linbits 1, 2, 3, 4, 6, 8, 10, 13
    8, 31, 47, 79, 143, 271, 527, 2063,                          // 24-31: linbits 4, 5, 6, 7, 8, 9, 11, 13
};

// What the count1 quads would take in each quad table, up to the last quad that is not zero (zero quads after it
// are filling, or lines the encoder left out of the region). Encoders (lame, shine) code the region with the table
// that takes fewer bits, table A when both take the same; the sign bits are the same in both and left out.
class Count1Cost {
public:
    void add(int quad)
    {
        running_ += kLengthA[static_cast<std::size_t>(quad)];
        ++quads_;
        if (quad != 0) {
            bitsA_ = running_;
            bitsB_ = 4 * quads_;
        }
    }
    unsigned betterTable() const { return bitsA_ > bitsB_ ? 1 : 0; }

private:
    // Codeword lengths of quad table A by value (ISO/IEC 11172-3 Table B.7, table A); table B takes four bits.
    static constexpr std::array<unsigned char, 16> kLengthA = {1, 4, 4, 5, 4, 6, 5, 6, 4, 5, 5, 6, 5, 6, 6, 6};
    unsigned running_ = 0;
    unsigned quads_ = 0;
    unsigned bitsA_ = 0;
    unsigned bitsB_ = 0;
};

std::string bitsText(std::size_t bits)
{
    return std::to_string(bits) + (bits == 1 ? " bit" : " bits");
}

}  // namespace

unsigned scaleFactorBits(const Layer3SideInfo& info, int granule, int channel, const FrameHeader& h)
{
    const GranuleChannelInfo& g = info.granule[granule][channel];
    if (h.isLsf()) {
        const bool intensityRight = channel == 1 && h.channelMode == 1 && (h.modeExtension & 1);
        return lsfScaleFactorBits(g, intensityRight);
    }
    const unsigned slen1 = kSlen1[g.scalefacCompress & 15];
    const unsigned slen2 = kSlen2[g.scalefacCompress & 15];
    if (g.windowSwitching && g.blockType == 2) return (g.mixedBlock ? 17 : 18) * slen1 + 18 * slen2;
    // The second granule leaves out the band groups whose scale factors it takes from the first.
    const unsigned scfsi = granule == 0 ? 0 : info.scfsi[channel];
    unsigned bits = 0;
    if (!(scfsi & 8)) bits += 6 * slen1;
    if (!(scfsi & 4)) bits += 5 * slen1;
    if (!(scfsi & 2)) bits += 5 * slen2;
    if (!(scfsi & 1)) bits += 5 * slen2;
    return bits;
}

RegionBounds regionBounds(const GranuleChannelInfo& g, const FrameHeader& h)
{
    const LongBands& bands = longBands(h.sampleRate);
    if (g.windowSwitching) {
        // Fixed regions: short blocks start region 1 after three short bands of three windows; long and mixed
        // blocks after eight long bands. There is no region 2.
        const unsigned region1 = g.blockType == 2 && !g.mixedBlock ? (h.sampleRate == 8000 ? 72u : 36u) : bands[8];
        return {region1, kLines};
    }
    const std::size_t region1Band = std::min<std::size_t>(g.region0Count + 1, 22);
    const std::size_t region2Band = std::min<std::size_t>(g.region0Count + g.region1Count + 2, 22);
    return {bands[region1Band], bands[region2Band]};
}

namespace {

// Decodes a pair of a table with linbits, taking its linbits and sign bits, and raises `largest` to the largest
// value of the pair with its linbits.
int decodeEscaped(const HuffmanLookup& lookup, MainDataReader& reader, std::size_t linbits, unsigned& largest)
{
    const int value = lookup.decode(reader);
    if (value < 0) return value;
    for (const unsigned v : {unsigned(value) >> 4, unsigned(value) & 15u}) {
        if (v == 15) {
            largest = std::max(largest, 15 + reader.peek(static_cast<int>(linbits)));
            reader.skip(linbits);
        }
        if (v != 0) reader.skip(1);
    }
    return value;
}

std::string decodeGranule(MainDataReader& reader, std::size_t start, const GranuleChannelInfo& g, unsigned part2Bits,
                          const RegionBounds& bounds, bool& oddPartition, std::string& oddTable, bool& smallTable)
{
    const std::size_t end = start + g.part23Length;
    if (part2Bits > g.part23Length)
        return "its scale factors take " + bitsText(part2Bits) + ", more than its part2_3_length of " +
               bitsText(g.part23Length);
    if (g.bigValues * 2 > kLines) return "big_values is " + std::to_string(g.bigValues) + ", over 288 pairs";
    reader.seek(start + part2Bits);
    const unsigned bigLines = g.bigValues * 2;
    const std::array<unsigned, 3> regionEnds = {std::min(bounds.region1Start, bigLines),
                                                std::min(std::max(bounds.region1Start, bounds.region2Start), bigLines),
                                                bigLines};
    unsigned line = 0;
    int lastPairs[2] = {0, 0};  // the largest value of the pair before the last decoded one, and of the last
    for (std::size_t region = 0; region < 3; ++region) {
        const unsigned regionEnd = regionEnds[region];
        if (line >= regionEnd) continue;
        const unsigned table = g.tableSelect[region];
        if (table == 0) {  // every pair of the region is zero and takes no bits
            lastPairs[0] = regionEnd - line >= 4 ? 0 : lastPairs[1];
            lastPairs[1] = 0;
            line = regionEnd;
            continue;
        }
        const HuffmanLookup* lookup = pairLookup(table);
        if (!lookup)
            return "it codes big values with Huffman table " + std::to_string(table) + ", which does not exist";
        const std::size_t linbits = static_cast<std::size_t>(pairLinbits(table));
        if (table <= 12) smallTable = true;
        unsigned regionMax = 0;
        for (; line < regionEnd; line += 2) {
            const int value =
                linbits ? decodeEscaped(*lookup, reader, linbits, regionMax) : lookup->decodeWithSigns(reader, 0);
            if (value < 0) return "its big values hold bits that are no codeword";
            lastPairs[0] = lastPairs[1];
            lastPairs[1] = std::max(value >> 4, value & 15);
            regionMax = std::max(regionMax, static_cast<unsigned>(lastPairs[1]));
            if (reader.position() > end)
                return "its big values run past part2_3_length, at line " + std::to_string(line) + " of " +
                       std::to_string(bigLines);
        }
        if (regionMax < kTableFloor[table] && oddTable.empty()) {
            oddTable = "its region " + std::to_string(region) + " is coded with table " + std::to_string(table) +
                       " though its largest value, " + std::to_string(regionMax) + ", fits a smaller table";
        }
    }
    oddPartition = bigLines >= 4 && std::max(lastPairs[0], lastPairs[1]) <= 1;
    // Count1 quads until part2_3_length is used up. Filling ones may follow the last real quad (they decode as
    // quads of zeros), up to line 576 and past it; the last quad of such filling may then reach past the end.
    const HuffmanLookup& quadA = quadLookupA();
    std::size_t quadStart = reader.position();
    Count1Cost cost;
    while (reader.position() < end) {
        if (line + 4 > kLines) {
            const std::size_t left = end - reader.position();
            if (onesBetween(reader, reader.position(), end)) break;
            return "its count1 quads reach line 576 " + bitsText(left) + " before part2_3_length ends";
        }
        quadStart = reader.position();
        int quad = 0;
        if (g.count1Table) {  // table B: four bits, the quad's values inverted, then the sign bits
            quad = static_cast<int>(~reader.peek(4) & 15u);
            reader.skip(4 + kQuadBSigns[reader.peek(4)]);
        } else if (quad = quadA.decodeWithSigns(reader, 0); quad < 0) {
            return "its count1 quads hold bits that are no codeword";
        }
        cost.add(quad);
        line += 4;
    }
    if (const std::size_t past = reader.position() - end; past > 0 && !onesBetween(reader, quadStart, end))
        return "its last count1 quad ends " + bitsText(past) + " past part2_3_length";
    if (oddTable.empty() && cost.betterTable() != g.count1Table)
        oddTable = std::string("its count1 quads take ") + (g.count1Table ? "fewer" : "more") + " bits in table " +
                   (g.count1Table ? "A" : "B") + " than in the table it is coded with";
    return {};
}

}  // namespace

GranuleFinding checkGranule(MainDataReader& reader, std::size_t start, const GranuleChannelInfo& granule,
                            unsigned part2Bits, const RegionBounds& bounds)
{
    GranuleFinding finding;
    finding.damage = decodeGranule(reader, start, granule, part2Bits, bounds, finding.oddPartition, finding.oddTable,
                                   finding.smallTable);
    if (!finding.damage.empty()) {
        finding.oddPartition = false;
        finding.oddTable.clear();
    }
    return finding;
}

void MainDataCheck::keep(const std::uint8_t* mainData, std::size_t count)
{
    if (count >= kMaxReservoir) {
        reservoir_.assign(mainData + (count - kMaxReservoir), mainData + count);
        return;
    }
    reservoir_.insert(reservoir_.end(), mainData, mainData + count);
    if (reservoir_.size() > kMaxReservoir)
        reservoir_.erase(reservoir_.begin(),
                         reservoir_.begin() + static_cast<std::ptrdiff_t>(reservoir_.size() - kMaxReservoir));
}

MainDataResult MainDataCheck::feed(const std::uint8_t* frame, std::size_t length, const FrameHeader& h)
{
    MainDataResult result;
    Layer3SideInfo info;
    if (h.layer != 3 || !readLayer3SideInfo(frame, length, h, info)) {
        reset();
        return result;
    }
    const std::uint8_t* mainData = frame + layer3MainDataOffset(h);
    const std::size_t mainBytes = length - layer3MainDataOffset(h);
    if (info.mainDataBegin > reservoir_.size()) {
        keep(mainData, mainBytes);
        return result;
    }
    const std::size_t back = info.mainDataBegin;
    buffer_.assign(reservoir_.end() - static_cast<std::ptrdiff_t>(back), reservoir_.end());
    buffer_.insert(buffer_.end(), mainData, mainData + mainBytes);
    const std::size_t available = buffer_.size() * 8;
    buffer_.resize(buffer_.size() + MainDataReader::kPadding, 0);
    keep(mainData, mainBytes);

    result.checked = true;
    MainDataReader reader(buffer_.data());
    std::size_t bit = 0;
    for (int gr = 0; gr < info.granules; ++gr) {
        for (int ch = 0; ch < info.channels; ++ch) {
            const GranuleChannelInfo& g = info.granule[gr][ch];
            GranuleFinding finding;
            if (bit + g.part23Length > available) {
                finding.damage = "its part2_3_length reaches " + bitsText(bit + g.part23Length - available) +
                                 " past the main data of the frame and the reservoir";
            } else {
                finding = checkGranule(reader, bit, g, scaleFactorBits(info, gr, ch, h), regionBounds(g, h));
            }
            const auto where = [&] {
                return "in granule " + std::to_string(gr + 1) +
                       (info.channels == 2 ? ", channel " + std::to_string(ch + 1) : std::string()) + ", ";
            };
            if (!finding.damage.empty()) {
                result.damagedGranule = gr;
                result.problem = where() + finding.damage;
                return result;
            }
            // Shine codes every region with table 13 or 15 or a table with linbits, whatever its largest value:
            // the table rule holds only for a stream whose encoder has shown that it picks the small tables.
            if (!smallTables_) finding.oddTable.clear();
            smallTables_ = smallTables_ || finding.smallTable;
            if ((finding.oddPartition || !finding.oddTable.empty()) && result.oddGranule < 0) {
                result.oddGranule = gr;
                result.oddProblem =
                    where() + (finding.oddPartition
                                   ? "its big values end in four lines none above 1, which belong to the count1 region"
                                   : finding.oddTable);
            }
            ++result.granules;
            bit += g.part23Length;
        }
    }
    return result;
}

}  // namespace quindle
