#pragma once
// The side information of a Layer III frame, every field of every granule (MPEG-1: two granules a frame;
// MPEG-2 and 2.5: one, with the fields of "low sampling frequencies").

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/mpeg/MpegHeader.h"

namespace quindle {

struct GranuleChannelInfo {
    unsigned part23Length = 0;  // bits of scale factors and Huffman codes
    unsigned bigValues = 0;     // pairs coded with the big-values tables
    unsigned globalGain = 0;
    unsigned scalefacCompress = 0;  // 4 bits in MPEG-1, 9 in MPEG-2 and 2.5
    bool windowSwitching = false;
    unsigned blockType = 0;  // 0 normal, 1 start, 2 short, 3 stop
    bool mixedBlock = false;
    std::array<unsigned, 3> tableSelect = {0, 0, 0};  // the third only without window switching
    std::array<unsigned, 3> subblockGain = {0, 0, 0};
    unsigned region0Count = 0;
    unsigned region1Count = 0;
    bool preflag = false;  // MPEG-1 only; MPEG-2 derives it from scalefac_compress
    bool scalefacScale = false;
    unsigned count1Table = 0;  // 0: quad table A, 1: quad table B
};

struct Layer3SideInfo {
    unsigned mainDataBegin = 0;              // bytes back into the bit reservoir
    std::array<unsigned, 2> scfsi = {0, 0};  // MPEG-1: four bits per channel, band groups reusing granule 0's
    int granules = 0;
    int channels = 0;
    std::array<std::array<GranuleChannelInfo, 2>, 2> granule = {};  // [granule][channel]
};

// Where the side information starts and how long the frame's header part is: header, CRC, side information.
std::size_t layer3SideInfoOffset(const FrameHeader& header);
std::size_t layer3MainDataOffset(const FrameHeader& header);

// Reads the side information of the Layer III frame at `frame`; false when the frame is too short to hold it.
bool readLayer3SideInfo(const std::uint8_t* frame, std::size_t length, const FrameHeader& header, Layer3SideInfo& info);

}  // namespace quindle
