// The analyser against files made by real encoders: every good file must pass (also decoded), and every
// damaged or fake one must get its verdict and the finding that names the damage.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/check/Analyzer.h"
#include "core/input/Bytes.h"
#include "core/mpeg/Crc16.h"
#include "core/report/FindingKinds.h"
#include "core/signal/AudioProfile.h"
#include "tests/TestFiles.h"

namespace quindle::test {
namespace {

Report analyze(const ByteVector& bytes, bool deep)
{
    return analyzeBytes(bytes, Options{deep});
}

std::string describe(const Report& report)
{
    std::string text = std::string(verdictName(report.verdict)) + " [" + report.stream.format + "]";
    for (const Finding& f : report.findings)
        text += "\n  " + std::string(severityName(f.severity)) + " " + f.kind + " @" + std::to_string(f.offset) + ": " +
                f.message;
    return text;
}

bool hasKind(const Report& report, const std::string& kinds)
{
    // `kinds` may list alternatives: "sync-loss|cut-frame".
    for (const Finding& f : report.findings) {
        std::size_t start = 0;
        while (start <= kinds.size()) {
            const std::size_t bar = std::min(kinds.find('|', start), kinds.size());
            if (f.severity != Severity::Info && f.kind == kinds.substr(start, bar - start)) return true;
            start = bar + 1;
        }
    }
    return false;
}

ByteVector corpusFile(const std::string& name)
{
    return readBytes(Corpus::get().path(name));
}

class QuindleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Corpus::get().ok()) << Corpus::get().error(); }
};

// ---- Good files -------------------------------------------------------------------------------------------

ByteVector syncsafe(std::size_t n)
{
    return {static_cast<std::uint8_t>((n >> 21) & 0x7F), static_cast<std::uint8_t>((n >> 14) & 0x7F),
            static_cast<std::uint8_t>((n >> 7) & 0x7F), static_cast<std::uint8_t>(n & 0x7F)};
}

ByteVector id3v24WithFooterAndExtendedHeader(const ByteVector& mp3)
{
    // Extended header (syncsafe size counting itself), one TIT2 frame, 100 bytes of padding, and a footer.
    const ByteVector body = concat({{3}, textBytes("Song")});
    ByteVector frames = concat({syncsafe(6), {1, 0}, textBytes("TIT2"), syncsafe(body.size()), {0, 0}, body});
    frames.resize(frames.size() + 100, 0);
    const ByteVector header = concat({textBytes("ID3"), {4, 0, 0x50}, syncsafe(frames.size())});
    const ByteVector footer = concat({textBytes("3DI"), {4, 0, 0x50}, syncsafe(frames.size())});
    return concat({header, frames, footer, mp3});
}

ByteVector apeFooterOnly(std::size_t itemsBytes)
{
    ByteVector footer = textBytes("APETAGEX");
    const std::uint32_t size = static_cast<std::uint32_t>(itemsBytes + 32);
    footer.insert(footer.end(), {0xD0, 0x07, 0, 0});  // version 2000
    footer.insert(footer.end(), {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), 0, 0});
    footer.insert(footer.end(), {1, 0, 0, 0, 0, 0, 0, 0});  // one item, flags: no header
    footer.resize(footer.size() + 8, 0);
    return footer;
}

ByteVector withTrailingTags(const ByteVector& mp3)
{
    // APEv2 (one item), then Lyrics3v2, then ID3v1: the order taggers leave them in.
    const ByteVector item = concat({{5, 0, 0, 0, 0, 0, 0, 0}, textBytes("Title"), {0}, textBytes("Song!")});
    const ByteVector ape = concat({item, apeFooterOnly(item.size())});
    const ByteVector lyricsBody = textBytes("LYRICSBEGININD00003110");
    char size[8];
    std::snprintf(size, sizeof size, "%06zu", lyricsBody.size());
    const ByteVector lyrics = concat({lyricsBody, textBytes(size), textBytes("LYRICS200")});
    ByteVector id3v1 = textBytes("TAGTitle");
    id3v1.resize(128, 0);
    return concat({mp3, ape, lyrics, id3v1});
}

ByteVector withPaddedId3v2(const ByteVector& mp3)
{
    // An ID3v2.3 tag of one frame and 4000 bytes of padding, then 300 stray zero bytes: harmless.
    ByteVector frames = concat({textBytes("TIT2"), {0, 0, 0, 5, 0, 0, 0}, textBytes("Song")});
    frames.resize(frames.size() + 4000, 0);
    const ByteVector tag = concat({textBytes("ID3"), {3, 0, 0}, syncsafe(frames.size()), frames});
    ByteVector stray(300, 0);
    return concat({tag, stray, mp3});
}

ByteVector withJunk(std::size_t count, std::uint8_t seed)
{
    ByteVector junk(count);
    std::uint32_t state = seed;
    for (auto& b : junk) b = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16);
    return junk;
}

// An ID3v2.3 tag of one frame in front of the audio.
ByteVector withId3v23Frame(const char* id, const ByteVector& body, const ByteVector& mp3)
{
    const std::uint32_t size = static_cast<std::uint32_t>(body.size());
    const ByteVector frame =
        concat({textBytes(id),
                {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size), 0, 0},
                body});
    return concat({textBytes("ID3"), {3, 0, 0}, syncsafe(frame.size()), frame, mp3});
}

// An APIC body: Latin-1, MIME type, front cover, a description, then the picture's bytes.
ByteVector pictureFrame(const ByteVector& picture)
{
    return concat({{0}, textBytes("image/jpeg"), {0, 3}, textBytes("cover"), {0}, picture});
}

