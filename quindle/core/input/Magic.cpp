/*
 * Recognises files that are not MPEG audio by their leading bytes, and measures images embedded at
 * an offset by walking their internal structure. identifyForeign tries its signatures in a fixed
 * order and the first match wins; RIFF files go to identifyRiff, which walks chunks to find the
 * format tag. imageLength picks a walker by signature, and each walker returns an end offset
 * inside [pos, end) or nullopt, which imageLength turns into a length. isImage matches signatures
 * only, so it also accepts TIFF, which imageLength does not follow. Every read is checked against
 * the span size or against `end` before it is made.
 */
#include "core/input/Magic.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace quindle {

namespace {

bool startsWithNoCase(Bytes data, std::size_t pos, std::string_view text)
{
    // Written as a subtraction so that a large `pos` cannot overflow. Only the file bytes are
    // lowercased, so `text` must already be lowercase.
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
    // The cap of 64 chunks bounds the walk over crafted sizes, and `chunk + 8` keeps each chunk
    // header readable.
    for (int guard = 0; guard < 64 && chunk + 8 <= data.size(); ++guard) {
        const std::uint32_t size = le32(data.data() + chunk + 4);
        if (hasAt(data, chunk, "fmt ") && chunk + 10 <= data.size()) {
            // The format tag is the little-endian 16-bit value right after the eight-byte chunk
            // header.
            const unsigned format = data[chunk + 8] | (data[chunk + 9] << 8);
            // Both tags mark the result `mpegInside`, so MP3 frames inside this container are not
            // treated as a fake.
            if (format == 0x55 || format == 0x50) return ForeignFormat{"MPEG audio inside a WAV wrapper", true};
            return ForeignFormat{"a WAV audio file"};
        }
        // Subtracting here cannot underflow, because the loop condition ensures `chunk + 8 <=
        // size`.
        if (size > data.size() - chunk - 8) break;
        // RIFF pads odd chunks to an even length: a size of 17 advances the walk by 8 + 17 + 1 =
        // 26 bytes.
        chunk += 8 + size + (size & 1);
    }
    // Reached when no fmt chunk was found within the cap or the data ran out; the file is still
    // named a WAV, but without `mpegInside`.
    return ForeignFormat{"a WAV audio file"};
}

std::uint16_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// A JPEG from its start-of-image marker: marker segments by their lengths, the entropy-coded data after each
// start of scan up to the next marker (0xFF followed by a byte that is neither a stuffed zero nor a restart).
std::optional<std::size_t> jpegEnd(Bytes data, std::size_t pos, std::size_t end)
{
    // Skips the two-byte start-of-image marker.
    std::size_t p = pos + 2;
    while (p < end) {
        if (data[p] != 0xFF) return std::nullopt;
        while (p < end && data[p] == 0xFF) ++p;  // fill bytes
        if (p >= end) return std::nullopt;
        // `p` moves past the marker byte, so an end-of-image returns the offset just after it.
        const std::uint8_t marker = data[p++];
        if (marker == 0xD9) {
            // A camera's multi-picture JPEG carries its other images right after the first.
            if (end - p >= 3 && hasAt(data, p, "\xFF\xD8\xFF")) {
                // Skips only FF D8, which leaves `p` on the third FF; the loop then reads that FF
                // as the next marker.
                p += 2;
                continue;
            }
            return p;
        }
        // A stuffed zero is valid only inside entropy-coded data, so reaching one here means this
        // is not a JPEG.
        if (marker == 0x00) return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a segment
        if (end - p < 2) return std::nullopt;
        // The length counts its own two bytes: a length of 16 is 2 length bytes plus 14 bytes of
        // payload.
        const std::size_t length = be16(data.data() + p);
        if (length < 2 || length > end - p) return std::nullopt;
        p += length;
        if (marker != 0xDA) continue;
        // Entropy-coded data: up to the first 0xFF that starts a marker.
        while (true) {
            // memchr finds the next FF much faster than stepping through the bytes one by one.
            const auto* at = static_cast<const std::uint8_t*>(std::memchr(data.data() + p, 0xFF, end - p));
            if (!at) return std::nullopt;
            p = static_cast<std::size_t>(at - data.data());
            if (p + 1 >= end) return std::nullopt;
            const std::uint8_t next = data[p + 1];
            // On a real marker, `p` is left on its FF, and the outer loop reads it from there.
            if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
            p += 2;
        }
    }
    return std::nullopt;
}

// A PNG: chunks by their lengths up to IEND; its image data must start as a zlib stream (deflate, with the check
// bits of its header right).
std::optional<std::size_t> pngEnd(Bytes data, std::size_t pos, std::size_t end)
{
    if (end - pos < 8 || !hasAt(data, pos, "\x89PNG\r\n\x1A\n")) return std::nullopt;
    std::size_t p = pos + 8;
    bool firstData = true;
    // Each chunk needs 12 bytes for its length, type and CRC, whatever its data length.
    while (end - p >= 12) {
        const std::size_t length = be32(data.data() + p);
        if (length > end - p - 12) return std::nullopt;
        const std::uint8_t* type = data.data() + p + 4;
        if (!std::all_of(type, type + 4, [](std::uint8_t c) { return std::isalpha(c); })) return std::nullopt;
        if (hasAt(data, p + 4, "IDAT") && firstData) {
            if (length < 2) return std::nullopt;
            const std::uint8_t cmf = data[p + 8], flg = data[p + 9];
            // The low nibble of CMF must be 8 (deflate), and the two header bytes must be a
            // multiple of 31: 0x78 0x9C gives 30876 = 31 × 996.
            if ((cmf & 0x0F) != 8 || (cmf * 256 + flg) % 31 != 0) return std::nullopt;
            firstData = false;
        }
        const bool last = hasAt(data, p + 4, "IEND");
        p += 12 + length;
        // An IEND with no IDAT before it is rejected.
        if (last) return firstData ? std::nullopt : std::optional(p);
    }
    return std::nullopt;
}

// Sub-blocks of a GIF: a length byte and that many bytes, up to a zero length.
std::optional<std::size_t> gifSubBlocksEnd(Bytes data, std::size_t p, std::size_t end)
{
    while (p < end) {
        const std::size_t length = data[p++];
        // The zero terminator is counted in, so the returned offset is just past it.
        if (length == 0) return p;
        if (length > end - p) return std::nullopt;
        p += length;
    }
    return std::nullopt;
}

std::optional<std::size_t> gifEnd(Bytes data, std::size_t pos, std::size_t end)
{
    // 13 bytes are the 6-byte signature and version plus the 7-byte logical screen descriptor.
    if (end - pos < 13) return std::nullopt;
    // With the top flag bit set, the table holds 3 × 2^(n+1) bytes: flags 0xF7 give 3 << 8 = 768.
    const auto colourTable = [](std::uint8_t flags) { return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0u; };
    std::size_t p = pos + 13 + colourTable(data[pos + 10]);
    while (p < end) {
        const std::uint8_t block = data[p];
        if (block == 0x3B) return p + 1;  // trailer
        std::optional<std::size_t> next;
        // An extension is its introducer and label byte, followed by sub-blocks.
        if (block == 0x21 && end - p >= 2) {
            next = gifSubBlocksEnd(data, p + 2, end);
        } else if (block == 0x2C && end - p >= 11) {
            // The descriptor's packed flags sit at offset 9 of its 10 bytes, followed by the local
            // table and the code-size byte.
            const std::size_t image = p + 10 + colourTable(data[p + 9]) + 1;  // after the LZW code size
            if (image <= end) next = gifSubBlocksEnd(data, image, end);
        }
        // Any other block byte, or a truncated block, ends the walk without a length.
        if (!next) return std::nullopt;
        p = *next;
    }
    return std::nullopt;
}

// A WebP: a RIFF file whose chunks fill exactly the size its header gives.
std::optional<std::size_t> webpEnd(Bytes data, std::size_t pos, std::size_t end)
{
    if (end - pos < 12) return std::nullopt;
    const std::size_t size = le32(data.data() + pos + 4);
    // The RIFF size counts from after its 8-byte header and includes the 4 bytes of "WEBP", so
    // anything under 4 is invalid.
    if (size < 4 || size > end - pos - 8) return std::nullopt;
    const std::size_t last = pos + 8 + size;
    std::size_t p = pos + 12;
    while (last - p >= 8) {
        const std::size_t length = le32(data.data() + p + 4);
        if (length > last - p - 8) return std::nullopt;
        p += 8 + length + (length & 1);
        if (p > last) return std::nullopt;  // an odd last chunk without its pad byte
    }
    // Leftover bytes fewer than a chunk header mean the chunks do not fill the declared size
    // exactly.
    return p == last ? std::optional(last) : std::nullopt;
}

// An uncompressed BMP: its header and palette, then rows of pixels padded to four bytes.
std::optional<std::size_t> bmpEnd(Bytes data, std::size_t pos, std::size_t end)
{
    // 54 bytes are the 14-byte file header plus a 40-byte info header.
    if (end - pos < 54) return std::nullopt;
    const std::uint8_t* h = data.data() + pos;
    const std::uint32_t pixels = le32(h + 10), header = le32(h + 14), compression = le32(h + 30);
    const std::int64_t width = static_cast<std::int32_t>(le32(h + 18));
    // The dimensions are read as signed values; a negative height means the rows are stored
    // top-down, and only its magnitude counts.
    const std::int64_t height = static_cast<std::int32_t>(le32(h + 22));
    const unsigned bits = le16(h + 28);
    if (header < 40 || compression != 0 || width <= 0 || height == 0 || bits == 0 || bits > 32) return std::nullopt;
    // Each row is rounded up to 32 bits: a width of 3 at 24 bits gives 72 bits, which becomes 3
    // words, or 12 bytes.
    const std::uint64_t row = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    const auto rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
    // Dividing first avoids overflow in `row * rows`. `row` is never zero, since both width and
    // bits are positive.
    if (rows > (end - pos) / row) return std::nullopt;  // more rows than the bytes could hold
    const std::uint64_t length = pixels + row * rows;
    // The pixel data must start after both headers.
    if (pixels < 14 + header || length > end - pos) return std::nullopt;
    return pos + length;
}

}  // namespace

