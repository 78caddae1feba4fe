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

}  // namespace quindle