ByteVector jpegLike(std::size_t size)
{
    return concat({{0xFF, 0xD8, 0xFF, 0xE0}, withJunk(size, 11)});
}

// Plain bitwise CRC-16 (polynomial 0x8005, start 0xFFFF), written independently of the analyser's.
std::uint16_t referenceCrc(const std::vector<int>& bits)
{
    std::uint16_t crc = 0xFFFF;
    for (const int bit : bits) {
        const bool top = crc & 0x8000;
        crc = static_cast<std::uint16_t>(crc << 1);
        if (top != static_cast<bool>(bit)) crc ^= 0x8005;
    }
    return crc;
}

// No encoder for Layer I is packaged, so build a stream by hand: MPEG-1 Layer I, 44.1 kHz, 384 kbit/s,
// stereo, with a CRC, and every subband's allocation zero (silence). Frame length: 12 * 384000 / 44100 = 104
// slots of 4 bytes, plus one slot when padded.
ByteVector layerOneStream(int frames)
{
    ByteVector out;
    for (int i = 0; i < frames; ++i) {
        const bool padded = i % 10 == 3;
        const std::uint8_t third = static_cast<std::uint8_t>(0xC0 | (padded ? 0x02 : 0));  // bitrate 12, 44.1 kHz
        ByteVector frame = {0xFF, 0xFE, third, 0x00, 0, 0};                                // protected, stereo
        frame.resize((104 + (padded ? 1 : 0)) * 4, 0);
        std::vector<int> bits;
        for (const std::uint8_t byte : {frame[2], frame[3]})
            for (int b = 7; b >= 0; --b) bits.push_back((byte >> b) & 1);
        bits.resize(bits.size() + 32 * 2 * 4, 0);  // 4-bit allocation, 32 subbands, 2 channels: all zero
        const std::uint16_t crc = referenceCrc(bits);
        frame[4] = static_cast<std::uint8_t>(crc >> 8);
        frame[5] = static_cast<std::uint8_t>(crc & 0xFF);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

struct GoodCase {
    const char* name;
    std::function<ByteVector()> make;
    const char* format;  // part of the format description that must be recognised
};

const GoodCase kGoodFiles[] = {
    {"cbr", [] { return corpusFile("cbr.mp3"); }, "MPEG-1 Layer III, 44100 Hz"},
    {"vbr", [] { return corpusFile("vbr.mp3"); }, "VBR"},
    {"abr", [] { return corpusFile("abr.mp3"); }, "VBR"},
    {"crc", [] { return corpusFile("crc.mp3"); }, "128 kbit/s"},
    {"mpeg2", [] { return corpusFile("mpeg2.mp3"); }, "MPEG-2 Layer III, 22050 Hz"},
    {"mpeg25", [] { return corpusFile("mpeg25.mp3"); }, "MPEG-2.5 Layer III, 8000 Hz, mono"},
    {"free format", [] { return corpusFile("free.mp3"); }, "free format"},
    {"no Xing header", [] { return corpusFile("noxing.mp3"); }, "128 kbit/s"},
    {"no Xing, CRC", [] { return corpusFile("noxingcrc.mp3"); }, "128 kbit/s"},
    {"speech, mono", [] { return corpusFile("speech.mp3"); }, "mono"},
    {"tone", [] { return corpusFile("tone.mp3"); }, "Layer III"},
    {"ID3v2.3 and ID3v1 by id3v2", [] { return corpusFile("id3.mp3"); }, "Layer III"},
    {"ID3v2.4 footer, extended header", [] { return id3v24WithFooterAndExtendedHeader(corpusFile("cbr.mp3")); },
     "Layer III"},
    {"APE, Lyrics3v2 and ID3v1", [] { return withTrailingTags(corpusFile("vbr.mp3")); }, "VBR"},
    {"MP3Gain, undo record in APE", [] { return corpusFile("gain-ape.mp3"); }, "VBR"},
    {"MP3Gain, undo record in ID3v2", [] { return corpusFile("gain-id3.mp3"); }, "128 kbit/s"},
    {"padded ID3v2", [] { return withPaddedId3v2(corpusFile("cbr.mp3")); }, "Layer III"},
    {"Layer I with CRC, built by hand", [] { return layerOneStream(1300); }, "MPEG-1 Layer I, 44100 Hz"},
    {"VBRI header", [] { return withVbriHeader(corpusFile("noxing.mp3"), 0); }, "128 kbit/s"},
    {"Layer II with CRC", [] { return corpusFile("layer2.mp2"); }, "MPEG-1 Layer II"},
    {"Layer II, MPEG-2 mono", [] { return corpusFile("layer2lsf.mp2"); }, "MPEG-2 Layer II, 22050 Hz, mono"},
    {"cover picture bigger than the audio",
     [] { return withId3v23Frame("APIC", pictureFrame(jpegLike(300000)), corpusFile("cbr.mp3")); }, "Layer III"},
    // Tags at the end in the orders tools leave them: `id3v2 -1` and then an APE writer put APE after ID3v1.
    {"ID3v1, then APEv2",
     [] {
         return concat({corpusFile("cbr.mp3"), id3v1Tag("Song"), apeTag(false)});
     },
     "Layer III"},
    {"ID3v1, then APEv2 with its header",
     [] {
         return concat({corpusFile("vbr.mp3"), id3v1Tag("Song"), apeTag(true)});
     },
     "VBR"},
    {"Lyrics3v1 and ID3v1, then APEv2",
     [] {
         return concat({corpusFile("cbr.mp3"), lyrics3v1Tag(), id3v1Tag("Song"), apeTag(true)});
     },
     "Layer III"},
    {"APEv2, ID3v1, then Lyrics3v2",
     [] {
         return concat({corpusFile("cbr.mp3"), apeTag(false), id3v1Tag("Song"), lyrics3v2Tag()});
     },
     "Layer III"},
    // Covers far bigger than the 11 s of audio: pictures whose bytes parse to their end are content.
    {"a 1.5 MB PNG cover on an 11 s song",
     [] { return withId3v23Frame("APIC", pictureFrame(pngPicture(1500000)), corpusFile("cbr.mp3")); }, "Layer III"},
    {"a 1.5 MB JPEG cover on an 11 s song",
     [] { return withId3v23Frame("APIC", pictureFrame(jpegPicture(1500000)), corpusFile("vbr.mp3")); }, "VBR"},
};

TEST_F(QuindleTest, GoodFilesPass)
{
    for (const GoodCase& c : kGoodFiles) {
        const ByteVector bytes = c.make();
        ASSERT_FALSE(bytes.empty()) << c.name;
        for (const bool deep : {false, true}) {
            const Report report = analyze(bytes, deep);
            EXPECT_EQ(report.verdict, Verdict::Ok) << c.name << (deep ? " (deep)" : "") << ": " << describe(report);
            EXPECT_NE(report.stream.format.find(c.format), std::string::npos) << c.name << ": " << report.stream.format;
            EXPECT_GT(report.stream.frames, 50u) << c.name;
        }
    }
}

TEST_F(QuindleTest, RealRecordingsPassTheDecoyDetectors)
{
    if (!Corpus::get().hasRealRecordings()) GTEST_SKIP() << "abe-data and sound-theme-freedesktop are not installed";
    for (const char* name : {"song1.mp3", "song2.mp3", "quiet.mp3", "speech.mp3"}) {
        const Report report = analyze(corpusFile(name), true);
        // The game's music and the spoken words come as Ogg Vorbis: re-encoded, they may rightly be reported as
        // transcodes, but nothing else.
        for (const Finding& finding : report.findings)
            EXPECT_TRUE(finding.severity == Severity::Info || finding.kind == kind::Transcoded)
                << name << ": " << describe(report);
        EXPECT_TRUE(report.decoded) << name;
        EXPECT_NEAR(report.decodedSeconds, report.stream.seconds(), 0.2) << name;
    }
}

TEST_F(QuindleTest, RhythmicMusicPassesAndItsLoopIsCaughtWithItsTruePeriod)
{
    if (!Corpus::get().hasDanceMusic()) GTEST_SKIP() << "tecnoballz-data and xmp are not installed";
    const Report song = analyze(corpusFile("dance.mp3"), true);
    EXPECT_EQ(song.verdict, Verdict::Ok) << describe(song);
    const struct {
        const char* file;
        const char* period;
    } loops[] = {{"danceloop.mp3", "The same 15-second stretch repeats 4 times"},
                 {"loop.mp3", "The same 5.0-second stretch repeats 6 times"}};
    for (const auto& loop : loops) {
        const Report report = analyze(corpusFile(loop.file), true);
        EXPECT_EQ(report.verdict, Verdict::Fake) << loop.file << ": " << describe(report);
        const bool named = std::any_of(report.findings.begin(), report.findings.end(), [&](const Finding& f) {
            return f.kind == kind::Loop && f.message.find(loop.period) != std::string::npos;
        });
        EXPECT_TRUE(named) << loop.file << " should say \"" << loop.period << "\": " << describe(report);
    }
}

TEST_F(QuindleTest, RecordedMusicWithABeatPassesAndItsShortLoopIsCaughtWithItsTruePeriod)
{
    if (!Corpus::get().hasRecordedBeat()) GTEST_SKIP() << "asc-music is not installed";
    const Report song = analyze(corpusFile("beat.mp3"), true);
    // The soundtrack ships as MP3 at 22 kHz and 80 kbit/s: resampled and re-encoded, it is rightly called a
    // transcode (its sound stops near 10 kHz), but nothing else.
    for (const Finding& finding : song.findings)
        EXPECT_TRUE(finding.severity == Severity::Info || finding.kind == kind::Transcoded) << describe(song);
    const Report loop = analyze(corpusFile("beatloop.mp3"), true);
    EXPECT_EQ(loop.verdict, Verdict::Fake) << describe(loop);
    ASSERT_FALSE(loop.findings.empty());
    EXPECT_NE(loop.findings.front().message.find("The same 8.0-second stretch repeats 20 times"), std::string::npos)
        << describe(loop);
}

// ---- Damaged and fake files -------------------------------------------------------------------------------

ByteVector flipped(ByteVector bytes, std::size_t offset, std::uint8_t mask = 0x10)
{
    bytes.at(offset) ^= mask;
    return bytes;
}

ByteVector cut(const ByteVector& bytes, std::size_t length)
{
    return ByteVector(bytes.begin(), bytes.begin() + length);
}

ByteVector inserted(const ByteVector& bytes, std::size_t at, const ByteVector& extra)
{
    ByteVector out(bytes.begin(), bytes.begin() + at);
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), bytes.begin() + at, bytes.end());
    return out;
}

