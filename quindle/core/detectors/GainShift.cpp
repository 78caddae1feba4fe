#include "core/detectors/GainShift.h"

#include <array>
#include <map>
#include <vector>

#include "core/mpeg/Crc16.h"
#include "core/mpeg/FrameChain.h"
#include "core/mpeg/MpegHeader.h"

namespace quindle {

namespace {

// Every byte a gain tool touches (global_gain fields and the frame's CRC) lies within this many bytes of the
// frame's start: header 4, CRC 2, side information at most 32.
constexpr std::size_t kReach = 40;

// Where the global_gain fields sit in a Layer III frame of one layout, and how a flipped bit of each changes
// the frame's own CRC (which a gain tool rewrites when the frame has one).
struct GainLayout {
    int fields = 0;              // granules x channels
    std::size_t firstBit = 0;    // bit offset of the first global_gain in the frame
    std::size_t strideBits = 0;  // between consecutive granule/channel blocks
    bool protectedByCrc = false;
    std::array<std::array<std::uint16_t, 8>, 4> crcChange{};  // per field, per gain bit (most significant first)
};

GainLayout layoutOf(const FrameHeader& h)
{
    GainLayout layout;
    const bool lsf = h.isLsf();
    const int channels = h.channels();
    layout.fields = (lsf ? 1 : 2) * channels;
    // main_data_begin and the private bits (and scfsi for MPEG-1) come first; global_gain follows part2_3_length
    // and big_values (21 bits) in each granule/channel block.
    const std::size_t sideStartBits = 8 * (4 + (h.protectedByCrc ? 2 : 0));
    const std::size_t leading = lsf ? (channels == 1 ? 9 : 10) : (channels == 1 ? 18 : 20);
    layout.firstBit = sideStartBits + leading + 21;
    layout.strideBits = lsf ? 63 : 59;
    layout.protectedByCrc = h.protectedByCrc;
    if (!h.protectedByCrc) return layout;
    // The frame CRC covers header bytes 2 and 3 and the side information; it is affine, so the change a flipped
    // bit causes does not depend on the other bits.
    std::vector<std::uint8_t> covered(2 + h.sideInfoBytes(), 0);
    FrameCrc plain;
    plain.addBytes(covered.data(), covered.size());
    for (int field = 0; field < layout.fields; ++field) {
        for (std::size_t bit = 0; bit < 8; ++bit) {
            const std::size_t at = 16 + leading + std::size_t(field) * layout.strideBits + 21 + bit;
            covered[at / 8] ^= std::uint8_t(0x80 >> (at % 8));
            FrameCrc flipped;
            flipped.addBytes(covered.data(), covered.size());
            layout.crcChange[std::size_t(field)][bit] = std::uint16_t(flipped.value() ^ plain.value());
            covered[at / 8] ^= std::uint8_t(0x80 >> (at % 8));
        }
    }
    return layout;
}

unsigned readByteAtBit(const std::uint8_t* bytes, std::size_t bit)
{
    const unsigned pair = (unsigned{bytes[bit / 8]} << 8) | bytes[bit / 8 + 1];
    return (pair >> (8 - bit % 8)) & 0xFF;
}

struct Frame {
    std::size_t pos;
    FrameHeader header;
};

// The frames of the stretch, header to header; nullopt when they do not tile it exactly.
std::optional<std::vector<Frame>> framesOf(Bytes music, std::size_t freeFormatUnpadded)
{
    std::vector<Frame> frames;
    std::size_t pos = 0;
    while (pos < music.size()) {
        if (music.size() - pos < 4) return std::nullopt;
        const auto h = parseFrameHeader(music.data() + pos);
        if (!h || h->layer != 3) return std::nullopt;
        const std::size_t length = frameLengthIn(*h, freeFormatUnpadded);
        if (length < layer3HeaderBytes(*h) + 1 || length > music.size() - pos) return std::nullopt;
        frames.push_back({pos, *h});
        pos += length;
    }
    return frames;
}

}  // namespace

std::optional<int> findGainShift(Bytes music, std::size_t freeFormatUnpadded, std::uint16_t computed,
                                 std::uint16_t stored)
{
    const auto frames = framesOf(music, freeFormatUnpadded);
    if (!frames || frames->empty() || music.size() < kReach) return std::nullopt;
    const std::size_t last = music.size() - 1;

    // Restoring the bytes is XORing them with a mask, and the CRC of (data XOR mask) is CRC(data) XOR
    // CRC(mask). A mask bit at byte p adds the CRC of that byte pushed through the (last - p) bytes after it.
    // For each gain value and each of its bits, sum up what flipping that bit in every granule holding the
    // value would add; then any shift's effect is a handful of lookups.
    std::array<std::array<std::uint16_t, 8>, 256> effect{};
    std::array<bool, 256> present{};
    // What one set bit, k bytes before a frame's anchor, adds to the CRC at the anchor.
    std::array<std::array<std::uint16_t, 8>, kReach + 1> nearBit{};
    for (std::size_t k = 0; k <= kReach; ++k) {
        const CrcMatrix zeros = lameCrcZeroBytes(k);
        for (std::size_t bit = 0; bit < 8; ++bit) {
            const auto value = std::uint8_t(0x80 >> bit);
            nearBit[k][bit] = applyCrcMatrix(zeros, lameCrc(&value, 1));
        }
    }
    const auto byteEffect = [&](std::size_t anchor, std::size_t p, unsigned value) {
        std::uint16_t crc = 0;
        for (std::size_t bit = 0; bit < 8; ++bit)
            if (value & (0x80u >> bit)) crc ^= nearBit[anchor - p][bit];
        return crc;
    };

    std::map<std::size_t, CrcMatrix> gaps;
    std::optional<GainLayout> layout;
    std::uint32_t layoutKey = 0;
    CrcMatrix toEnd{};  // pushes a register at the current frame's anchor through the rest of the stretch
    std::size_t previousAnchor = 0;
    for (auto frame = frames->rbegin(); frame != frames->rend(); ++frame) {
        const std::size_t anchor = std::min(frame->pos + kReach, last);
        if (frame == frames->rbegin()) {
            toEnd = lameCrcZeroBytes(last - anchor);
        } else {
            const std::size_t gap = previousAnchor - anchor;
            auto found = gaps.find(gap);
            if (found == gaps.end()) found = gaps.emplace(gap, lameCrcZeroBytes(gap)).first;
            toEnd = multiplyCrcMatrices(toEnd, found->second);
        }
        previousAnchor = anchor;
        if (!layout || frame->header.streamKey() != layoutKey) {
            layout = layoutOf(frame->header);
            layoutKey = frame->header.streamKey();
        }
        const std::uint8_t* bytes = music.data() + frame->pos;
        for (int field = 0; field < layout->fields; ++field) {
            const std::size_t fieldBit = layout->firstBit + std::size_t(field) * layout->strideBits;
            const unsigned gain = readByteAtBit(bytes, fieldBit);
            if (gain == 0) continue;  // never changed by a gain tool (see below)
            present[gain] = true;
            for (std::size_t bit = 0; bit < 8; ++bit) {
                const std::size_t at = fieldBit + bit;
                std::uint16_t local = byteEffect(anchor, frame->pos + at / 8, 0x80u >> (at % 8));
                if (layout->protectedByCrc) {
                    const std::uint16_t change = layout->crcChange[std::size_t(field)][bit];
                    local ^= byteEffect(anchor, frame->pos + 4, change >> 8);
                    local ^= byteEffect(anchor, frame->pos + 5, change & 0xFF);
                }
                effect[gain][bit] ^= applyCrcMatrix(toEnd, local);
            }
        }
    }

    // MP3Gain's rules: a global_gain of 0 is never changed, and a raise stops at 255. Granules at 0 tell
    // nothing; granules at 255 are taken as held there when the volume was raised.
    int lowest = 256, highest = -1, highestBelowTop = -1;
    for (int g = 1; g < 256; ++g) {
        if (!present[std::size_t(g)]) continue;
        lowest = std::min(lowest, g);
        highest = std::max(highest, g);
        if (g < 255) highestBelowTop = g;
    }
    if (highest < 0) return std::nullopt;
    const std::uint16_t wanted = computed ^ stored;
    // Smallest changes first: a tool's usual steps are a few dB.
    for (int size = 1; size < 256; ++size) {
        for (const int shift : {size, -size}) {
            // The original value of every granule must have fitted the 8-bit field.
            const int top = shift > 0 ? highestBelowTop : highest;
            if (lowest - shift < 0 || top - shift > 255) continue;
            std::uint16_t change = 0;
            for (int g = lowest; g <= (shift > 0 ? std::min(highest, 254) : highest); ++g) {
                if (!present[std::size_t(g)]) continue;
                const unsigned flipped = unsigned(g) ^ unsigned(g - shift);
                for (std::size_t bit = 0; bit < 8; ++bit)
                    if (flipped & (0x80u >> bit)) change ^= effect[std::size_t(g)][bit];
            }
            if (change == wanted) return shift;
        }
    }
    return std::nullopt;
}

}  // namespace quindle
