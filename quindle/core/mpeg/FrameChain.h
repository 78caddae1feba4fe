#pragma once
// Frames that follow one another header to header: how long a frame of a stream is, and whether a run of
// frames starts at a place. The check's walk, the transcode check and the gain-shift search all chain frames
// this way.

#include <cstddef>
#include <cstdint>

#include "core/input/Bytes.h"
#include "core/mpeg/MpegHeader.h"

namespace quindle {

// The length of a frame of a stream whose free-format frames are `freeUnpadded` bytes long without padding
// (0 when the stream is not free format, or its length is not known: such a frame then has no length).
inline std::size_t frameLengthIn(const FrameHeader& h, std::size_t freeUnpadded)
{
    return h.bitrateIndex == 0 ? h.lengthWithPadding(freeUnpadded) : h.length;
}

// The bytes of a Layer III frame before its main data: the header, the CRC when there is one, the side
// information.
inline std::size_t layer3HeaderBytes(const FrameHeader& h)
{
    return 4 + (h.protectedByCrc ? 2 : 0) + h.sideInfoBytes();
}

// Whether `needed` frames of the stream that `key` names follow one another from `pos`, before `end`. The end
// may come after at least one frame, even inside a frame: a cut last frame still confirms the ones before it.
bool framesChainFrom(Bytes data, std::size_t pos, std::size_t end, std::uint32_t key, std::size_t freeUnpadded,
                     int needed);

}  // namespace quindle
