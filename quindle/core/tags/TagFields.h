#pragma once
// The tags a listener knows a song by: artist, title, album, year and the cover picture, read from an ID3v2
// tag (versions 2.2 to 2.4) at the start of the file and, for what that lacks, an ID3v1 tag at its end.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quindle {

struct TagFields {
    std::string artist, title, album, year;  // UTF-8 (text that was not valid stays as it came)
    std::string pictureType;                 // "image/jpeg", "image/png" ... as the tag names it
    std::vector<std::uint8_t> picture;       // the front cover, else the first picture; empty when none
};

// From the first bytes of a file (at least the whole ID3v2 tag) and its last 128 bytes (for ID3v1).
TagFields readTagFields(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);

// Reads only what the tags take from the file: the ID3v2 tag (at most 64 MiB of it) and the ID3v1 tag, the last
// 128 bytes or those right before an APEv2 tag at the end. False when the file cannot be read.
bool readTagFields(const std::filesystem::path& path, TagFields& fields);

}  // namespace quindle
