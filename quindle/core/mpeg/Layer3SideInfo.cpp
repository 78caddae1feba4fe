/*
 * Reads the side information of a Layer III frame, field by field in bitstream order, into a
 * Layer3SideInfo. The offset helpers place it after the header and the optional CRC, and place the
 * main data after it.
 */
#include "core/mpeg/Layer3SideInfo.h"

#include "core/mpeg/BitReader.h"

namespace quindle {

std::size_t layer3SideInfoOffset(const FrameHeader& h)
{
    // Skips the 4 header bytes and the 2-byte CRC when there is one. Example: MPEG-1 stereo with a
    // CRC starts its main data at 6 + 32 = 38.
    return 4 + (h.protectedByCrc ? 2 : 0);
}

std::size_t layer3MainDataOffset(const FrameHeader& h)
{
    return layer3SideInfoOffset(h) + h.sideInfoBytes();
}

bool readLayer3SideInfo(const std::uint8_t* frame, std::size_t length, const FrameHeader& h, Layer3SideInfo& info)
{
    // Cleared first, so a false return leaves a zeroed struct.
    info = {};
    if (length < layer3MainDataOffset(h)) return false;
    BitReader r(frame + layer3SideInfoOffset(h), h.sideInfoBytes());
    const bool lsf = h.isLsf();
    info.channels = h.channels();
    info.granules = lsf ? 1 : 2;
    info.mainDataBegin = r.read(lsf ? 8 : 9);
    // The private bits are skipped. Their width depends on the version and on mono versus two
    // channels.
    r.read(lsf ? (info.channels == 1 ? 1 : 2) : (info.channels == 1 ? 5 : 3));  // private bits
    if (!lsf)
        for (int ch = 0; ch < info.channels; ++ch) info.scfsi[ch] = r.read(4);
    for (int gr = 0; gr < info.granules; ++gr) {
        for (int ch = 0; ch < info.channels; ++ch) {
            GranuleChannelInfo& g = info.granule[gr][ch];
            g.part23Length = r.read(12);
            g.bigValues = r.read(9);
            g.globalGain = r.read(8);
            g.scalefacCompress = r.read(lsf ? 9 : 4);
            g.windowSwitching = r.read(1);
            // With window switching, the block type and subblock gains take the place of the third
            // table_select and the region counts.
            if (g.windowSwitching) {
                g.blockType = r.read(2);
                g.mixedBlock = r.read(1);
                g.tableSelect[0] = r.read(5);
                g.tableSelect[1] = r.read(5);
                for (unsigned& gain : g.subblockGain) gain = r.read(3);
            } else {
                for (unsigned& table : g.tableSelect) table = r.read(5);
                g.region0Count = r.read(4);
                g.region1Count = r.read(3);
            }
            if (!lsf) g.preflag = r.read(1);
            g.scalefacScale = r.read(1);
            g.count1Table = r.read(1);
        }
    }
    return true;
}

}  // namespace quindle