ByteVector erased(ByteVector bytes, std::size_t at, std::size_t count)
{
    bytes.erase(bytes.begin() + at, bytes.begin() + at + count);
    return bytes;
}

// 128 kbit/s at 44.1 kHz: 417 or 418 bytes a frame.
std::size_t frameOf(const ByteVector& bytes, std::size_t index, std::uint8_t second = 0xFB, std::size_t length = 417)
{
    const auto starts = frameStarts(bytes, second, length);
    return starts.at(index);
}

ByteVector xingCountChanged()
{
    // Strip the LAME tag's name so only a plain Xing header is left, then make its frame count too high.
    ByteVector bytes = corpusFile("vbr.mp3");
    const auto xing = std::search(bytes.begin(), bytes.end(), std::begin("Xing"), std::end("Xing") - 1) - bytes.begin();
    const std::size_t frames = static_cast<std::size_t>(xing) + 8;
    bytes[frames + 2] ^= 0x02;                          // + 512 frames
    bytes[static_cast<std::size_t>(xing) + 120] = 'X';  // "LAME" -> "XAME": not a LAME tag any more
    return bytes;
}

ByteVector id3v2PastEnd()
{
    // A tag that claims 1 MiB in a file cut after 60 KB.
    return cut(concat({textBytes("ID3"), {3, 0, 0}, syncsafe(1 << 20), corpusFile("cbr.mp3")}), 60000);
}

