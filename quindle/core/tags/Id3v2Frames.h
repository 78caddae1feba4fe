#pragma once
// The walk over an ID3v2 tag's frames, with the one rule for a frame's size. The check (Tags), the repair of a
// tag's size and the reading of artist, title and cover (TagFields) all walk frames here, so they agree on
// where a tag's frames end.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/input/Bytes.h"

namespace quindle {

// The size of the body of the ID3v2 frame whose header starts at `p`: 24 bits in 2.2, 32 in 2.3, syncsafe in
// 2.4, where some writers store plain integers instead (a size that is no syncsafe integer is read as one).
std::uint64_t id3v2FrameSize(const std::uint8_t* p, int major);

// One frame as the walk finds it.
struct Id3v2Frame {
    std::string_view id;      // "TIT2", "APIC", ... ("TT2", "PIC" in 2.2)
    std::size_t header = 0;   // where its header starts
    std::size_t body = 0;     // where its body starts
    std::size_t size = 0;     // of the body
    std::uint8_t format = 0;  // the format flags (the header's last byte), 0 in 2.2
};

// How far the frames of an ID3v2 tag go, walked from `pos` (after the tag header and any extended header) up
// to `limit`, whatever size the tag header claims.
struct Id3v2Frames {
    enum class Stop {
        Padding,    // at a zero byte: padding, or the end of the frames
        NotAFrame,  // at bytes that are no frame header (audio, or unknown data)
        Overrun,    // at a frame that claims more bytes than lie before `limit`
        Limit,      // at `limit`
    };
    std::size_t end = 0;  // where the walk stopped
    Stop stop = Stop::Limit;
};

// Walks the frames of a tag of version 2.`major`, calling `onFrame` (when given) for each whole frame.
Id3v2Frames walkId3v2Frames(Bytes data, std::size_t pos, std::size_t limit, int major,
                            const std::function<void(const Id3v2Frame&)>& onFrame);

}  // namespace quindle
