#pragma once
// Recognises files that are not MPEG audio by their first bytes, so a fake can be named for what it is.

#include <optional>
#include <string>

#include "core/input/Bytes.h"

namespace quindle {

struct ForeignFormat {
    std::string name;         // "a WAV audio file"
    bool mpegInside = false;  // a container that may legitimately carry MP3 frames (WAV with format 0x55)
};

std::optional<ForeignFormat> identifyForeign(Bytes data, std::size_t pos);

// Whether the bytes at pos start an image of a kind tags carry (JPEG, PNG, GIF, BMP, WebP, TIFF).
bool isImage(Bytes data, std::size_t pos);

// How long the image at `pos` is, when its structure can be followed from its first byte to its end marker
// inside [pos, end): the segments of a JPEG up to its end of image (and of the JPEGs a camera appends to it), the
// chunks of a PNG up to IEND, the blocks of a GIF up to its trailer, a WebP's chunks, an uncompressed BMP's
// pixel rows. nullopt when the bytes do not parse so, or the image is of a kind that is not followed (TIFF).
std::optional<std::size_t> imageLength(Bytes data, std::size_t pos, std::size_t end);

}  // namespace quindle