std::optional<std::size_t> imageLength(Bytes data, std::size_t pos, std::size_t end)
{
    // Clamping to the span lets the walkers compare only against `end`.
    end = std::min(end, data.size());
    if (pos >= end) return std::nullopt;
    std::optional<std::size_t> last;
    if (hasAt(data, pos, "\xFF\xD8\xFF")) {
        last = jpegEnd(data, pos, end);
    } else if (hasAt(data, pos, "\x89PNG")) {
        last = pngEnd(data, pos, end);
    } else if (hasAt(data, pos, "GIF8")) {
        last = gifEnd(data, pos, end);
    } else if (hasAt(data, pos, "RIFF") && hasAt(data, pos + 8, "WEBP")) {
        last = webpEnd(data, pos, end);
    } else if (hasAt(data, pos, "BM")) {
        last = bmpEnd(data, pos, end);
    }
    if (!last) return std::nullopt;
    // Turns the walker's end offset into a length measured from `pos`.
    return *last - pos;
}

std::optional<ForeignFormat> identifyForeign(Bytes data, std::size_t pos)
{
    // RIFF is checked first, so WAV and AVI are named by their own form types.
    if (hasAt(data, pos, "RIFF")) return identifyRiff(data, pos);
    if (hasAt(data, pos, "OggS")) {
        if (pos + 64 <= data.size()) {
            const Bytes head = data.subspan(pos, 64);
            // `hasAt` checks each length itself, so a longer tag such as "OpusHead" near the end
            // of the window simply fails to match.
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
    // The signature is not text, so it is compared as an eight-byte string_view with an explicit
    // size.
    if (hasAt(data, pos, std::string_view(reinterpret_cast<const char*>(asf), sizeof asf)))
        return ForeignFormat{"a Windows Media (ASF/WMA/WMV) file"};
    // An MP4 box starts with a four-byte size, then its type; the brand follows at offset 8.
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
    // The literal is split because `\x7FELF` would read the E as another hex digit.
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
    // Image signatures come after the containers, so a file that merely starts like an image is
    // named only if nothing earlier matched.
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
    // The shebang is checked at `pos`, not after the skipped byte order mark and whitespace.
    if (hasAt(data, pos, "#!")) return ForeignFormat{"a script"};
    return std::nullopt;
}

bool isImage(Bytes data, std::size_t pos)
{
    // Matches signatures only. TIFF is accepted in both byte orders, with an explicit size of 4
    // because the signatures contain NUL bytes.
    return hasAt(data, pos, "\xFF\xD8\xFF") || hasAt(data, pos, "\x89PNG") || hasAt(data, pos, "GIF8") ||
           hasAt(data, pos, "BM") || (hasAt(data, pos, "RIFF") && hasAt(data, pos + 8, "WEBP")) ||
           hasAt(data, pos, std::string_view("II*\0", 4)) || hasAt(data, pos, std::string_view("MM\0*", 4));
}

}  // namespace quindle
