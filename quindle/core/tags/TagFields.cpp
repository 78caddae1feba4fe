/*
 * Reads title, artist, album, year and one picture from a file's ID3v2 tag at the start and ID3v1
 * tag at the end, as UTF-8. The path overload reads only the tag header, the tag body (capped) and
 * the 128 bytes of an ID3v1 tag (found before an APE tag when one follows it), then the span
 * overload fills the fields from ID3v2 first and lets ID3v1 fill only what is still empty. The
 * ID3v2 reading undoes tag-wide unsynchronisation, skips an extended header, hands the frames to
 * walkId3v2Frames and strips per-frame extra bytes before decoding text in Latin-1, UTF-16 or
 * UTF-8.
 */
#include "core/tags/TagFields.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

#include "core/input/Bytes.h"
#include "core/input/MappedFile.h"
#include "core/tags/Id3v2Frames.h"

namespace quindle {

namespace {

using Span = std::span<const std::uint8_t>;

constexpr std::size_t kHeader = 10;
// Upper bound on the ID3v2 body read from a file, whatever its header claims.
constexpr std::size_t kMaxTag = 64 * 1024 * 1024;
constexpr std::size_t kId3v1 = 128;

// Example: 0xE9 is below 0x800, so it becomes 0xC3 0xA9.
void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Each Latin-1 byte is its own code point, so bytes 0x80 to 0xFF take two UTF-8 bytes.
std::string fromLatin1(Span bytes)
{
    std::string out;
    for (const std::uint8_t byte : bytes) appendUtf8(out, byte);
    return out;
}

// Reads two-byte units; an odd byte left at the end is dropped.
std::string fromUtf16(Span bytes, bool bigEndian)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t unit = bigEndian ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i + 1] << 8 | bytes[i]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            const std::uint32_t low =
                bigEndian ? (bytes[i + 2] << 8 | bytes[i + 3]) : (bytes[i + 3] << 8 | bytes[i + 2]);
            if (low >= 0xDC00 && low < 0xE000) {
                // Example: D800 followed by DC00 gives 0x10000.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // a lone half of a pair
        appendUtf8(out, unit);
    }
    return out;
}

// Where the text of an encoding ends: at its NUL (two zero bytes on a pair boundary for UTF-16).
std::size_t textEnd(Span bytes, int encoding, std::size_t from = 0)
{
    const bool wide = encoding == 1 || encoding == 2;
    for (std::size_t i = from; i < bytes.size(); i += wide ? 2 : 1) {
        // In UTF-16 only a zero pair counts, so a unit like 00 41 is text; with no terminator the
        // whole span is text.
        if (bytes[i] == 0 && (!wide || (i + 1 < bytes.size() && bytes[i + 1] == 0))) return i;
    }
    return bytes.size();
}

std::string decodeText(Span bytes, int encoding)
{
    switch (encoding) {
        case 1: {  // UTF-16 with a byte-order mark
            if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return fromUtf16(bytes.subspan(2), true);
            if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return fromUtf16(bytes.subspan(2), false);
            // Encoding 1 without a byte-order mark is read little-endian; encoding 3 passes
            // through as UTF-8 and any other value, 0 included, is Latin-1.
            return fromUtf16(bytes, false);
        }
        case 2:
            return fromUtf16(bytes, true);
        case 3:
            return std::string(bytes.begin(), bytes.end());
        default:
            return fromLatin1(bytes);
    }
}

// A text frame: its encoding byte, then one or more values separated by NULs (ID3v2.4).
std::string textFrame(Span body)
{
    if (body.empty()) return {};
    const int encoding = body[0];
    const bool wide = encoding == 1 || encoding == 2;
    Span rest = body.subspan(1);
    std::string text;
    while (!rest.empty()) {
        const std::size_t end = textEnd(rest, encoding);
        const std::string value = decodeText(rest.first(end), encoding);
        // Empty values are skipped and the rest joined, so "A\0B" reads "A / B".
        if (!value.empty()) text += (text.empty() ? "" : " / ") + value;
        // Steps past the terminator; the min stops at the end when no terminator was found.
        rest = rest.subspan(std::min(rest.size(), end + (wide ? 2 : 1)));
    }
    return text;
}

// `data` points into the frame body, so it lives only as long as those bytes; takeFrame copies it
// out.
struct Picture {
    std::string type;
    int kind = 0;  // 3: front cover
    Span data;
};

