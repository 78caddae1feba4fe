#include "core/mpeg/MissingAudio.h"

#include <optional>

#include "core/mpeg/FrameChain.h"
#include "core/mpeg/FrameChecks.h"
#include "core/mpeg/MpegHeader.h"

namespace quindle {

MissingAudio locateMissingAudio(Bytes data, std::size_t begin, std::size_t end, std::size_t freeUnpadded)
{
    MissingAudio found;
    BitReservoir reservoir;
    std::uint64_t frames = 0;
    std::uint64_t samples = 0;
    int gaps = 0;
    for (std::size_t pos = begin; pos <= end && end - pos >= 4;) {
        const std::optional<FrameHeader> h = parseFrameHeader(data.data() + pos);
        if (!h) break;
        const std::size_t length = frameLengthIn(*h, freeUnpadded);
        if (length < 4 || length > end - pos) break;
        if (h->layer == 3) {
            const SideInfo info = parseSideInfo(data.data() + pos, length, *h);
            const std::size_t headerBytes = layer3HeaderBytes(*h);
            // Impossible side information is damage of another kind, reported on its own; it says nothing of
            // where frames went missing.
            if (!info.problem.empty() || length < headerBytes) return {};
            if (frames == 0 && info.mainDataBegin > 0) return {MissingAudio::Place::Start, pos, 0, 0};
            if (!reservoir.feed(info, length - headerBytes).empty())
                return {MissingAudio::Place::Inside, pos, frames, samples};
            // A frame whose data starts bytes after the previous frame's ended skips data of frames that are no
            // longer there, or the encoder drained a full reservoir there. Only a single such gap in the whole
            // stream names the place.
            if (reservoir.gapBytes() > 0 && gaps++ == 0) found = {MissingAudio::Place::Inside, pos, frames, samples};
        }
        ++frames;
        samples += static_cast<std::uint64_t>(h->samplesPerFrame());
        pos += length;
    }
    return gaps == 1 ? found : MissingAudio{};
}

}  // namespace quindle
