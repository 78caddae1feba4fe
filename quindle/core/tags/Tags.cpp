#include "core/tags/Tags.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/input/Magic.h"
#include "core/report/FindingKinds.h"
#include "core/report/Wording.h"

namespace quindle {

namespace {

void add(std::vector<Finding>& findings, Severity severity, const char* kind, std::size_t offset, std::string message)
{
    findings.push_back({severity, kind, static_cast<std::int64_t>(offset), std::move(message)});
}

// Where the picture itself starts in an APIC (2.3, 2.4) or PIC (2.2) frame body: after the text encoding, the
// MIME type (2.2: a three-letter format), the picture type and the description. nullopt when the body is a
// link ("-->") or cannot be read; `end` when the fields run to the end.
std::optional<std::size_t> pictureStart(Bytes data, std::size_t pos, std::size_t end, int major)
{
    if (end - pos < 5) return end;
    const std::uint8_t encoding = data[pos++];
    if (major == 2) {
        if (hasAt(data, pos, "-->")) return std::nullopt;
        pos += 3;
    } else {
        if (hasAt(data, pos, "-->")) return std::nullopt;
        const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data.data() + pos, 0, end - pos));
        if (!nul) return end;
        pos = static_cast<std::size_t>(nul - data.data()) + 1;
    }
    ++pos;  // picture type
    const bool wide = encoding == 1 || encoding == 2;
    for (; pos < end; pos += wide ? 2 : 1) {
        if (!wide && data[pos] == 0) return pos + 1;
        if (wide && pos + 1 < end && data[pos] == 0 && data[pos + 1] == 0) return pos + 2;
    }
    return end;
}

// Notes a large frame, and whether a picture frame holds something other than an image.
void noteLargeFrame(Bytes data, const std::uint8_t* header, std::size_t bodyBegin, std::size_t size, int major,
                    std::vector<LargeFrame>& large)
{
    if (size < kLargeTagFrame) return;
    LargeFrame frame{
        std::string(reinterpret_cast<const char*>(header), major == 2 ? 3 : 4), bodyBegin, size, false, {}};
    const bool picture = frame.id == "APIC" || frame.id == "PIC";
    // Compressed, encrypted or unsynchronised bodies do not show their bytes as they are; grouping and the
    // data length indicator put a few bytes in front of them.
    std::size_t skip = 0;
    bool readable = true;
    if (major == 3) {
        readable = !(header[9] & 0xC0);
        skip = (header[9] & 0x20) ? 1 : 0;
    } else if (major == 4) {
        readable = !(header[9] & 0x0E);
        skip = ((header[9] & 0x40) ? 1 : 0) + ((header[9] & 0x01) ? 4 : 0);
    }
    if (picture && readable && skip < size) {
        const std::size_t bodyEnd = bodyBegin + size;
        const auto start = pictureStart(data, bodyBegin + skip, bodyEnd, major);
        frame.notAnImage = start && (*start >= bodyEnd || !isImage(data, *start));
        if (start && !frame.notAnImage)
            if (const auto length = imageLength(data, *start, bodyEnd))
                frame.bytesAfterImage = bodyEnd - *start - *length;
    }
    large.push_back(std::move(frame));
}

