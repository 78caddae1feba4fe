#pragma once
// One MPEG audio frame header (MPEG 1, 2 and 2.5; Layers I, II and III).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quindle {

enum class MpegVersion : std::uint8_t { V25 = 0, V2 = 2, V1 = 3 };

struct FrameHeader {
    MpegVersion version = MpegVersion::V1;
    int layer = 3;                // 1, 2 or 3
    bool protectedByCrc = false;  // a CRC-16 follows the header
    int bitrateIndex = 0;         // 0 means free format
    int sampleRateIndex = 0;
    bool padding = false;
    int channelMode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int modeExtension = 0;
    std::uint32_t bitrate = 0;  // bits per second, 0 for free format
    std::uint32_t sampleRate = 0;
    std::size_t length = 0;  // whole frame in bytes, 0 for free format (found by the walker)

    bool isLsf() const { return version != MpegVersion::V1; }  // MPEG-2 and 2.5 ("low sampling frequencies")
    int channels() const { return channelMode == 3 ? 1 : 2; }
    int samplesPerFrame() const;
    std::size_t slotBytes() const { return layer == 1 ? 4 : 1; }  // size of one padding slot
    std::size_t sideInfoBytes() const;                            // Layer III only
    // Frame length for a free-format frame whose unpadded length is known.
    std::size_t lengthWithPadding(std::size_t unpadded) const { return unpadded + (padding ? slotBytes() : 0); }
    // The fields that may not change from frame to frame inside one stream (mono or not included: encoders
    // do not switch, so a switch means two files were joined).
    std::uint32_t streamKey() const;
    std::string describe() const;  // "MPEG-1 Layer III, 44100 Hz"
};

// Parses the four bytes at p; nullopt when they are no valid header.
std::optional<FrameHeader> parseFrameHeader(const std::uint8_t* p);

// Unpadded frame length of a frame of this kind at this bitrate (also used to bound free format).
std::size_t frameLengthFor(const FrameHeader& header, std::uint32_t bitrate);

std::string versionName(MpegVersion version);
std::string channelModeName(int mode);

}  // namespace quindle
