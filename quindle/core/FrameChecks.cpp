/*
 * Checks MPEG audio frames at the bit level. frameCrcMatches rebuilds a protected frame's CRC-16
 * and compares it with the stored one. parseSideInfo reads Layer III side information and keeps
 * the first inconsistency. BitReservoir::feed, called once per frame in stream order, tracks where
 * each frame's main data lies. All of them read fields through BitReader, most significant bit
 * first.
 */
#include "FrameChecks.h"

#include <algorithm>

#include "Bytes.h"
#include "Crc16.h"

namespace quindle {

namespace {

class BitReader {
public:
    BitReader(const std::uint8_t* bytes, std::size_t count) : bytes_(bytes), bits_(count * 8) {}
    bool has(std::size_t count) const { return pos_ + count <= bits_; }
    std::uint32_t read(int count)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++pos_) {
            // Bits past the end read as zero while the position still advances, so read never
            // touches memory beyond the buffer; callers check has() first.
            const std::uint8_t byte = pos_ < bits_ ? bytes_[pos_ >> 3] : 0;
            value = (value << 1) | ((byte >> (7 - (pos_ & 7))) & 1);
        }
        return value;
    }

private:
    const std::uint8_t* bytes_;
    std::size_t bits_;
    std::size_t pos_ = 0;
};

int jointStereoBound(const FrameHeader& h)
{
    // Channel mode 1 keeps 4 + 4·modeExtension subbands per channel, so extension 2 gives 12;
    // every other mode keeps all 32 separate.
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

int layer2TableIndex(const FrameHeader& h, std::uint32_t bitrate)
{
    if (h.isLsf()) return 4;
    // Kilobits per second per channel: 192000 bit/s in stereo gives 96.
    const std::uint32_t perChannel = bitrate / 1000 / static_cast<std::uint32_t>(h.channels());
    // Traced: 44100 Hz stereo at 128 kbit/s is 64 per channel, table 0; at 192 kbit/s it is 96,
    // table 1; 48000 Hz mono at 32 kbit/s gives 2, 32000 Hz mono gives 3.
    if ((h.sampleRate == 48000 && perChannel >= 56) || (perChannel >= 56 && perChannel <= 80)) return 0;
    if (h.sampleRate != 48000 && perChannel >= 96) return 1;
    if (h.sampleRate != 32000 && perChannel <= 48) return 2;
    return 3;
}

}  // namespace

