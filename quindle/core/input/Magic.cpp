#include "core/input/Magic.h"

#include <cctype>

namespace quindle {

namespace {

bool startsWithNoCase(Bytes data, std::size_t pos, std::string_view text)
{
    if (pos > data.size() || data.size() - pos < text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (std::tolower(data[pos + i]) != text[i]) return false;
    return true;
}

std::optional<ForeignFormat> identifyRiff(Bytes data, std::size_t pos)
{
    if (hasAt(data, pos + 8, "AVI ")) return ForeignFormat{"an AVI video file"};
    if (!hasAt(data, pos + 8, "WAVE")) return ForeignFormat{"a RIFF file"};
    // Walk the chunks to the format tag: 0x55 is MPEG Layer III inside a WAV wrapper.
    std::size_t chunk = pos + 12;
    for (int guard = 0; guard < 64 && chunk + 8 <= data.size(); ++guard) {
        const std::uint32_t size = le32(data.data() + chunk + 4);
        if (hasAt(data, chunk, "fmt ") && chunk + 10 <= data.size()) {
            const unsigned format = data[chunk + 8] | (data[chunk + 9] << 8);
            if (format == 0x55 || format == 0x50) return ForeignFormat{"MPEG audio inside a WAV wrapper", true};
            return ForeignFormat{"a WAV audio file"};
        }
        if (size > data.size() - chunk - 8) break;
        chunk += 8 + size + (size & 1);
    }
    return ForeignFormat{"a WAV audio file"};
}

}  // namespace

std::optional<ForeignFormat> identifyForeign(Bytes data, std::size_t pos)
{
    if (hasAt(data, pos, "RIFF")) return identifyRiff(data, pos);
    if (hasAt(data, pos, "OggS")) {
        if (pos + 64 <= data.size()) {
            const Bytes head = data.subspan(pos, 64);
            for (std::size_t i = 0; i + 6 <= head.size(); ++i) {
                if (hasAt(head, i, "OpusHead")) return ForeignFormat{"an Ogg Opus audio file"};
                if (hasAt(head, i, "vorbis")) return ForeignFormat{"an Ogg Vorbis audio file"};
                if (hasAt(head, i, "FLAC")) return ForeignFormat{"an Ogg FLAC audio file"};
                if (hasAt(head, i, "theora")) return ForeignFormat{"an Ogg Theora video file"};
            }
        }
        return ForeignFormat{"an Ogg file"};
    }
    if (hasAt(data, pos, "fLaC")) return ForeignFormat{"a FLAC audio file"};
    static const std::uint8_t asf[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    if (hasAt(data, pos, std::string_view(reinterpret_cast<const char*>(asf), sizeof asf)))
        return ForeignFormat{"a Windows Media (ASF/WMA/WMV) file"};
    if (hasAt(data, pos + 4, "ftyp")) {
        if (hasAt(data, pos + 8, "M4A") || hasAt(data, pos + 8, "M4B") || hasAt(data, pos + 8, "M4P"))
            return ForeignFormat{"an MP4 audio (M4A/AAC) file"};
        return ForeignFormat{"an MP4/QuickTime file"};
    }
    if (hasAt(data, pos + 4, "moov") || hasAt(data, pos + 4, "mdat")) return ForeignFormat{"a QuickTime file"};
    if (hasAt(data, pos, "PK\x03\x04") || hasAt(data, pos, "PK\x05\x06")) return ForeignFormat{"a ZIP archive"};
    if (hasAt(data, pos, "Rar!\x1A\x07")) return ForeignFormat{"a RAR archive"};
    if (hasAt(data, pos, "7z\xBC\xAF\x27\x1C")) return ForeignFormat{"a 7-Zip archive"};
    if (hasAt(data, pos, "\x1F\x8B")) return ForeignFormat{"a gzip archive"};
    if (hasAt(data, pos, "MZ")) return ForeignFormat{"a Windows program (EXE)"};
    if (hasAt(data, pos,
              "\x7F"
              "ELF"))
        return ForeignFormat{"a Linux program (ELF)"};
    if (hasAt(data, pos, "%PDF")) return ForeignFormat{"a PDF document"};
    if (hasAt(data, pos, "\x1A\x45\xDF\xA3")) return ForeignFormat{"a Matroska/WebM file"};
    if (hasAt(data, pos, "MThd")) return ForeignFormat{"a MIDI file"};
    if (hasAt(data, pos, "FORM") && (hasAt(data, pos + 8, "AIFF") || hasAt(data, pos + 8, "AIFC")))
        return ForeignFormat{"an AIFF audio file"};
    if (hasAt(data, pos, "MAC ")) return ForeignFormat{"a Monkey's Audio (APE) file"};
    if (hasAt(data, pos, "wvpk")) return ForeignFormat{"a WavPack audio file"};
    if (hasAt(data, pos, "\xFF\xD8\xFF")) return ForeignFormat{"a JPEG image"};
    if (hasAt(data, pos, "\x89PNG")) return ForeignFormat{"a PNG image"};
    if (hasAt(data, pos, "GIF8")) return ForeignFormat{"a GIF image"};
    // HTML: an error page saved instead of the download. Skip a byte order mark and leading white space.
    std::size_t text = pos;
    if (hasAt(data, text, "\xEF\xBB\xBF")) text += 3;
    while (text < data.size() && text < pos + 1024 && std::isspace(data[text])) ++text;
    if (startsWithNoCase(data, text, "<!doctype html") || startsWithNoCase(data, text, "<html") ||
        startsWithNoCase(data, text, "<head") || startsWithNoCase(data, text, "<!--"))
        return ForeignFormat{"an HTML page"};
    if (startsWithNoCase(data, text, "<?xml")) return ForeignFormat{"an XML document"};
    if (hasAt(data, pos, "#!")) return ForeignFormat{"a script"};
    return std::nullopt;
}

bool isImage(Bytes data, std::size_t pos)
{
    return hasAt(data, pos, "\xFF\xD8\xFF") || hasAt(data, pos, "\x89PNG") || hasAt(data, pos, "GIF8") ||
           hasAt(data, pos, "BM") || (hasAt(data, pos, "RIFF") && hasAt(data, pos + 8, "WEBP")) ||
           hasAt(data, pos, std::string_view("II*\0", 4)) || hasAt(data, pos, std::string_view("MM\0*", 4));
}

}  // namespace quindle
