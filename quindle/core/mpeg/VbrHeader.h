#pragma once
// The encoder's header frame at the start of a stream: Xing/Info (with LAME's tag after it) or VBRI.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/input/Bytes.h"
#include "core/mpeg/MpegHeader.h"

namespace quindle {

// The encoder's header frame (Xing/Info, or VBRI) at the start of the stream, with the counts it records.
struct VbrHeader {
    std::string kind;  // "Xing", "Info" or "VBRI"
    std::optional<std::uint32_t> frames;
    std::optional<std::uint32_t> bytes;
    std::size_t frameOffset = 0;
    std::size_t frameLength = 0;
    std::size_t fieldOffset = 0;  // where "Xing"/"Info" starts inside the frame; the LAME tag when there is one
    std::size_t framesField = 0;  // where the frame count is stored inside the frame, 0 when it is not
    std::size_t bytesField = 0;   // where the byte count is stored inside the frame, 0 when it is not
    bool hasLameTag = false;
    std::string encoder;
};

// The header frame when the frame at `pos`, `length` bytes long, is one; nullopt when it carries audio.
std::optional<VbrHeader> readVbrHeader(Bytes data, std::size_t pos, std::size_t length, const FrameHeader& h);

// Whether the LAME tag's own checksum matches, as LAME computes it, or as ffmpeg does for a tag it wrote.
bool lameTagCrcMatches(const std::uint8_t* frame, const VbrHeader& v);

}  // namespace quindle