std::optional<bool> frameCrcMatches(const std::uint8_t* frame, std::size_t length, const FrameHeader& h)
{
    // nullopt means the CRC could not be checked (no CRC in the frame, or too few bytes), not that
    // it failed.
    if (!h.protectedByCrc || length < 6) return std::nullopt;
    FrameCrc crc;
    // The CRC starts with header bytes 2 and 3; bytes 0–1 are skipped, and bytes 4–5, the stored
    // CRC, are only compared at the end.
    crc.addBytes(frame + 2, 2);
    const std::uint8_t* body = frame + 6;
    const std::size_t bodyBytes = length - 6;
    const int channels = h.channels();
    if (h.layer == 3) {
        if (bodyBytes < h.sideInfoBytes()) return std::nullopt;
        crc.addBytes(body, h.sideInfoBytes());
    } else if (h.layer == 1) {
        const int bound = channels == 1 ? 32 : jointStereoBound(h);
        // One 4-bit allocation per channel below the bound and one shared above it: stereo with
        // bound 12 gives 4·(24 + 20) = 176 bits.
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
            // Copying the shared allocation lets the loop below add channel 1's two bits for that
            // subband as well.
            if (sb >= bound && channels == 2) allocation[1][sb] = allocation[0][sb];
        }
        // Each nonzero allocation adds two more protected bits, in subband then channel order.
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
    // Side information follows the 4-byte header, or the 2-byte CRC after it when the frame has
    // one.
    const std::size_t offset = 4 + (h.protectedByCrc ? 2 : 0);
    if (length < offset + h.sideInfoBytes()) {
        info.problem = "the frame is too short for its side information";
        return info;
    }
    BitReader r(frame + offset, h.sideInfoBytes());
    const int channels = h.channels();
    const bool lsf = h.isLsf();
    info.mainDataBegin = r.read(lsf ? 8 : 9);
    // Private bits: 1 or 2 for LSF, otherwise 5 for mono or 3 for stereo.
    r.read(lsf ? (channels == 1 ? 1 : 2) : (channels == 1 ? 5 : 3));  // private bits
    if (!lsf) r.read(4 * channels);                                   // scfsi
    const int granules = lsf ? 1 : 2;
    for (int gr = 0; gr < granules; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            const unsigned part23 = r.read(12);
            const unsigned bigValues = r.read(9);
            r.read(8);            // global_gain
            r.read(lsf ? 9 : 4);  // scalefac_compress
            const bool windowSwitching = r.read(1);
            unsigned tables[3] = {0, 0, 0};
            int tableCount = 3;
            if (windowSwitching) {
                const unsigned blockType = r.read(2);
                r.read(1);  // mixed_block_flag
                tables[0] = r.read(5);
                tables[1] = r.read(5);
                tableCount = 2;
                r.read(9);  // subblock_gain
                if (blockType == 0 && info.problem.empty())
                    info.problem = "a granule switches windows but names the normal block type";
            } else {
                for (unsigned& table : tables) table = r.read(5);
                r.read(7);  // region0_count, region1_count
            }
            r.read(lsf ? 2 : 3);  // (preflag), scalefac_scale, count1table_select
            // Summed over every granule and channel; BitReservoir::feed takes the total as the
            // frame's main data length in bits.
            info.part23Bits += part23;
            if (bigValues > 288 && info.problem.empty())
                info.problem = "big_values is " + std::to_string(bigValues) + ", more than the 288 a granule can hold";
            // Tables 4 and 14 count as a problem only when big_values is nonzero, and only among
            // the table_select fields this granule has.
            for (int i = 0; i < tableCount && bigValues > 0; ++i)
                if ((tables[i] == 4 || tables[i] == 14) && info.problem.empty())
                    info.problem = "it selects Huffman table " + std::to_string(tables[i]) + ", which does not exist";
        }
    }
    return info;
}

std::string BitReservoir::feed(const SideInfo& info, std::size_t mainDataBytes)
{
    // Empty when the frame fits; otherwise the first problem found, in the order reach-back,
    // overlap, overrun.
    std::string problem;
    // A stream that starts without its reservoir (cut from a longer one, or after a header frame that carried
    // data) is playable: assume the bytes the first frame reaches back for were there.
    if (!primed_ && info.mainDataBegin > fed_) fed_ = info.mainDataBegin;
    const std::uint64_t available = fed_;
    if (info.mainDataBegin > available)
        problem = "main_data_begin reaches " + std::to_string(info.mainDataBegin) + " bytes back, but only " +
                  std::to_string(available) + " bytes came before";
    // Start of this frame's main data in bits; too long a reach-back clamps it to 0. E.g. fed_
    // 1000, main_data_begin 200 gives 6400.
    const std::uint64_t startBits = (available - std::min<std::uint64_t>(info.mainDataBegin, available)) * 8;
    if (problem.empty() && primed_ && startBits < usedEndBits_)
        problem = "its main data overlaps the previous frame's by " +
                  std::to_string((usedEndBits_ - startBits + 7) / 8) + " bytes";
    // Bits left unused between the previous frame's data end and this start; 0 on overlap and for
    // the first frame.
    gapBits_ = primed_ && startBits > usedEndBits_ ? startBits - usedEndBits_ : 0;
    const std::uint64_t endBits = startBits + info.part23Bits;
    fed_ += mainDataBytes;
    if (problem.empty() && endBits > fed_ * 8)
        problem = "part2_3_length needs " + std::to_string((endBits - fed_ * 8 + 7) / 8) +
                  " more bytes than the frame and the reservoir hold";
    // Clamped to what exists so an overrun is not reported again as an overlap by the next frame.
    usedEndBits_ = std::min<std::uint64_t>(endBits, fed_ * 8);
    primed_ = true;
    return problem;
}

}  // namespace quindle
