#pragma once
// Metadata tags around the audio: ID3v2 (2.2 to 2.4) at the start, and APEv2, Lyrics3 (v1, v2), ID3v1 and
// appended ID3v2 at the end.

#include <cstdint>
#include <optional>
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
    // A picture frame whose image was followed from its first byte to its end (see imageLength): the frame's
    // bytes after the image, which no picture uses (none in a frame as taggers write it). nullopt for other
    // frames, and for a picture whose structure could not be followed.
    std::optional<std::size_t> bytesAfterImage;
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

// The tags that end at `end`, one right after another, and lie at or after `floor`: peeled from `end` down, in
// any order (ID3v1, APEv2 with or without its header, Lyrics3 v1 and v2, an appended ID3v2 tag).
struct TrailingTags {
    std::vector<TagSpan> tags;  // in the file's order
    std::size_t begin = 0;      // where the first of them starts (`end` when there are none)
    bool damaged = false;       // the peeling stopped at a tag that does not parse (a finding says which)
    bool mp3GainEdited = false;
};
TrailingTags trailingTagsEndingAt(Bytes data, std::size_t floor, std::size_t end, std::vector<Finding>& findings);

// Every run of tags that parses whole inside [from, to), for bytes that are neither audio nor known tags
// (unknown data appended after a file's tags hides them from the look at the end). In the file's order.
std::vector<TagSpan> tagsAmong(Bytes data, std::size_t from, std::size_t to);

// An ID3v1 tag at `at`: "TAG" and four text fields of Latin-1, padded with zeros or blanks (the comment, track
// and genre bytes at its end are not looked at).
bool isId3v1(Bytes data, std::size_t at);

}  // namespace quindle
