/*
 * Parses the four bytes of an MPEG audio frame header into a FrameHeader. It rejects reserved
 * field values and derives the sample rate, the bitrate and, when the bitrate is not free, the
 * padded frame length. The other methods derive per-frame sizes from the parsed fields.
 */
#include "core/mpeg/MpegHeader.h"

namespace quindle {

namespace {

// kbit/s by [MPEG-1 ? 0 : 1][layer - 1][index]
constexpr std::uint16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

constexpr std::uint32_t kSampleRates[3] = {44100, 48000, 32000};

}  // namespace

int FrameHeader::samplesPerFrame() const
{
    if (layer == 1) return 384;
    if (layer == 2) return 1152;
    return isLsf() ? 576 : 1152;
}

std::size_t FrameHeader::sideInfoBytes() const
{
    // Side information is 17 or 32 bytes in MPEG-1 and 9 or 17 in MPEG-2 and 2.5, the smaller size
    // for mono.
    if (!isLsf()) return channels() == 1 ? 17 : 32;
    return channels() == 1 ? 9 : 17;
}

std::uint32_t FrameHeader::streamKey() const
{
    // Example: an MPEG-1 Layer III, index-0, non-free, stereo header gives 3 << 8 | 3 << 4 | 0 =
    // 0x330.
    return (static_cast<std::uint32_t>(version) << 8) | (static_cast<std::uint32_t>(layer) << 4) |
           static_cast<std::uint32_t>(sampleRateIndex) | (bitrateIndex == 0 ? 0x1000u : 0u) |
           (channelMode == 3 ? 0x2000u : 0u);
}

std::size_t frameLengthFor(const FrameHeader& header, std::uint32_t bitrate)
{
    if (header.sampleRate == 0) return 0;
    if (header.layer == 1) return (12 * std::size_t{bitrate} / header.sampleRate) * 4;
    const std::size_t factor = (header.layer == 3 && header.isLsf()) ? 72 : 144;
    // Example: MPEG-1 Layer III at 128000 bit/s and 44100 Hz gives 144 * 128000 / 44100 = 417
    // after truncation, and 418 with padding.
    return factor * bitrate / header.sampleRate;
}

std::optional<FrameHeader> parseFrameHeader(const std::uint8_t* p)
{
    // Checks the 11 set sync bits.
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
    const int versionBits = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int sampleRateIndex = (p[2] >> 2) & 3;
    const int emphasis = p[3] & 3;
    // Rejects the reserved values: version 1, layer 0, bitrate index 15, sample rate index 3 and
    // emphasis 2.
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 15 || sampleRateIndex == 3 || emphasis == 2)
        return std::nullopt;

    FrameHeader h;
    h.version = static_cast<MpegVersion>(versionBits);
    // Layer bits 3, 2 and 1 map to Layers I, II and III.
    h.layer = 4 - layerBits;
    // The protection bit is clear when a CRC follows.
    h.protectedByCrc = (p[1] & 1) == 0;
    h.bitrateIndex = bitrateIndex;
    h.sampleRateIndex = sampleRateIndex;
    h.padding = (p[2] >> 1) & 1;
    h.channelMode = p[3] >> 6;
    h.modeExtension = (p[3] >> 4) & 3;
    // Example: index 0 gives 44100 Hz in MPEG-1, 22050 Hz in MPEG-2 and 11025 Hz in MPEG-2.5.
    const int shift = h.version == MpegVersion::V1 ? 0 : (h.version == MpegVersion::V2 ? 1 : 2);
    h.sampleRate = kSampleRates[sampleRateIndex] >> shift;
    h.bitrate = std::uint32_t{kBitrates[h.isLsf() ? 1 : 0][h.layer - 1][bitrateIndex]} * 1000;
    // Free format (index 0) leaves length at 0 for the walker to find.
    if (bitrateIndex != 0) h.length = h.lengthWithPadding(frameLengthFor(h, h.bitrate));
    return h;
}

std::string versionName(MpegVersion version)
{
    switch (version) {
        case MpegVersion::V1:
            return "MPEG-1";
        case MpegVersion::V2:
            return "MPEG-2";
        case MpegVersion::V25:
            return "MPEG-2.5";
    }
    // Reached only by a value outside the enum's three members.
    return "MPEG";
}

std::string channelModeName(int mode)
{
    static const char* const names[] = {"stereo", "joint stereo", "dual channel", "mono"};
    // Masking keeps any int inside the four names.
    return names[mode & 3];
}

std::string FrameHeader::describe() const
{
    static const char* const layers[] = {"I", "II", "III"};
    return versionName(version) + " Layer " + layers[layer - 1] + ", " + std::to_string(sampleRate) + " Hz";
}

}  // namespace quindle