// Parses ID3v2 tags at the start (there can be more than one). Returns where the audio starts.
std::size_t leadingTags(Bytes data, std::vector<TagSpan>& tags, std::vector<Finding>& findings)
{
    std::size_t pos = 0;
    while (hasAt(data, pos, "ID3") && data.size() - pos >= 10) {
        const std::uint8_t* p = data.data() + pos;
        const int major = p[3];
        const std::int64_t size = syncsafe32(p + 6);
        if (major < 2 || major > 4 || p[4] == 0xFF || size < 0) {
            add(findings, Severity::Suspicious, kind::Id3v2Damaged, pos,
                "The ID3v2 tag at byte " + std::to_string(pos) + " has a damaged header.");
            return pos;
        }
        const bool footer = major == 4 && (p[5] & 0x10);
        const std::size_t total = 10 + static_cast<std::size_t>(size) + (footer ? 10 : 0);
        const std::string name = "ID3v2." + std::to_string(major);
        if (total > data.size() - pos) {
            add(findings, Severity::Corrupt, kind::Id3v2PastEnd, pos,
                "The " + name + " tag at byte " + std::to_string(pos) + " claims " + std::to_string(total) +
                    " bytes, but the file ends " + plural(data.size() - pos, "byte") +
                    " after its start: the file is cut short.");
            tags.push_back({name, pos, data.size(), data.size(), {}});
            return data.size();
        }
        const std::size_t framesEnd = pos + 10 + static_cast<std::size_t>(size);
        std::size_t framesBegin = pos + 10;
        bool walkable = !(p[5] & 0x80);  // unsynchronised tags hold frame sizes of the decoded bytes
        if (major >= 3 && (p[5] & 0x40)) {
            // Extended header: 2.3 counts its size without the size field, 2.4 with it (and syncsafe).
            if (framesEnd - framesBegin < 6) {
                walkable = false;
            } else {
                const std::uint8_t* e = data.data() + framesBegin;
                const std::int64_t extSize = major == 3 ? std::int64_t{be32(e)} + 4 : syncsafe32(e);
                if (extSize < 6 || static_cast<std::uint64_t>(extSize) > framesEnd - framesBegin) {
                    add(findings, Severity::Suspicious, kind::Id3v2Damaged, framesBegin,
                        "The extended header of the " + name + " tag at byte " + std::to_string(framesBegin) +
                            " does not fit inside the tag.");
                    walkable = false;
                } else {
                    framesBegin += static_cast<std::size_t>(extSize);
                }
            }
        }
        if (major == 2 && (p[5] & 0x40)) walkable = false;  // 2.2 compression: no defined scheme
        std::size_t paddingBegin = framesEnd;
        std::vector<LargeFrame> large;
        if (walkable) {
            // Where the padding starts; bytes that are no frame leave the layout unknown, and nothing is said.
            const Id3v2Frames walk = walkId3v2Frames(data, framesBegin, framesEnd, major, &large);
            if (walk.stop == Id3v2Frames::Stop::Padding || walk.stop == Id3v2Frames::Stop::Limit)
                paddingBegin = walk.end;
            if (walk.stop == Id3v2Frames::Stop::Overrun)
                add(findings, Severity::Suspicious, kind::Id3v2Damaged, walk.end,
                    "A frame of the " + name + " tag at byte " + std::to_string(walk.end) +
                        " runs past the end of the tag: the tag is damaged.");
        }
        tags.push_back({name, pos, pos + total, paddingBegin, std::move(large)});
        pos += total;
    }
    return pos;
}

