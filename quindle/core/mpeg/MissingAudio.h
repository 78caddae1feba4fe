#pragma once
// Where audio went missing from a stream that holds less than its encoder wrote. The encoder's music length
// tells how much is gone but not from where; the frames themselves sometimes do. Layer III frames fetch part of
// their data from the frames before them (the bit reservoir): the first frame an encoder writes fetches
// nothing, and a frame that fetches bytes the frames before it never held lost those frames.

#include <cstddef>
#include <cstdint>

#include "core/input/Bytes.h"

namespace quindle {

struct MissingAudio {
    enum class Place {
        Start,    // the first frame fetches data from before it: frames before it are gone
        Inside,   // a frame fetches more data than the frames before it left, or skips data they left: frames
                  // just before it are gone
        Unknown,  // the frames do not show it; it may be the end, or frames anywhere whose loss left no trace
    };
    Place place = Place::Unknown;
    std::size_t offset = 0;           // the first frame after the missing audio
    std::uint64_t framesBefore = 0;   // audio frames before that one
    std::uint64_t samplesBefore = 0;  // their samples (per channel)
};

// Walks the whole frames of one stream from `begin` (the first audio frame, after the encoder's header frame) to
// `end`. `freeUnpadded` is the unpadded frame length of a free-format stream, else 0.
MissingAudio locateMissingAudio(Bytes data, std::size_t begin, std::size_t end, std::size_t freeUnpadded);

}  // namespace quindle