// 2.2 has a three-letter image format after the encoding byte, later versions a NUL-terminated
// MIME type; then come the picture type byte, a description in the frame's encoding and the image
// data.
std::optional<Picture> pictureFrame(Span body, bool version22)
{
    if (body.size() < 2) return std::nullopt;
    const int encoding = body[0];
    Picture picture;
    std::size_t at = 1;
    if (version22) {
        if (body.size() < 5) return std::nullopt;
        std::string format(body.begin() + 1, body.begin() + 4);
        std::transform(format.begin(), format.end(), format.begin(), [](char c) { return char(std::tolower(c)); });
        // "JPG" becomes "image/jpeg", "PNG" becomes "image/png".
        picture.type = "image/" + std::string(format == "jpg" ? "jpeg" : format);
        at = 4;
    } else {
        // The MIME type is Latin-1 whatever the frame's encoding, so encoding 0 is searched from
        // offset 1.
        const std::size_t end = textEnd(body, 0, 1);
        picture.type.assign(body.begin() + 1, body.begin() + std::ptrdiff_t(end));
        at = end + 1;
    }
    if (at >= body.size()) return std::nullopt;
    picture.kind = body[at++];
    const bool wide = encoding == 1 || encoding == 2;
    const std::size_t description = textEnd(body, encoding, at);
    at = description + (wide ? 2 : 1);
    // No bytes after the description means no image, so a returned picture always has data.
    if (at >= body.size()) return std::nullopt;
    picture.data = body.subspan(at);
    return picture;
}

std::uint32_t bigEndian(Span b, std::size_t at, std::size_t count)
{
    std::uint32_t value = 0;
    // Meant for `count` up to four; more would shift earlier bytes out.
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | b[at + i];
    return value;
}

std::uint32_t syncsafe(Span b, std::size_t at)
{
    // Seven bits from each byte, 28 bits in all: 00 00 02 01 is 257.
    return std::uint32_t(b[at] & 0x7F) << 21 | std::uint32_t(b[at + 1] & 0x7F) << 14 |
           std::uint32_t(b[at + 2] & 0x7F) << 7 | std::uint32_t(b[at + 3] & 0x7F);
}

// Unsynchronisation put a zero after every 0xFF; taken out again.
std::vector<std::uint8_t> resynchronised(Span bytes)
{
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        // Only the zero after a 0xFF goes, so FF 00 00 becomes FF 00.
        if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0) ++i;
    }
    return out;
}

void takeFrame(const std::string& id, Span body, bool version22, TagFields& fields, int& pictureKind)
{
    const auto text = [&](std::string& field) {
        // A field already set is kept, so the first frame of each kind wins.
        if (field.empty()) field = textFrame(body);
    };
    if (id == "TIT2" || id == "TT2")
        text(fields.title);
    else if (id == "TPE1" || id == "TP1")
        text(fields.artist);
    else if (id == "TALB" || id == "TAL")
        text(fields.album);
    else if (id == "TYER" || id == "TYE" || id == "TDRC") {
        text(fields.year);
        if (fields.year.size() > 4) fields.year.resize(4);  // "2001-04-12" is the year 2001
    } else if (id == "APIC" || id == "PIC") {
        const auto picture = pictureFrame(body, version22);
        // The front cover wins over any other picture.
        if (picture && !picture->data.empty() && (fields.picture.empty() || (picture->kind == 3 && pictureKind != 3))) {
            fields.picture.assign(picture->data.begin(), picture->data.end());
            fields.pictureType = picture->type;
            pictureKind = picture->kind;
        }
    }
}

void readId3v2(Span head, TagFields& fields)
{
    if (head.size() < kHeader || head[0] != 'I' || head[1] != 'D' || head[2] != '3') return;
    const int version = head[3];
    const int flags = head[5];
    if (version < 2 || version > 4) return;
    // The size is clipped to the bytes present, so a tag cut short is still read as far as it
    // goes.
    const std::size_t size = std::min<std::size_t>(syncsafe(head, 6), head.size() - kHeader);
    // In 2.2 flag 0x40 is compression; in 2.3 and 2.4 it marks an extended header (below).
    if (version == 2 && (flags & 0x40)) return;  // compressed, with no defined way to undo it
    std::vector<std::uint8_t> whole;
    Span tag = head.subspan(kHeader, size);
    // Before 2.4, unsynchronisation covers the whole tag and is undone before walking; 2.4 undoes
    // it per frame below.
    if ((flags & 0x80) && version < 4) {
        whole = resynchronised(tag);
        tag = whole;
    }
    std::size_t at = 0;
    if ((flags & 0x40) && tag.size() >= 4) {
        // The 2.3 extended header size leaves out its own four bytes, the 2.4 one includes them;
        // an offset past the tag makes the walk find no frames.
        at = version == 3 ? bigEndian(tag, 0, 4) + 4 : syncsafe(tag, 0);
    }
    int pictureKind = -1;
    walkId3v2Frames(tag, at, tag.size(), version, [&](const Id3v2Frame& frame) {
        Span body = tag.subspan(frame.body, frame.size);
        std::vector<std::uint8_t> unsynced;
        if (version == 3) {
            if (frame.format & 0xC0) return;  // compressed or encrypted
            // In 2.3 flag 0x20 adds a one-byte group identity before the body.
            if (frame.format & 0x20) body = body.subspan(std::min<std::size_t>(1, body.size()));
        } else if (version == 4) {
            if (frame.format & 0x0C) return;  // compressed or encrypted
            if (frame.format & 0x40) body = body.subspan(std::min<std::size_t>(1, body.size()));
            // In 2.4 a grouping byte (0x40) and a four-byte data length (0x01) precede the body
            // and are skipped in that order.
            if (frame.format & 0x01) body = body.subspan(std::min<std::size_t>(4, body.size()));
            if ((frame.format & 0x02) || (flags & 0x80)) {
                unsynced = resynchronised(body);
                body = unsynced;
            }
        }
        takeFrame(std::string(frame.id), body, version == 2, fields, pictureKind);
    });
}