ByteVector storedZip(const ByteVector& mp3)
{
    ByteVector header = concat({textBytes("PK"), {3, 4, 10, 0, 0, 0, 0, 0}});
    header.resize(30, 0);
    return concat({header, textBytes("song.mp3"), mp3});
}

ByteVector elfProgram()
{
    return readBytes("/bin/true");
}

struct DefectCase {
    const char* name;
    std::function<ByteVector()> make;
    bool deep;
    Verdict verdict;
    const char* kind;  // alternatives separated by '|'
};

const DefectCase kDefects[] = {
    // Damage to real MP3s.
    {"byte changed in the audio data",
     [] {
         auto b = corpusFile("cbr.mp3");
         return flipped(b, frameOf(b, 40) + 200);
     },
     false, Verdict::Corrupt, "music-crc"},
    {"cut inside the last frame",
     [] {
         auto b = corpusFile("cbr.mp3");
         return cut(b, frameOf(b, 100) + 211);
     },
     false, Verdict::Incomplete, "truncated-frame"},
    {"cut exactly between frames",
     [] {
         auto b = corpusFile("cbr.mp3");
         return cut(b, frameOf(b, 120));
     },
     false, Verdict::Corrupt, "lame-length"},
    {"garbage between frames",
     [] {
         auto b = corpusFile("cbr.mp3");
         return inserted(b, frameOf(b, 60), withJunk(300, 1));
     },
     false, Verdict::Corrupt, "sync-loss"},
    {"garbage in thirty places",
     [] {
         auto b = corpusFile("noxing.mp3");
         for (std::size_t k = 30; k >= 1; --k)
             b = inserted(b, frameOf(b, 6 * k), withJunk(50, static_cast<std::uint8_t>(k)));
         return b;
     },
     false, Verdict::Corrupt, "sync-loss"},
    {"bytes missing inside a frame",
     [] {
         auto b = corpusFile("noxing.mp3");
         return erased(b, frameOf(b, 60) + 100, 150);
     },
     false, Verdict::Corrupt, "sync-loss|cut-frame"},
    {"two files joined",
     [] {
         return concat({corpusFile("cbr.mp3"), corpusFile("mpeg2.mp3")});
     },
     false, Verdict::Corrupt, "format-change"},
    {"stereo and mono files joined",
     [] {
         return concat({corpusFile("cbr.mp3"), corpusFile("speech.mp3")});
     },
     true, Verdict::Corrupt, "format-change"},
    {"two LAME files of one format joined",
     [] {
         return concat({corpusFile("cbr.mp3"), corpusFile("cbr.mp3")});
     },
     false, Verdict::Corrupt, "joined"},
    {"audio appended after the encoded length",
     [] {
         return concat({corpusFile("cbr.mp3"), corpusFile("noxing.mp3")});
     },
     false, Verdict::Corrupt, "appended-audio"},
    {"frame CRC wrong",
     [] {
         auto b = corpusFile("noxingcrc.mp3");
         return flipped(b, frameOf(b, 30, 0xFA) + 9);
     },
     false, Verdict::Corrupt, "crc-mismatch"},
    {"Layer II frame CRC wrong",
     [] {
         auto b = corpusFile("layer2.mp2");
         return flipped(b, frameOf(b, 10, 0xFC, 626) + 8, 0x40);
     },
     false, Verdict::Corrupt, "crc-mismatch"},
    {"LAME tag changed",
     [] {
         auto b = corpusFile("cbr.mp3");
         return flipped(b, frameOf(b, 0) + 36 + 120 + 21, 0x01);
     },
     false, Verdict::Corrupt, "lame-tag-crc"},
    {"ID3v2 tag runs past the end", id3v2PastEnd, false, Verdict::Corrupt, "id3v2-past-end"},
    {"impossible side information",
     [] {
         auto b = corpusFile("noxing.mp3");
         return flipped(b, frameOf(b, 50) + 4 + 2 + 2, 0xFF);
     },
     true, Verdict::Corrupt, "side-info|sync-loss"},
    // Harmless or unclear: SUSPICIOUS.
    {"junk after the last frame",
     [] {
         return concat({corpusFile("cbr.mp3"), textBytes(std::string(500, 'x'))});
     },
     false, Verdict::Suspicious, "junk-after-audio"},
    {"junk before the first frame",
     [] {
         return concat({withJunk(700, 2), corpusFile("noxing.mp3")});
     },
     false, Verdict::Suspicious, "junk-before-audio"},
    {"wrong Xing frame count", xingCountChanged, false, Verdict::Suspicious, "vbr-frame-count"},
    // Not MP3 at all.
    {"WAV renamed", [] { return corpusFile("tone.wav"); }, false, Verdict::Fake, "not-mp3"},
    {"Ogg Vorbis", [] { return corpusFile("tone.ogg"); }, false, Verdict::Fake, "not-mp3"},
    {"FLAC", [] { return corpusFile("tone.flac"); }, false, Verdict::Fake, "not-mp3"},
    {"Layer I frame CRC wrong", [] { return flipped(layerOneStream(60), 416 * 20 + 2 * 4 + 7, 0x80); }, false,
     Verdict::Corrupt, "crc-mismatch"},
    {"wrong VBRI frame count", [] { return withVbriHeader(corpusFile("noxing.mp3"), 40); }, false, Verdict::Suspicious,
     "vbr-frame-count"},
    {"ZIP holding an MP3", [] { return storedZip(corpusFile("cbr.mp3")); }, false, Verdict::Fake, "not-mp3"},
    {"ASF/WMA",
     [] {
         return concat({{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}, withJunk(5000, 3)});
     },
     false, Verdict::Fake, "not-mp3"},
    {"M4A",
     [] {
         return concat({{0, 0, 0, 0x20}, textBytes("ftypM4A "), withJunk(5000, 4)});
     },
     false, Verdict::Fake, "not-mp3"},
    {"RAR",
     [] {
         return concat({textBytes("Rar!\x1A\x07"), {0}, withJunk(5000, 5)});
     },
     false, Verdict::Fake, "not-mp3"},
    {"7z",
     [] {
         return concat({textBytes("7z\xBC\xAF\x27\x1C"), withJunk(5000, 6)});
     },
     false, Verdict::Fake, "not-mp3"},
    {"Windows program",
     [] {
         return concat({textBytes("MZ"), withJunk(5000, 7)});
     },
     false, Verdict::Fake, "not-mp3"},
    {"Linux program", elfProgram, false, Verdict::Fake, "not-mp3"},
    {"HTML error page", [] { return textBytes("\n<!DOCTYPE html><html><body>404 Not Found</body></html>"); }, false,
     Verdict::Fake, "not-mp3"},
    {"PDF",
     [] {
         return concat({textBytes("%PDF-1.4\n"), withJunk(3000, 8)});
     },
     false, Verdict::Fake, "not-mp3"},
    {"empty file", [] { return ByteVector{}; }, false, Verdict::Fake, "empty"},
    {"tag and no audio", [] { return withPaddedId3v2({}); }, false, Verdict::Fake, "tag-only"},
    {"random bytes", [] { return withJunk(200000, 9); }, false, Verdict::Fake, "no-audio"},
    {"short clip padded with zeros",
     [] {
         return concat({corpusFile("cbr.mp3"), ByteVector(2 << 20, 0)});
     },
     false, Verdict::Fake, "padded"},
    {"short clip behind a 3 MB picture frame that is no image",
     [] { return withId3v23Frame("APIC", pictureFrame(withJunk(3 << 20, 12)), corpusFile("clip.mp3")); }, false,
     Verdict::Fake, "padded"},
    {"short clip behind a large picture far bigger than the audio",
     [] { return withId3v23Frame("APIC", pictureFrame(jpegLike(2 << 20)), corpusFile("clip.mp3")); }, false,
     Verdict::Fake, "padded"},
    {"a cover, then 2 MB of zeros in its picture frame",
     [] {
         return withId3v23Frame("APIC", pictureFrame(concat({jpegPicture(100000), ByteVector(2 << 20, 0)})),
                                corpusFile("cbr.mp3"));
     },
     false, Verdict::Fake, "padded"},
    {"a picture that starts as a PNG and is random bytes after its first chunk",
     [] {
         const ByteVector png = pngPicture(1000);
         return withId3v23Frame(
             "APIC", pictureFrame(concat({ByteVector(png.begin(), png.begin() + 33), withJunk(2 << 20, 15)})),
             corpusFile("cbr.mp3"));
     },
     false, Verdict::Fake, "padded"},
    {"short clip behind a 1.5 MB PRIV frame",
     [] {
         return withId3v23Frame("PRIV", concat({textBytes("owner"), {0}, withJunk(3 << 19, 13)}),
                                corpusFile("clip.mp3"));
     },
     false, Verdict::Fake, "padded"},
    {"short clip behind a 2 MB GEOB frame",
     [] {
         return withId3v23Frame("GEOB",
                                concat({{0}, textBytes("application/octet-stream"), {0, 0, 0}, withJunk(2 << 20, 14)}),
                                corpusFile("clip.mp3"));
     },
     false, Verdict::Fake, "padded"},
    {"a whole clip of a few seconds", [] { return corpusFile("clip.mp3"); }, false, Verdict::Suspicious, "short-clip"},
    // Decoys that only the decoded audio shows.
    {"silence", [] { return corpusFile("silence.mp3"); }, true, Verdict::Fake, "silence"},
    {"a short clip looped", [] { return corpusFile("loop.mp3"); }, true, Verdict::Fake, "loop"},
    {"an opening, then noise", [] { return corpusFile("noise.mp3"); }, true, Verdict::Fake, "noise"},
    {"an opening, then brown noise", [] { return corpusFile("brown.mp3"); }, true, Verdict::Fake, "noise"},
    {"a preview padded with silence", [] { return corpusFile("preview.mp3"); }, true, Verdict::Fake, "silence"},
};

