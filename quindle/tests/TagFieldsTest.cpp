// The tags the window shows: ID3v2.2 to 2.4 in every text encoding, pictures, and ID3v1 for what
// ID3v2 lacks. The tags are built by hand, byte by byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/tags/TagFields.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each character becomes one byte, with no terminator.
Bytes bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Takes `a` by value, so chains of + build a new vector left to right.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Four 7-bit groups, most significant first, with every top bit clear: 200 gives {0, 0, 1, 72}.
// Bits above the 28th are dropped.
Bytes syncsafe(std::size_t size)
{
    return {std::uint8_t(size >> 21 & 0x7F), std::uint8_t(size >> 14 & 0x7F), std::uint8_t(size >> 7 & 0x7F),
            std::uint8_t(size & 0x7F)};
}

// Version 2 has a three-byte big-endian size and no flags. Version 3 has a four-byte big-endian
// size and version 4 a syncsafe one, both followed by two zero flag bytes. The id is written as
// given.
Bytes frame(int version, const std::string& id, const Bytes& body)
{
    const std::size_t n = body.size();
    if (version == 2) return bytes(id) + Bytes{std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)} + body;
    const Bytes size = version == 4
                           ? syncsafe(n)
                           : Bytes{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
    return bytes(id) + size + Bytes{0, 0} + body;
}

// The size counts the frames plus the 16 zero bytes of padding appended after them; `flags` is the
// third byte, where 0x80 marks unsynchronisation.
Bytes tag(int version, const Bytes& frames, std::uint8_t flags = 0)
{
    return bytes("ID3") + Bytes{std::uint8_t(version), 0, flags} + syncsafe(frames.size() + 16) + frames + Bytes(16, 0);
}

Bytes latin1(const std::string& text)
{
    return Bytes{0} + bytes(text);
}

// 128 bytes: 3 + 30 + 30 + 30 + 4, then 31 zero bytes for comment and genre; each field is
// zero-padded or cut to its length.
Bytes id3v1(const std::string& title, const std::string& artist, const std::string& album, const std::string& year)
{
    const auto field = [](const std::string& text, std::size_t length) {
        Bytes b = bytes(text);
        b.resize(length, 0);
        return b;
    };
    return bytes("TAG") + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + Bytes(31, 0);
}

quindle::TagFields read(const Bytes& head, const Bytes& tail = {})
{
    return quindle::readTagFields(head, tail);
}

TEST(TagFieldsTest, TextInEveryVersionAndEncoding)
{
    // Encoding 1 with a little-endian byte-order mark; after 0xE9 0x00 comes the surrogate pair
    // D83D DCB5, which must become one four-byte UTF-8 sequence.
    const Bytes utf16le = Bytes{1, 0xFF, 0xFE, 'C', 0, 'a', 0, 'f', 0, 0xE9, 0, 0x3D, 0xD8, 0xB5, 0xDC};
    const Bytes utf16be = Bytes{2, 0, 'A', 0, 'b', 0, 0xE9};
    const struct {
        const char* name;
        Bytes tag;
        std::string artist, title, album, year;
    } cases[] = {
        {"2.3 Latin-1",
         tag(3, frame(3, "TIT2", latin1("Caf\xe9")) + frame(3, "TPE1", latin1("Band")) +
                    frame(3, "TALB", latin1("LP")) + frame(3, "TYER", latin1("1999"))),
         "Band", "Caf\xc3\xa9", "LP", "1999"},
        {"2.4 UTF-8, two artists, a full date",
         tag(4, frame(4, "TPE1", Bytes{3} + bytes("A\xc3\xa9") + Bytes{0} + bytes("B")) +
                    frame(4, "TDRC", Bytes{3} + bytes("2001-04-12"))),
         "A\xc3\xa9 / B", "", "", "2001"},
        {"2.3 UTF-16 with a byte-order mark and a surrogate pair, 2.4 UTF-16BE", tag(3, frame(3, "TIT2", utf16le)), "",
         "Caf\xc3\xa9\xf0\x9f\x92\xb5", "", ""},
        {"2.4 UTF-16BE", tag(4, frame(4, "TALB", utf16be)), "", "", "Ab\xc3\xa9", ""},
        {"2.2",
         tag(2, frame(2, "TT2", latin1("T")) + frame(2, "TP1", latin1("P")) + frame(2, "TAL", latin1("L")) +
                    frame(2, "TYE", latin1("1985"))),
         "P", "T", "L", "1985"},
        {"a frame longer than the tag ends the reading",
         tag(3, frame(3, "TIT2", latin1("ok")) + bytes("TPE1") + Bytes{0, 0, 9, 0, 0, 0}), "", "ok", "", ""},
        {"2.4 with a frame size written as a plain integer, as the check reads it too",
         tag(4, bytes("TIT2") + Bytes{0, 0, 0, 200, 0, 0} + latin1(std::string(199, 'a')) +
                    frame(4, "TPE1", latin1("Band"))),
         "Band", std::string(199, 'a'), "", ""},
        {"not a tag", bytes("RIFF0000WAVE"), "", "", "", ""},
    };
    // Latin-1 0xE9 must come back as UTF-8, NUL-separated 2.4 artists must be joined with " / ",
    // and a TDRC date must be cut to its year. A frame size of 2304 that overruns the tag stops
    // reading but keeps the earlier frames. A 2.4 size byte of 200, whose top bit is set so it is
    // not syncsafe, is read as a plain integer.
    for (const auto& c : cases) {
        const quindle::TagFields fields = read(c.tag);
        EXPECT_EQ(fields.artist, c.artist) << c.name;
        EXPECT_EQ(fields.title, c.title) << c.name;
        EXPECT_EQ(fields.album, c.album) << c.name;
        EXPECT_EQ(fields.year, c.year) << c.name;
    }
}

