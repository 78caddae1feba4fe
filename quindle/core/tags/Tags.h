#pragma once
// Metadata tags around the audio: ID3v2 (2.2 to 2.4) at the start, and APEv2, Lyrics3 (v1, v2), ID3v1 and
// appended ID3v2 at the end.

#include <cstdint>
#include <string>
#include <vector>

#include "core/check/Analyzer.h"
#include "core/input/Bytes.h"
#include "core/tags/Id3v2Frames.h"

namespace quindle {

// A large ID3v2 frame: tag content that may be filler rather than metadata.
struct LargeFrame {
    std::string id;  // "APIC", "PRIV", "GEOB", ...
    std::size_t begin = 0;
    std::size_t size = 0;     // without the frame header
    bool notAnImage = false;  // a picture frame whose data is no image of a known kind
};

// ID3v2 frames from this size on are kept in TagSpan::largeFrames.
constexpr std::size_t kLargeTagFrame = 64 * 1024;

struct TagSpan {
    std::string name;  // "ID3v2.3", "APEv2", "Lyrics3v2", "ID3v1"
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t paddingBegin = 0;  // ID3v2: where the zero padding after the last frame starts (== end when none)
    std::vector<LargeFrame> largeFrames;
};

struct TagLayout {
    std::vector<TagSpan> tags;
    std::size_t audioBegin = 0;  // after the leading tags
    std::size_t audioEnd = 0;    // before the trailing tags
    bool mp3GainEdited = false;  // an APE tag carries MP3Gain's undo record: frames were changed after encoding
};

// Walks the frames of an ID3v2 tag (see Id3v2Frames.h), keeping the large ones in `large` when it is given.
Id3v2Frames walkId3v2Frames(Bytes data, std::size_t pos, std::size_t limit, int major,
                            std::vector<LargeFrame>* large = nullptr);

// Finds the tags; problems with them become findings.
TagLayout findTags(Bytes data, std::vector<Finding>& findings);

}  // namespace quindle