bool parseDigits(Bytes data, std::size_t pos, std::size_t count, std::size_t& value)
{
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t c = data[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool containsText(Bytes data, std::size_t begin, std::size_t end, std::string_view text)
{
    const auto* first = data.data() + begin;
    const auto* last = data.data() + end;
    return std::search(first, last, text.begin(), text.end()) != last;
}

}  // namespace

Id3v2Frames walkId3v2Frames(Bytes data, std::size_t pos, std::size_t limit, int major, std::vector<LargeFrame>* large)
{
    if (!large) return walkId3v2Frames(data, pos, limit, major, std::function<void(const Id3v2Frame&)>{});
    return walkId3v2Frames(data, pos, limit, major, [&](const Id3v2Frame& frame) {
        noteLargeFrame(data, data.data() + frame.header, frame.body, frame.size, major, *large);
    });
}

bool isId3v1(Bytes data, std::size_t at)
{
    if (!hasAt(data, at, "TAG") || data.size() - at < 128) return false;
    return std::none_of(data.begin() + static_cast<std::ptrdiff_t>(at + 3),
                        data.begin() + static_cast<std::ptrdiff_t>(at + 97),
                        [](std::uint8_t c) { return (c > 0 && c < 0x20) || c == 0x7F; });
}

TrailingTags trailingTagsEndingAt(Bytes data, std::size_t floor, std::size_t end, std::vector<Finding>& findings)
{
    TrailingTags found;
    std::vector<TagSpan> peeledTags;  // the last one first
    // Trailing tags come in any order (APE before or after Lyrics3 or ID3v1); peel them from the end until none is
    // left. An ID3v1 tag is taken on its "TAG" alone at the very end of the file, where players look for it;
    // elsewhere only when its text fields hold text, so that audio bytes that happen to read "TAG" stay audio.
    bool peeled = true;
    while (peeled && end > floor) {
        peeled = false;
        const std::size_t room = end - floor;
        if (room >= 128 && (end == data.size() ? hasAt(data, end - 128, "TAG") : isId3v1(data, end - 128))) {
            std::size_t begin = end - 128;
            if (begin - floor >= 227 && hasAt(data, begin - 227, "TAG+")) begin -= 227;
            peeledTags.push_back({begin == end - 128 ? "ID3v1" : "ID3v1 with TAG+", begin, end, end, {}});
            end = begin;
            peeled = true;
            continue;
        }
        if (room >= 32 && hasAt(data, end - 32, "APETAGEX")) {
            const std::uint8_t* f = data.data() + end - 32;
            const std::size_t tagSize = le32(f + 12);
            const bool hasHeader = le32(f + 20) & 0x80000000u;
            const std::size_t total = tagSize + (hasHeader ? 32 : 0);
            if (tagSize < 32 || total > room || (hasHeader && !hasAt(data, end - total, "APETAGEX"))) {
                add(findings, Severity::Suspicious, kind::ApeDamaged, end - 32,
                    "The APE tag ending at byte " + std::to_string(end) + " is damaged: its size does not fit.");
                peeledTags.push_back({"APEv2", end - 32, end, end, {}});
                end -= 32;
                found.damaged = true;
                break;
            }
            if (containsText(data, end - total, end, "MP3GAIN_")) found.mp3GainEdited = true;
            peeledTags.push_back({"APEv2", end - total, end, end, {}});
            end -= total;
            peeled = true;
            continue;
        }
        std::size_t lyricsSize = 0;
        if (room >= 15 + 11 && hasAt(data, end - 9, "LYRICS200") && parseDigits(data, end - 15, 6, lyricsSize)) {
            if (lyricsSize + 15 <= room && hasAt(data, end - 15 - lyricsSize, "LYRICSBEGIN")) {
                peeledTags.push_back({"Lyrics3v2", end - 15 - lyricsSize, end, end, {}});
                end -= 15 + lyricsSize;
                peeled = true;
                continue;
            }
            add(findings, Severity::Suspicious, kind::Lyrics3Damaged, end - 9,
                "The Lyrics3 tag ending at byte " + std::to_string(end) + " is damaged: its size does not fit.");
            found.damaged = true;
            break;
        }
        if (room >= 20 && hasAt(data, end - 9, "LYRICSEND")) {
            const std::size_t window = std::min<std::size_t>(room - 9, 5100 + 11);
            const std::string_view begin = "LYRICSBEGIN";
            const auto* last = data.data() + end - 9;
            const auto* at = std::find_end(last - window, last, begin.begin(), begin.end());
            if (at != last) {
                const auto start = static_cast<std::size_t>(at - data.data());
                peeledTags.push_back({"Lyrics3v1", start, end, end, {}});
                end = start;
                peeled = true;
                continue;
            }
            add(findings, Severity::Suspicious, kind::Lyrics3Damaged, end - 9,
                "The Lyrics3 tag ending at byte " + std::to_string(end) + " has no beginning.");
            found.damaged = true;
            break;
        }
        if (room >= 20 && hasAt(data, end - 10, "3DI")) {
            const std::int64_t tagSize = syncsafe32(data.data() + end - 4);
            if (tagSize >= 0 && static_cast<std::size_t>(tagSize) + 20 <= room &&
                hasAt(data, end - 20 - static_cast<std::size_t>(tagSize), "ID3")) {
                const std::size_t total = static_cast<std::size_t>(tagSize) + 20;
                peeledTags.push_back({"ID3v2 (appended)", end - total, end, end, {}});
                end -= total;
                peeled = true;
            }
        }
    }
    found.begin = end;
    found.tags.assign(peeledTags.rbegin(), peeledTags.rend());
    return found;
}

std::vector<TagSpan> tagsAmong(Bytes data, std::size_t from, std::size_t to)
{
    // A run of tags is found by its end: the bytes each kind of tag ends with. Runs that parse whole are kept,
    // the last first; the search goes on below each.
    std::vector<TagSpan> kept;
    for (std::size_t end = to; end > from; --end) {
        const std::size_t room = end - from;
        const bool endsATag = (room >= 128 && isId3v1(data, end - 128)) ||
                              (room >= 32 && hasAt(data, end - 32, "APETAGEX")) ||
                              (room >= 9 && (hasAt(data, end - 9, "LYRICS200") || hasAt(data, end - 9, "LYRICSEND"))) ||
                              (room >= 10 && hasAt(data, end - 10, "3DI"));
        if (!endsATag) continue;
        std::vector<Finding> ignored;
        const TrailingTags run = trailingTagsEndingAt(data, from, end, ignored);
        if (run.damaged || run.tags.empty()) continue;
        kept.insert(kept.begin(), run.tags.begin(), run.tags.end());
        end = run.begin + 1;  // the loop steps down to run.begin next
    }
    return kept;
}

TagLayout findTags(Bytes data, std::vector<Finding>& findings)
{
    TagLayout layout;
    layout.audioBegin = leadingTags(data, layout.tags, findings);
    // MP3Gain keeps its undo record in an APE tag, or (with -s i) in an ID3v2 TXXX frame.
    for (const TagSpan& tag : layout.tags)
        if (containsText(data, tag.begin, tag.paddingBegin, "MP3GAIN_")) layout.mp3GainEdited = true;
    TrailingTags trailing = trailingTagsEndingAt(data, layout.audioBegin, data.size(), findings);
    if (trailing.mp3GainEdited) layout.mp3GainEdited = true;
    layout.audioEnd = std::max(trailing.begin, layout.audioBegin);
    layout.tags.insert(layout.tags.end(), trailing.tags.begin(), trailing.tags.end());
    return layout;
}

}  // namespace quindle
