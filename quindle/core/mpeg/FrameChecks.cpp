/*
 * Checks one frame from the inside. It recomputes the CRC-16 over the bits each layer protects,
 * and it reduces Layer III side information to main_data_begin, the summed part2_3_length and the
 * first impossible value found. BitReservoir then follows that data across frames. BitReservoir
 * keeps running byte and bit positions between calls to feed, so frames must be fed in stream
 * order, with reset called when a stream starts over.
 */
#include "core/mpeg/FrameChecks.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/input/Bytes.h"
#include "core/mpeg/BitReader.h"
#include "core/mpeg/Crc16.h"
#include "core/mpeg/Layer3SideInfo.h"

namespace quindle {

namespace {

// (1) -> "1 byte", (300, "more ") -> "300 more bytes"
std::string bytes(std::uint64_t count, const char* before = "")
{
    return std::to_string(count) + " " + before + (count == 1 ? "byte" : "bytes");
}

// Subbands coded per channel before joint stereo shares the rest. In mode 1, mode_extension 0 to 3
// gives a bound of 4, 8, 12 or 16; otherwise all 32.
int jointStereoBound(const FrameHeader& h)
{
    if (h.channelMode == 1) return 4 + 4 * h.modeExtension;
    return 32;
}

// Bits of the bit allocation field per subband for Layer II, by allocation table.
struct Layer2Table {
    int subbands;
    int (*nbal)(int sb);
};
constexpr Layer2Table kLayer2Tables[] = {
    {27, [](int sb) { return sb < 11   ? 4
                             : sb < 23 ? 3
                                       : 2; }},
    {30, [](int sb) { return sb < 11   ? 4
                             : sb < 23 ? 3
                                       : 2; }},
    {8, [](int sb) { return sb < 2 ? 4 : 3; }},
    {12, [](int sb) { return sb < 2 ? 4 : 3; }},
    {30, [](int sb) { return sb < 4    ? 4
                             : sb < 11 ? 3
                                       : 2; }},
};

// Picks the table from the per-channel bitrate in kbit/s and the sample rate, and LSF streams
// always get table 4. Example: 128000 bit/s stereo at 44100 Hz gives 64 per channel, so table 0.
int layer2TableIndex(const FrameHeader& h, std::uint32_t bitrate)
{
    if (h.isLsf()) return 4;
    const std::uint32_t perChannel = bitrate / 1000 / static_cast<std::uint32_t>(h.channels());
    if ((h.sampleRate == 48000 && perChannel >= 56) || (perChannel >= 56 && perChannel <= 80)) return 0;
    if (h.sampleRate != 48000 && perChannel >= 96) return 1;
    if (h.sampleRate != 32000 && perChannel <= 48) return 2;
    return 3;
}

}  // namespace

std::optional<bool> frameCrcMatches(const std::uint8_t* frame, std::size_t length, const FrameHeader& h)
{
    if (!h.protectedByCrc || length < 6) return std::nullopt;
    FrameCrc crc;
    // The CRC covers header bytes 2 and 3, then the protected bits that follow the stored CRC at
    // bytes 4 and 5.
    crc.addBytes(frame + 2, 2);
    const std::uint8_t* body = frame + 6;
    const std::size_t bodyBytes = length - 6;
    const int channels = h.channels();
    if (h.layer == 3) {
        if (bodyBytes < h.sideInfoBytes()) return std::nullopt;
        crc.addBytes(body, h.sideInfoBytes());
    } else if (h.layer == 1) {
        const int bound = channels == 1 ? 32 : jointStereoBound(h);
        // Four allocation bits per subband, for each channel below the bound and once above it.
        // Example: joint stereo with bound 8 gives 4 * (8*2 + 24) = 160 bits.
        const std::size_t bits = static_cast<std::size_t>(4 * (bound * channels + (32 - bound)));
        if (bodyBytes * 8 < bits) return std::nullopt;
        BitReader reader(body, bodyBytes);
        for (std::size_t i = 0; i < bits; i += 4) crc.addBits(reader.read(4), 4);
    } else {
        if (h.bitrate == 0) return std::nullopt;
        const Layer2Table& table = kLayer2Tables[layer2TableIndex(h, h.bitrate)];
        const int bound = std::min(channels == 1 ? table.subbands : jointStereoBound(h), table.subbands);
        BitReader reader(body, bodyBytes);
        int allocation[2][32] = {};
        for (int sb = 0; sb < table.subbands; ++sb) {
            const int bits = table.nbal(sb);
            for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
                if (!reader.has(static_cast<std::size_t>(bits))) return std::nullopt;
                allocation[ch][sb] = static_cast<int>(reader.read(bits));
                crc.addBits(static_cast<std::uint32_t>(allocation[ch][sb]), bits);
            }
            // Above the bound, the right channel takes the left's allocation, so the selection
            // loop below counts it for both channels.
            if (sb >= bound && channels == 2) allocation[1][sb] = allocation[0][sb];
        }
        // Each nonzero allocation carries 2 protected bits of scale factor selection information.
        for (int sb = 0; sb < table.subbands; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                if (allocation[ch][sb]) {
                    if (!reader.has(2)) return std::nullopt;
                    crc.addBits(reader.read(2), 2);
                }
    }
    return crc.value() == be16(frame + 4);
}

SideInfo parseSideInfo(const std::uint8_t* frame, std::size_t length, const FrameHeader& h)
{
    SideInfo info;
    Layer3SideInfo full;
    if (!readLayer3SideInfo(frame, length, h, full)) {
        info.problem = "the frame is too short for its side information";
        return info;
    }
    info.mainDataBegin = full.mainDataBegin;
    for (int gr = 0; gr < full.granules; ++gr) {
        for (int ch = 0; ch < full.channels; ++ch) {
            const GranuleChannelInfo& g = full.granule[gr][ch];
            info.part23Bits += g.part23Length;
            // Only the first problem found is kept, which is why each later check tests that
            // problem is still empty.
            if (g.windowSwitching && g.blockType == 0 && info.problem.empty())
                info.problem = "a granule switches windows but names the normal block type";
            if (g.bigValues > 288 && info.problem.empty())
                info.problem =
                    "big_values is " + std::to_string(g.bigValues) + ", more than the 288 a granule can hold";
            // Window-switching granules select two big-value tables, others three. Selections are
            // checked only when the granule has big values.
            const int tableCount = g.windowSwitching ? 2 : 3;
            for (int i = 0; i < tableCount && g.bigValues > 0; ++i)
                if ((g.tableSelect[i] == 4 || g.tableSelect[i] == 14) && info.problem.empty())
                    info.problem =
                        "it selects Huffman table " + std::to_string(g.tableSelect[i]) + ", which does not exist";
        }
    }
    return info;
}

std::string BitReservoir::feed(const SideInfo& info, std::size_t mainDataBytes)
{
    std::string problem;
    // A stream that starts without its reservoir (cut from a longer one, or after a header frame that carried
    // data) is playable: assume the bytes the first frame reaches back for were there.
    if (!primed_ && info.mainDataBegin > fed_) fed_ = info.mainDataBegin;
    const std::uint64_t available = fed_;
    if (info.mainDataBegin > available)
        problem = "main_data_begin reaches " + bytes(info.mainDataBegin) + " back, but only " + bytes(available) +
                  " came before";
    // This is where the frame's main data starts, in bits from the first byte fed. Example: fed_
    // 1000 and mainDataBegin 200 give 800 * 8 = 6400.
    const std::uint64_t startBits = (available - std::min<std::uint64_t>(info.mainDataBegin, available)) * 8;
    if (problem.empty() && primed_ && startBits < usedEndBits_)
        problem = "its main data overlaps the previous frame's by " + bytes((usedEndBits_ - startBits + 7) / 8);
    // Unused bits between the previous frame's data and this one's; this is 0 for the first frame.
    gapBits_ = primed_ && startBits > usedEndBits_ ? startBits - usedEndBits_ : 0;
    const std::uint64_t endBits = startBits + info.part23Bits;
    // fed_ grows only after the start is found, since main_data_begin counts back from earlier
    // frames' bytes.
    fed_ += mainDataBytes;
    if (problem.empty() && endBits > fed_ * 8)
        problem = "part2_3_length needs " + bytes((endBits - fed_ * 8 + 7) / 8, "more ") +
                  " than the frame and the reservoir hold";
    // The end is clamped to the bytes fed, so an overlong part2_3_length does not make the next
    // frame's overlap check reach past the data.
    usedEndBits_ = std::min<std::uint64_t>(endBits, fed_ * 8);
    primed_ = true;
    return problem;
}

}  // namespace quindle
