#pragma once
// Checks inside one frame: the CRC-16 of protected frames and the Layer III side information.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/mpeg/MpegHeader.h"

namespace quindle {

// nullopt when the CRC cannot be computed (the frame is too short, or a free-format Layer II frame whose
// allocation table depends on a bitrate the header does not give); otherwise whether the stored CRC matches.
std::optional<bool> frameCrcMatches(const std::uint8_t* frame, std::size_t length, const FrameHeader& header);

// Layer III side information of one frame, reduced to what the checks need.
struct SideInfo {
    unsigned mainDataBegin = 0;  // bytes back into the bit reservoir
    unsigned part23Bits = 0;     // part2_3_length of all granules and channels
    std::string problem;         // empty when the values are possible
};

SideInfo parseSideInfo(const std::uint8_t* frame, std::size_t length, const FrameHeader& header);

// Follows main_data_begin and part2_3_length from frame to frame: the data of each frame must lie after
// the previous frame's data and inside the bytes that have arrived so far.
class BitReservoir {
public:
    void reset() { fed_ = 0, usedEndBits_ = 0, primed_ = false; }
    // Returns an empty string when the frame's main data fits, otherwise what is wrong.
    std::string feed(const SideInfo& info, std::size_t mainDataBytes);
    // Whole bytes between the end of the previous frame's main data and the start of the last frame's: encoders
    // pack main data tightly but for the bits to the next byte, and leave more only to drain a full reservoir.
    std::uint64_t gapBytes() const { return gapBits_ / 8; }

private:
    std::uint64_t gapBits_ = 0;
    std::uint64_t fed_ = 0;          // main-data bytes of all frames since the last reset
    std::uint64_t usedEndBits_ = 0;  // where the previous frame's main data ended, in bits
    bool primed_ = false;
};

}  // namespace quindle