// cbr.mp3 with one granule's global_gain at 255, the top (encoders write it for some quiet granules), and the
// LAME tag's checksums written anew, then raised by MP3Gain, which holds such a granule at 255.
ByteVector raisedWithAGranuleAtTheTop()
{
    ByteVector bytes = corpusFile("cbr.mp3");
    const std::size_t info = frameOf(bytes, 0);
    const std::size_t xing = info + 36;  // MPEG-1 stereo: header and 32 bytes of side information
    const std::uint32_t flags = be32(bytes.data() + xing + 4);
    const std::size_t tag =
        xing + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    const std::size_t musicEnd = info + be32(bytes.data() + tag + 28);
    const std::size_t granule = frameOf(bytes, 10) * 8 + 32 + 20 + 21;  // first granule's global_gain, in bits
    for (std::size_t bit = granule; bit < granule + 8; ++bit) bytes[bit / 8] |= std::uint8_t(0x80 >> (bit % 8));
    const std::uint16_t music = lameCrc(bytes.data() + frameOf(bytes, 1), musicEnd - frameOf(bytes, 1));
    bytes[tag + 32] = std::uint8_t(music >> 8), bytes[tag + 33] = std::uint8_t(music);
    const std::uint16_t own = lameCrc(bytes.data() + info, tag + 34 - info);
    bytes[tag + 34] = std::uint8_t(own >> 8), bytes[tag + 35] = std::uint8_t(own);
    const auto path = Corpus::get().path("gain-top.mp3");
    writeBytes(path, bytes);
    EXPECT_EQ(analyze(bytes, false).verdict, Verdict::Ok) << describe(analyze(bytes, false));
    EXPECT_TRUE(run("mp3gain -q -s s -g 2 -c '" + path.string() + "' >/dev/null 2>&1"));
    return readBytes(path);
}