std::string id3v1Field(Span tag, std::size_t at, std::size_t length)
{
    Span field = tag.subspan(at, length);
    // A field ends at its first NUL, and trailing spaces are trimmed.
    std::size_t end = textEnd(field, 0);
    while (end > 0 && field[end - 1] == ' ') --end;
    return fromLatin1(field.first(end));
}

void readId3v1(Span tail, TagFields& fields)
{
    if (tail.size() < kId3v1) return;
    const Span tag = tail.last(kId3v1);
    // Title, artist and album take 30 bytes each at offsets 3, 33 and 63, the year four bytes at
    // 93; only empty fields are filled.
    if (tag[0] != 'T' || tag[1] != 'A' || tag[2] != 'G') return;
    if (fields.title.empty()) fields.title = id3v1Field(tag, 3, 30);
    if (fields.artist.empty()) fields.artist = id3v1Field(tag, 33, 30);
    if (fields.album.empty()) fields.album = id3v1Field(tag, 63, 30);
    if (fields.year.empty()) fields.year = id3v1Field(tag, 93, 4);
}

}  // namespace

TagFields readTagFields(Span head, Span tail)
{
    TagFields fields;
    // ID3v2 goes first so that its values win over ID3v1.
    readId3v2(head, fields);
    readId3v1(tail, fields);
    return fields;
}

bool readTagFields(const std::filesystem::path& path, TagFields& fields)
{
    struct stat opened {};
    std::string error;
    const int fd = openRegularFile(path, opened, error);
    // False only when the file cannot be opened; a file with no tags gives empty fields and true.
    if (fd < 0) return false;
    const auto fileSize = static_cast<std::uint64_t>(opened.st_size);
    // Reads up to `count` bytes at `offset`; fewer when the file is shorter (or shrank meanwhile).
    const auto readAt = [fd](std::uint64_t offset, std::size_t count) {
        std::vector<std::uint8_t> bytes(count);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(fd, bytes.data() + done, count - done, off_t(offset + done));
            // An interrupted read is retried; zero bytes means end of file and stops the loop.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += std::size_t(got);
        }
        bytes.resize(done);
        return bytes;
    };
    std::vector<std::uint8_t> head = readAt(0, kHeader);
    if (head.size() == kHeader && head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
        // The header's size leaves out the 10 header bytes; it is capped here and again at the
        // file size.
        const std::size_t size = std::min<std::size_t>(syncsafe(head, 6), kMaxTag);
        const std::vector<std::uint8_t> body = readAt(kHeader, std::min<std::uint64_t>(size, fileSize));
        head.insert(head.end(), body.begin(), body.end());
    }
    std::vector<std::uint8_t> tail;
    if (fileSize >= kId3v1) tail = readAt(fileSize - kId3v1, kId3v1);
    // An APE writer may append its tag after the ID3v1 tag (mutagen does): the ID3v1 tag is then right before it.
    constexpr std::size_t kApeFooter = 32;
    // When the last 128 bytes are no ID3v1 tag, an APE footer there may sit after one.
    if (tail.size() == kId3v1 && !hasAt(tail, 0, "TAG") && fileSize >= kId3v1 + kApeFooter) {
        const std::vector<std::uint8_t> footer = readAt(fileSize - kApeFooter, kApeFooter);
        if (footer.size() == kApeFooter && hasAt(footer, 0, "APETAGEX")) {
            // The size at offset 12 counts the items and footer; bit 31 of the flags at 20 adds
            // the 32-byte header. Example: 1000 with a header is 1032, so the ID3v1 tag is read
            // from fileSize - 1160.
            const std::uint64_t ape = le32(footer.data() + 12) + ((le32(footer.data() + 20) & 0x80000000u) ? 32 : 0);
            // Keeps the offset from going below the start of the file.
            if (ape <= fileSize - kId3v1) tail = readAt(fileSize - ape - kId3v1, kId3v1);
        }
    }
    ::close(fd);
    fields = readTagFields(head, tail);
    return true;
}

}  // namespace quindle
