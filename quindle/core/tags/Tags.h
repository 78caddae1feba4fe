#pragma once
// Metadata tags around the audio: ID3v2 (2.2 to 2.4) at the start, and APEv2, Lyrics3 (v1, v2), ID3v1 and
// appended ID3v2 at the end.

#include <cstdint>
#include <string>
#include <vector>

#include "Analyzer.h"
#include "Bytes.h"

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
Id3v2Frames walkId3v2Frames(Bytes data, std::size_t pos, std::size_t limit, int major,
                            std::vector<LargeFrame>* large = nullptr);

// Finds the tags; problems with them become findings.
TagLayout findTags(Bytes data, std::vector<Finding>& findings);

}  // namespace quindle