TEST_F(QuindleTest, AVolumeChangeWithoutUndoRecordIsNamedNotCalledDamage)
{
    // A gain tool that keeps no record leaves the MusicCRC stale; undoing its uniform shift explains it. A
    // changed byte on top of such a change is still damage.
    const struct {
        const char* name;
        std::function<ByteVector()> make;
        const char* change;
    } cases[] = {
        {"VBR", [] { return corpusFile("gain-plain-vbr.mp3"); }, "+3.0 dB"},
        {"frames with CRCs, which the tool rewrote", [] { return corpusFile("gain-plain-crc.mp3"); }, "-4.5 dB"},
        {"MPEG-2", [] { return corpusFile("gain-plain-mpeg2.mp3"); }, "+13.5 dB"},
        {"a granule held at 255", raisedWithAGranuleAtTheTop, "+3.0 dB"},
    };
    for (const auto& c : cases) {
        const ByteVector bytes = c.make();
        const Report report = analyze(bytes, false);
        EXPECT_EQ(report.verdict, Verdict::Ok) << c.name << ": " << describe(report);
        const auto named = std::find_if(report.findings.begin(), report.findings.end(),
                                        [](const Finding& f) { return f.kind == kind::VolumeChanged; });
        ASSERT_NE(named, report.findings.end()) << c.name << ": " << describe(report);
        EXPECT_NE(named->message.find(c.change), std::string::npos) << named->message;

        const Report damaged = analyze(flipped(bytes, bytes.size() / 2, 0x01), false);
        EXPECT_EQ(damaged.verdict, Verdict::Corrupt) << c.name << ": " << describe(damaged);
    }
}

// What a user reads: the first finding is the reason for the verdict, and every message is one plain sentence.
void expectTruthfulWording(const Report& report, const std::string& name)
{
    if (report.verdict != Verdict::Ok) {
        ASSERT_FALSE(report.findings.empty()) << name;
        EXPECT_EQ(static_cast<int>(report.findings.front().severity), static_cast<int>(report.verdict))
            << name << ": the first reason is not the one behind the verdict: " << describe(report);
    }
    for (const Finding& f : report.findings) {
        EXPECT_EQ(f.message.back(), '.') << name << ": " << f.message;
        EXPECT_EQ(f.message.find(".."), std::string::npos) << name << ": " << f.message;
        if (f.kind == kind::DecodeError) {
            EXPECT_EQ(f.message.find("mpg123"), std::string::npos) << name << ": " << f.message;
        }
    }
}

// ---- ffmpeg's tag ------------------------------------------------------------------------------------------

// ffmpeg writes a LAME-style tag ("Lavc..."), whose checksum it computes over the first 190 bytes of the header
// frame whatever its layout. In mono and at MPEG-2 and 2.5 rates the tag sits earlier than in MPEG-1 stereo, so
// that range differs from LAME's; the file is still as the encoder wrote it.
struct FfmpegCase {
    const char* name;
    const char* source;  // in the corpus folder
    const char* options;
};

const FfmpegCase kFfmpegFiles[] = {
    {"ffmpeg-stereo-44.mp3", "music.wav", "-c:a libmp3lame -b:a 128k"},
    {"ffmpeg-mono-44.mp3", "speech.wav", "-c:a libmp3lame -b:a 64k"},
    {"ffmpeg-mono-vbr.mp3", "speech.wav", "-c:a libmp3lame -q:a 9"},
    {"ffmpeg-stereo-22.mp3", "music.wav", "-ar 22050 -c:a libmp3lame -b:a 64k"},
    {"ffmpeg-mono-22.mp3", "speech.wav", "-ar 22050 -c:a libmp3lame -b:a 32k"},
    {"ffmpeg-mono-11.mp3", "speech.wav", "-ar 11025 -c:a libmp3lame -b:a 16k"},
    {"ffmpeg-shine-mono.mp3", "speech.wav", "-c:a libshine -b:a 64k"},
};

