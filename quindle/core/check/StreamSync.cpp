// Locking on to a stream: a run of frames that follow one another header to header, also in free format.

#include <algorithm>
#include <cstring>

#include "core/check/AnalyzerState.h"

namespace quindle::detail {

std::size_t Analyzer::freeFormatLength(std::size_t pos, const FrameHeader& h)
{
    // Free format: the header gives no length, so look for the next header of the same stream. The number of
    // probes is capped so that junk full of would-be headers still takes linear time.
    if (++freeFormatProbes_ > kFreeFormatProbeBudget) return 0;
    const std::size_t limit = std::min(end_, pos + kMaxFreeFormatFrame + 4);
    const std::size_t padding = h.padding ? h.slotBytes() : 0;
    for (std::size_t next = pos + 24; next + 4 <= limit; ++next) {
        const auto* found =
            static_cast<const std::uint8_t*>(std::memchr(data_.data() + next, 0xFF, limit - 4 - next + 1));
        if (!found) break;
        next = static_cast<std::size_t>(found - data_.data());
        const auto candidate = parseFrameHeader(found);
        if (!candidate || candidate->streamKey() != h.streamKey()) continue;
        Stream s{h, h.streamKey(), next - pos - padding};
        if (chainsFrom(pos, s, kChainFrames)) return s.freeUnpadded;
    }
    return 0;
}

std::optional<Stream> Analyzer::streamAt(std::size_t pos)
{
    const auto h = headerAt(pos);
    if (!h) return std::nullopt;
    Stream s{*h, h->streamKey(), 0};
    if (h->bitrateIndex == 0) {
        s.freeUnpadded = freeFormatLength(pos, *h);
        if (s.freeUnpadded == 0) return std::nullopt;
    }
    if (!chainsFrom(pos, s, kChainFrames)) return std::nullopt;
    return s;
}

std::optional<std::pair<std::size_t, Stream>> Analyzer::findStream(std::size_t from)
{
    for (std::size_t pos = from; pos < end_ && end_ - pos >= 4; ++pos) {
        if (interruption_.reached(Stage::Structure, pos)) break;
        const std::size_t stretch = std::min(end_ - pos - 3, kSearchStretch);
        const void* found = std::memchr(data_.data() + pos, 0xFF, stretch);
        if (!found) {
            pos += stretch - 1;
            continue;
        }
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data_.data());
        if (auto s = streamAt(pos)) return std::make_pair(pos, *s);
    }
    return std::nullopt;
}

}  // namespace quindle::detail
