#include "core/mpeg/VbrHeader.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/mpeg/Crc16.h"

namespace quindle {

namespace {

// ffmpeg (libavformat's MP3 muxer) names its tag "Lavc"/"Lavf" and computes the tag's checksum as if every
// header frame were MPEG-1 stereo: over the frame's first 190 bytes, with the checksum field still zero and
// zeros past the end of a frame shorter than that. In MPEG-1 stereo that is LAME's own range; in mono and at
// MPEG-2 rates the tag sits earlier, so the range takes in the checksum field and what follows the tag.
bool writtenByFfmpeg(const VbrHeader& v)
{
    return v.encoder.starts_with("Lavc") || v.encoder.starts_with("Lavf");
}

std::uint16_t ffmpegTagCrc(const std::uint8_t* frame, std::size_t frameLength, std::size_t tag)
{
    constexpr std::size_t kCovered = 190;
    std::array<std::uint8_t, kCovered> covered{};
    std::copy_n(frame, std::min(frameLength, kCovered), covered.begin());
    for (const std::size_t field : {tag + 34, tag + 35})
        if (field < kCovered) covered[field] = 0;
    return lameCrc(covered.data(), covered.size());
}

}  // namespace

std::optional<VbrHeader> readVbrHeader(Bytes data, std::size_t pos, std::size_t length, const FrameHeader& h)
{
    const Bytes frame = data.subspan(pos, length);
    if (h.layer == 3) {
        // LAME puts the Xing header after the side information, and after the CRC when there is one.
        for (std::size_t offset : {4 + h.sideInfoBytes() + (h.protectedByCrc ? 2 : 0), 4 + h.sideInfoBytes()}) {
            if (!hasAt(frame, offset, "Xing") && !hasAt(frame, offset, "Info")) continue;
            if (frame.size() < offset + 8) break;
            VbrHeader v;
            v.kind = hasAt(frame, offset, "Xing") ? "Xing" : "Info";
            v.frameOffset = pos;
            v.frameLength = length;
            v.fieldOffset = offset;
            const std::uint32_t flags = be32(frame.data() + offset + 4);
            std::size_t field = offset + 8;
            if (flags & 1) {
                if (frame.size() >= field + 4) {
                    v.frames = be32(frame.data() + field);
                    v.framesField = field;
                }
                field += 4;
            }
            if (flags & 2) {
                if (frame.size() >= field + 4) {
                    v.bytes = be32(frame.data() + field);
                    v.bytesField = field;
                }
                field += 4;
            }
            if (flags & 4) field += 100;
            if (flags & 8) field += 4;
            // The LAME tag follows; other encoders that write one use their own name in the same place.
            if (frame.size() >= field + 36) {
                for (const char* name : {"LAME", "Lavf", "Lavc", "L3.99"})
                    if (hasAt(frame, field, name)) v.hasLameTag = true;
                if (v.hasLameTag) {
                    for (std::size_t i = 0; i < 9 && frame[field + i] >= 0x20 && frame[field + i] < 0x7F; ++i)
                        v.encoder += static_cast<char>(frame[field + i]);
                    v.fieldOffset = field;  // from here on: where the LAME tag starts
                }
            }
            if (!v.hasLameTag) v.fieldOffset = 0;
            return v;
        }
    }
    if (hasAt(frame, 36, "VBRI") && frame.size() >= 36 + 18) {
        VbrHeader v;
        v.kind = "VBRI";
        v.frameOffset = pos;
        v.frameLength = length;
        v.bytes = be32(frame.data() + 36 + 10);
        v.frames = be32(frame.data() + 36 + 14);
        v.bytesField = 36 + 10;
        v.framesField = 36 + 14;
        return v;
    }
    return std::nullopt;
}

bool lameTagCrcMatches(const std::uint8_t* frame, const VbrHeader& v)
{
    const std::size_t tag = v.fieldOffset;
    const std::uint16_t stored = be16(frame + tag + 34);
    return stored == lameCrc(frame, tag + 34) ||
           (writtenByFfmpeg(v) && stored == ffmpegTagCrc(frame, v.frameLength, tag));
}

}  // namespace quindle