// The tag's offset in a file ffmpeg wrote (no ID3v2 tag: -write_id3v2 0).
std::size_t ffmpegTagOffset(const ByteVector& bytes)
{
    const auto tag = std::search(bytes.begin(), bytes.end(), std::begin("Lavc"), std::end("Lavc") - 1);
    return tag == bytes.end() ? 0 : std::size_t(tag - bytes.begin());
}

TEST_F(QuindleTest, FfmpegFilesInEveryLayoutPassTheirTagChecksum)
{
    if (!run("command -v ffmpeg >/dev/null")) GTEST_SKIP() << "ffmpeg is not installed";
    for (const FfmpegCase& c : kFfmpegFiles) {
        ASSERT_TRUE(run("cd '" + Corpus::get().folder().string() + "' && ffmpeg -nostdin -loglevel error -y -i " +
                        c.source + " " + c.options + " -write_id3v2 0 " + c.name))
            << c.name;
        ByteVector bytes = corpusFile(c.name);
        const Report report = analyze(bytes, false);
        EXPECT_EQ(report.verdict, Verdict::Ok) << c.name << ": " << describe(report);
        EXPECT_TRUE(std::none_of(report.findings.begin(), report.findings.end(),
                                 [](const Finding& f) { return f.kind == kind::LameTagCrc; }))
            << c.name << ": " << describe(report);

        // The tag is still checked: a changed byte inside it (the encoder delay) is damage in any layout.
        const std::size_t tag = ffmpegTagOffset(bytes);
        ASSERT_NE(tag, 0u) << c.name;
        bytes[tag + 21] ^= 0x10;
        const Report damaged = analyze(bytes, false);
        EXPECT_EQ(damaged.verdict, Verdict::Corrupt) << c.name << ": " << describe(damaged);
        EXPECT_TRUE(hasKind(damaged, "lame-tag-crc")) << c.name << ": " << describe(damaged);
    }
}

// ---- Audio missing at an edge -------------------------------------------------------------------------------

// The rest of the file from `from` on as zeros: what a download into a file made at its full size leaves.
ByteVector zeroedFrom(ByteVector bytes, std::size_t from)
{
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), 0);
    return bytes;
}

// The first frame from `first` on whose main_data_begin reaches back: the stream cut there lacks its reservoir.
std::size_t frameDrawingOnReservoir(const ByteVector& bytes, std::size_t first)
{
    for (std::size_t i = first;; ++i) {
        const std::size_t at = frameOf(bytes, i);
        if (bytes.at(at + 4) != 0 || (bytes.at(at + 5) & 0x80)) return at;
    }
}

TEST_F(QuindleTest, AudioMissingOnlyAtAnEdgeIsIncomplete)
{
    const ByteVector lame = corpusFile("cbr.mp3");      // a LAME tag records the whole length
    const ByteVector plain = corpusFile("noxing.mp3");  // no encoder's header frame at all
    const std::size_t plainStart = frameDrawingOnReservoir(plain, 100);
    const struct {
        const char* name;
        ByteVector bytes;
        const char* kind;  // the finding that leads
        const char* words;
    } cases[] = {
        {"LAME tag, the download stopped inside a frame", cut(lame, frameOf(lame, 400) + 100), "lame-length",
         "are missing (the download stopped at "},
        {"LAME tag, zeros where the end should be", zeroedFrom(lame, frameOf(lame, 400) + 100), "lame-length",
         "are missing (the download stopped at "},
        {"LAME tag, zeros from a frame boundary", zeroedFrom(lame, frameOf(lame, 400)), "lame-length",
         "are missing (the download stopped at "},
        {"no tag, the download stopped inside a frame", cut(plain, frameOf(plain, 400) + 100), "truncated-frame",
         "The end is missing: the last frame"},
        {"no tag, zeros cut a frame's header", zeroedFrom(plain, frameOf(plain, 400) + 2), "unwritten-end",
         "The end is missing: the file ends in "},
        {"cut at the start, at a frame",
         ByteVector(plain.begin() + static_cast<std::ptrdiff_t>(plainStart), plain.end()), "start-missing",
         "The start is missing: the first frame needs "},
        {"cut at the start, inside a frame",
         ByteVector(plain.begin() + static_cast<std::ptrdiff_t>(plainStart) - 150, plain.end()), "start-missing",
         "The start is missing: the first frame needs "},
    };
    for (const auto& c : cases) {
        for (const bool deep : {false, true}) {
            const Report report = analyze(c.bytes, deep);
            SCOPED_TRACE(std::string(c.name) + (deep ? " (deep)" : "") + ": " + describe(report));
            EXPECT_EQ(report.verdict, Verdict::Incomplete);
            ASSERT_FALSE(report.findings.empty());
            EXPECT_EQ(report.findings.front().kind, c.kind);
            EXPECT_NE(report.findings.front().message.find(c.words), std::string::npos);
        }
    }
    // Damage inside as well: CORRUPT, naming both.
    const Report both =
        analyze(cut(inserted(plain, frameOf(plain, 60), withJunk(300, 1)), frameOf(plain, 400) + 400), false);
    EXPECT_EQ(both.verdict, Verdict::Corrupt) << describe(both);
    EXPECT_TRUE(hasKind(both, "sync-loss") && hasKind(both, "truncated-frame")) << describe(both);
    // A silent frame's zeros, or a few zero bytes of padding after a whole stream, are no cut.
    EXPECT_EQ(analyze(concat({plain, ByteVector(4096, 0)}), false).verdict, Verdict::Ok);
}

