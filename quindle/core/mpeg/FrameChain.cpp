/*
 * Walks a stream header to header, stepping by each frame's length, to confirm that several frames
 * of one stream key follow a position.
 */
#include "core/mpeg/FrameChain.h"

namespace quindle {

bool framesChainFrom(Bytes data, std::size_t pos, std::size_t end, std::uint32_t key, std::size_t freeUnpadded,
                     int needed)
{
    for (int i = 0; i < needed; ++i) {
        if (pos == end) return i > 0;
        if (pos > end || end - pos < 4) return false;
        const auto h = parseFrameHeader(data.data() + pos);
        if (!h || h->streamKey() != key) return false;
        const std::size_t length = frameLengthIn(*h, freeUnpadded);
        // A length under the header's 4 bytes would not move pos past the header, so it ends the
        // chain.
        if (length < 4) return false;
        if (length > end - pos) return i > 0;  // a cut last frame still confirms the ones before it
        pos += length;
    }
    return true;
}

}  // namespace quindle
