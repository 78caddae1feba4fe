/*
 * Works out the body size of an ID3v2 frame header by tag version and walks frame headers from a
 * start offset towards a limit, passing each whole frame to an optional callback and returning
 * where the walk stopped and why; a frame's size only counts once it fits before the limit.
 */
#include "core/tags/Id3v2Frames.h"

#include <algorithm>

namespace quindle {

namespace {

bool isFrameIdChar(std::uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::uint64_t id3v2FrameSize(const std::uint8_t* p, int major)
{
    if (major == 2) return (std::uint64_t{p[3]} << 16) | (std::uint64_t{p[4]} << 8) | p[5];
    if (major == 3) return be32(p + 4);
    const std::int64_t size = syncsafe32(p + 4);
    // A negative result from syncsafe32 is taken as a size that is no syncsafe integer, so the
    // same four bytes are read again as a plain big-endian integer.
    return size < 0 ? be32(p + 4) : static_cast<std::uint64_t>(size);  // some writers store plain integers in 2.4
}

Id3v2Frames walkId3v2Frames(Bytes data, std::size_t pos, std::size_t limit, int major,
                            const std::function<void(const Id3v2Frame&)>& onFrame)
{
    const std::size_t headerSize = major == 2 ? 6 : 10;
    const std::size_t idSize = major == 2 ? 3 : 4;
    // A header must lie wholly before `limit`; this also keeps `limit - pos - headerSize` below
    // from wrapping around.
    while (pos + headerSize <= limit) {
        const std::uint8_t* p = data.data() + pos;
        if (p[0] == 0) return {pos, Id3v2Frames::Stop::Padding};
        for (std::size_t i = 0; i < idSize; ++i)
            if (!isFrameIdChar(p[i])) return {pos, Id3v2Frames::Stop::NotAFrame};
        const std::uint64_t size = id3v2FrameSize(p, major);
        // Comparing against the room left, instead of adding `size` to `pos`, cannot overflow even
        // for a 32-bit size near 2^32.
        if (size > limit - pos - headerSize) return {pos, Id3v2Frames::Stop::Overrun};
        if (onFrame)
            onFrame({std::string_view(reinterpret_cast<const char*>(p), idSize), pos, pos + headerSize,
                     static_cast<std::size_t>(size), major == 2 ? std::uint8_t{0} : p[9]});
        pos += headerSize + static_cast<std::size_t>(size);
    }
    // Example: with frames ending at 20 and `limit` 25, five bytes cannot hold a header, so the
    // result is {20, Limit}.
    return {std::min(pos, limit), Id3v2Frames::Stop::Limit};
}

}  // namespace quindle