TEST_F(QuindleTest, DefectsAreFound)
{
    for (const DefectCase& c : kDefects) {
        const Report report = analyze(c.make(), c.deep);
        EXPECT_EQ(report.verdict, c.verdict) << c.name << ": " << describe(report);
        EXPECT_TRUE(hasKind(report, c.kind)) << c.name << " should find " << c.kind << ": " << describe(report);
        EXPECT_LE(report.findings.size(), 15u) << c.name << ": one line must stay readable";
        expectTruthfulWording(report, c.name);
        for (const Finding& f : report.findings) {
            EXPECT_FALSE(f.message.empty()) << c.name;
            EXPECT_LE(f.offset, static_cast<std::int64_t>(report.fileSize)) << c.name;
        }
    }
}

TEST_F(QuindleTest, DamagedFilesStayDamagedWhenDecoded)
{
    // --deep adds findings but never clears a structural one.
    for (const DefectCase& c : kDefects) {
        if (c.deep) continue;
        const Report report = analyze(c.make(), true);
        EXPECT_GE(static_cast<int>(report.verdict), static_cast<int>(c.verdict)) << c.name << ": " << describe(report);
        expectTruthfulWording(report, c.name);
    }
}

TEST_F(QuindleTest, EveryPrefixOfAFileIsHandled)
{
    // Cut a tagged file at every few bytes: nothing may crash, and a cut file is never OK once audio has begun
    // (the LAME tag knows the length).
    const ByteVector bytes = withTrailingTags(id3v24WithFooterAndExtendedHeader(corpusFile("cbr.mp3")));
    for (std::size_t length = 0; length < bytes.size(); length += 97) {
        const Report report = analyze(cut(bytes, length), false);
        if (length > 2000 && length < bytes.size() - 400) {
            EXPECT_NE(report.verdict, Verdict::Ok) << length << ": " << describe(report);
        }
    }
}

}  // namespace
}  // namespace quindle::test

namespace quindle::test {
namespace {

TEST(AudioProfileTest, StaysBoundedForLongAudio)
{
    // Thirteen minutes at 11025 Hz (more than the profile holds at full resolution): six of silence, then a
    // tone. The hops merge in pairs, but their share of silence and the total length stay right.
    AudioProfile profile;
    profile.start(11025, 2);
    std::vector<std::int16_t> second(2 * 11025);
    for (int s = 0; s < 13 * 60; ++s) {
        for (std::size_t i = 0; i < second.size(); i += 2) {
            const double t = double(s) + double(i / 2) / 11025.0;
            const auto value =
                s < 6 * 60 ? std::int16_t{0} : static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * t));
            second[i] = second[i + 1] = value;
        }
        profile.add(second.data(), second.size() / 2);
    }
    profile.finish();
    const auto& hops = profile.hops();
    EXPECT_LE(hops.size(), AudioProfile::kMaxHops);
    EXPECT_GT(profile.hopSeconds(), 0.04);
    EXPECT_NEAR(double(hops.size()) * profile.hopSeconds(), 13 * 60, 2);
    const auto silent = std::count_if(hops.begin(), hops.end(), [](const Hop& h) { return h.silent; });
    EXPECT_NEAR(double(silent) / double(hops.size()), 6.0 / 13.0, 0.01);
    // The waveform kept for the loop check is halved in rate the same way, and still spans the whole audio.
    EXPECT_LE(profile.signal().size(), AudioProfile::kMaxSignal);
    EXPECT_NEAR(double(profile.signal().size()) / profile.signalRate(), 13 * 60, 2);
}

}  // namespace
}  // namespace quindle::test

namespace quindle::test {
namespace {

TEST(LameCrcTest, MatchesABitwiseReferenceForAnyLengthAndStart)
{
    // The fast paths (carry-less multiplication, four stretches at once) against a plain bitwise CRC-16
    // (reflected polynomial 0xA001), over lengths around their block sizes and unaligned starts.
    const ByteVector data = withJunk(20000, 42);
    const auto reference = [&](std::size_t offset, std::size_t count, std::uint16_t crc) {
        for (std::size_t i = 0; i < count; ++i) {
            crc ^= data[offset + i];
            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
        return crc;
    };
    for (const std::size_t count : {0, 1, 15, 63, 64, 65, 128, 1000, 4095, 4096, 4097, 12345, 19990})
        for (const std::size_t offset : {0, 1, 7})
            for (const std::uint16_t start : {0x0000, 0xBEEF})
                EXPECT_EQ(lameCrc(data.data() + offset, count, start), reference(offset, count, start))
                    << count << " bytes from " << offset;
}

}  // namespace
}  // namespace quindle::test

namespace quindle::test {
namespace {

// A file's verdict is named by its heaviest finding's severity, value by value.
TEST(VerdictTest, EachSeverityGivesItsOwnVerdict)
{
    const struct {
        Severity severity;
        Verdict verdict;
    } table[] = {
        {Severity::Info, Verdict::Ok},
        {Severity::Suspicious, Verdict::Suspicious},
        {Severity::Incomplete, Verdict::Incomplete},
        {Severity::Corrupt, Verdict::Corrupt},
        {Severity::Fake, Verdict::Fake},
    };
    for (const auto& row : table) EXPECT_EQ(verdictFor(row.severity), row.verdict) << severityName(row.severity);
}

}  // namespace
}  // namespace quindle::test