TEST(TagFieldsTest, TheFrontCoverWinsAndUnsynchronisationIsUndone)
{
    const Bytes other = Bytes{0} + bytes("image/png") + Bytes{0, 0} + bytes("x") + Bytes{0} + Bytes{1, 2, 3};
    // A UTF-16 description, then picture bytes with 0xFF that unsynchronisation escaped.
    const Bytes front =
        Bytes{1} + bytes("image/jpeg") + Bytes{0, 3, 0xFF, 0xFE, 'c', 0, 0, 0} + Bytes{0xFF, 0xD8, 0xFF, 0xE0};
    // A 0 goes after every 0xFF across both frames, headers included, and the reader undoes this
    // because of the 0x80 flag. The front cover (picture type 3) comes second yet must win over
    // type 0.
    Bytes escaped;
    for (const std::uint8_t b : frame(3, "APIC", other) + frame(3, "APIC", front)) {
        escaped.push_back(b);
        if (b == 0xFF) escaped.push_back(0);
    }
    quindle::TagFields fields = read(tag(3, escaped, 0x80));
    EXPECT_EQ(fields.pictureType, "image/jpeg");
    EXPECT_EQ(fields.picture, (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));

    // A 2.2 PIC has a three-letter format instead of a MIME type; PNG must come back as image/png.
    fields = read(tag(2, frame(2, "PIC", Bytes{0} + bytes("PNG") + Bytes{3} + bytes("d") + Bytes{0} + Bytes{9, 8})));
    EXPECT_EQ(fields.pictureType, "image/png");
    EXPECT_EQ(fields.picture, (Bytes{9, 8}));
}

TEST(TagFieldsTest, Id3v1FillsWhatId3v2Lacks)
{
    // The ID3v1 tag is the last 128 bytes; its artist's trailing spaces must go, and the ID3v2
    // title wins over the old one.
    const Bytes tail = Bytes(50, 0xAA) + id3v1("Old title", "Old artist  ", "Old album", "1977");
    const quindle::TagFields fields = read(tag(3, frame(3, "TIT2", latin1("New title"))), tail);
    EXPECT_EQ(fields.title, "New title");
    EXPECT_EQ(fields.artist, "Old artist");
    EXPECT_EQ(fields.album, "Old album");
    EXPECT_EQ(fields.year, "1977");
}

// From a file: the tag at the front and the one at the end, read without blocking on anything that is not a
// regular file (a pipe put in a song's place would otherwise hold the reading thread for good).
TEST(TagFieldsTest, FromAFileOnlyRegularFilesAreRead)
{
    const harbrook::test::TempFolder made;
    const std::filesystem::path& folder = made.path();
    const Bytes content =
        tag(3, frame(3, "TIT2", latin1("A title"))) + Bytes(5000, 0x55) + id3v1("", "An artist", "An album", "1999");
    std::ofstream(folder / "song.mp3", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    quindle::TagFields fields;
    ASSERT_TRUE(quindle::readTagFields(folder / "song.mp3", fields));
    EXPECT_EQ(fields.title, "A title");
    EXPECT_EQ(fields.artist, "An artist");
    EXPECT_EQ(fields.year, "1999");

    // An APEv2 tag (footer only, no items) appended after the ID3v1 tag, as mutagen does: the ID3v1 tag is read.
    Bytes ape = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0, 32, 0, 0, 0};
    // Version 2000 and size 32 are little-endian, then zeros to 32 bytes. `fields` is reused, so
    // the title below is overwritten from the second file.
    ape.resize(32, 0);
    const Bytes apeAfter = Bytes(5000, 0x55) + id3v1("Old title", "", "", "") + ape;
    std::ofstream(folder / "ape.mp3", std::ios::binary)
        .write(reinterpret_cast<const char*>(apeAfter.data()), std::streamsize(apeAfter.size()));
    ASSERT_TRUE(quindle::readTagFields(folder / "ape.mp3", fields));
    EXPECT_EQ(fields.title, "Old title");

    const std::filesystem::path pipe = folder / "pipe.mp3";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A FIFO, a missing file, a folder and a character device are each read on their own thread,
    // and each read must return false within 5 seconds.
    for (const std::filesystem::path& path :
         {pipe, folder / "missing.mp3", folder, std::filesystem::path("/dev/zero")}) {
        auto reading = std::async(std::launch::async, [path] {
            quindle::TagFields ignored;
            return quindle::readTagFields(path, ignored);
        });
        const bool returned = reading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        // Opening the FIFO's write end without blocking releases a reader stuck opening it. The
        // future's destructor waits for its thread, so without this a failing test would hang.
        if (!returned) ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked reader go
        ASSERT_TRUE(returned) << path;
        EXPECT_FALSE(reading.get()) << path;
    }
}

}  // namespace
