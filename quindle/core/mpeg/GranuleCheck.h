#pragma once
// The structure of Layer III main data, granule by granule: each granule's scale factors and Huffman codes
// must take exactly the part2_3_length bits its side information gives, and code at most 576 lines. A bit error
// in a codeword usually turns it into a codeword of another length or another value (and so another number of
// sign and linbits bits): the decode then no longer ends where part2_3_length says. This needs neither a CRC
// nor a LAME MusicCRC, which most MP3 files lack.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/mpeg/Layer3Huffman.h"
#include "core/mpeg/Layer3SideInfo.h"
#include "core/mpeg/MpegHeader.h"

namespace quindle {

// Bits the scale factors of one granule and channel take (part2_length), from scalefac_compress, the block
// type, and in MPEG-1 the scale factors the second granule reuses (scfsi); in MPEG-2 and 2.5 with intensity
// stereo, the right channel has its own partitions.
unsigned scaleFactorBits(const Layer3SideInfo& info, int granule, int channel, const FrameHeader& header);

// Where the big-values regions end, in lines: region 0, region 1, region 2 (576 when the region is unused).
struct RegionBounds {
    unsigned region1Start = 0;
    unsigned region2Start = 0;
};
RegionBounds regionBounds(const GranuleChannelInfo& granule, const FrameHeader& header);

// What the decoding of one granule and channel found.
struct GranuleFinding {
    std::string damage;  // empty when scale factors, big values and count1 quads end exactly at part2_3_length
    // The big-values region ends in four lines none above 1. The standard partition (ISO/IEC 11172-3,
    // 2.4.3.4: zero pairs counted from the top, then quads of values up to 1, the rest big values) puts such lines
    // in the count1 region, and lame and shine follow it in every granule; after a bit error the decoder slips by
    // a codeword and the values at the end of the region change. Other encoders may partition otherwise, so the
    // caller weighs how often a stream does this.
    bool oddPartition = false;
    // A big-values region coded with a larger table than its largest value needs (see kTableFloor): what it is,
    // empty when every region's table fits. Weighed like an odd partition.
    std::string oddTable;
    bool smallTable = false;  // a region is coded with one of the tables 1 to 12
};

// Decodes one granule and channel whose main data starts at bit `start` of the reader. The caller has made sure
// that the granule lies inside the reader's bytes.
GranuleFinding checkGranule(MainDataReader& reader, std::size_t start, const GranuleChannelInfo& granule,
                            unsigned part2Bits, const RegionBounds& bounds);

struct MainDataResult {
    bool checked = false;     // false: the main data begins in bytes the check has not seen (see feed)
    int granules = 0;         // granule-channels decoded
    int damagedGranule = -1;  // the first granule (0 or 1) with a damaged channel, -1 when none
    std::string problem;      // what is wrong with it
    int oddGranule = -1;      // the first undamaged granule whose partition is odd (see GranuleFinding)
    std::string oddProblem;
};

// Follows the bit reservoir over the frames of a stream, keeping the main data bytes of the frames before, and
// checks every granule of every frame it is given.
class MainDataCheck {
public:
    // Forget the frames before: the next frame's main data can only be checked when it begins inside its own.
    void reset() { reservoir_.clear(); }
    // A Layer III frame of the stream, whole. A frame whose main_data_begin reaches back further than the bytes
    // seen since the stream began (or since reset) is not checked: at the start of a stream cut from a longer
    // one, those bytes are simply missing, and whether they are is the walk's business, not a bit error.
    MainDataResult feed(const std::uint8_t* frame, std::size_t length, const FrameHeader& header);

private:
    void keep(const std::uint8_t* mainData, std::size_t count);

    std::vector<std::uint8_t> reservoir_;  // the last main data bytes, as many as main_data_begin can reach
    std::vector<std::uint8_t> buffer_;     // one frame's main data with its reservoir part, padded with zeros
    bool smallTables_ = false;             // the stream has coded a region with one of the tables 1 to 12
};

}  // namespace quindle
