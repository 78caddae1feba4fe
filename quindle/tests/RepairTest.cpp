// Repair: which faults are mended, which are refused, and that the audio comes out byte for byte; then the
// program on disk, side by side with mp3val -f on the same damaged files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/mpeg/Crc16.h"
#include "core/repair/Repair.h"
#include "core/report/FindingKinds.h"
#include "core/report/Wording.h"
#include "tests/TestFiles.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;

ByteVector corpus(const std::string& name)
{
    return readBytes(Corpus::get().path(name));
}

ByteVector slice(const ByteVector& bytes, std::size_t from, std::size_t to)
{
    return ByteVector(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                      bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

ByteVector spliced(const ByteVector& bytes, std::size_t at, const ByteVector& extra)
{
    return concat({slice(bytes, 0, at), extra, slice(bytes, at, bytes.size())});
}

// Bytes that look like nothing in particular (text, numbers); a seed makes each run of them different.
ByteVector junk(std::size_t count, std::uint8_t seed = 7)
{
    ByteVector bytes(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    return bytes;
}

std::size_t frameAt(const ByteVector& bytes, std::size_t index)
{
    return static_cast<std::size_t>(layoutOf(bytes).frames.at(index).offset);
}

std::size_t frameCount(const ByteVector& bytes)
{
    return layoutOf(bytes).frames.size();
}

std::size_t id3v2End(const ByteVector& bytes)
{
    return 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
}

ByteVector inWavWrapper(const ByteVector& mp3)
{
    // RIFF/WAVE with an MPEG Layer III format chunk, the stream as its data chunk.
    const auto le32 = [](std::size_t v) {
        return ByteVector{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    };
    const ByteVector format = {0x55, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x80, 0x3E, 0, 0, 1, 0, 0, 0};
    const ByteVector body =
        concat({textBytes("WAVEfmt "), le32(format.size()), format, textBytes("data"), le32(mp3.size()), mp3});
    return concat({textBytes("RIFF"), le32(body.size()), body});
}

ByteVector tagPastTheEnd(const ByteVector& mp3)
{
    // An ID3v2.3 header that claims 1 MiB, with the whole stream after it.
    return concat({textBytes("ID3"), {3, 0, 0, 0, 0x40, 0, 0}, mp3});
}

ByteVector xingFramesRaised(ByteVector vbr)
{
    // The counts change under the LAME tag, whose checksum then fails too, as after a careless tag editor.
    const auto xing = std::search(vbr.begin(), vbr.end(), std::begin("Xing"), std::end("Xing") - 1) - vbr.begin();
    vbr.at(static_cast<std::size_t>(xing) + 10) ^= 0x02;
    return vbr;
}

ByteVector withoutLastFrames(const ByteVector& bytes, std::size_t count)
{
    return slice(bytes, 0, frameAt(bytes, frameCount(bytes) - count));
}

// The file less `count` whole frames from the `first`th on (the encoder's header frame is the 0th).
ByteVector withoutFrames(const ByteVector& bytes, std::size_t first, std::size_t count)
{
    return concat({slice(bytes, 0, frameAt(bytes, first)), slice(bytes, frameAt(bytes, first + count), bytes.size())});
}

ByteVector lameTagByteFlipped(ByteVector vbr)
{
    // The encoder delay, inside the LAME tag and its checksum, but no count.
    const auto lame = std::search(vbr.begin(), vbr.end(), std::begin("LAME"), std::end("LAME") - 1) - vbr.begin();
    vbr.at(static_cast<std::size_t>(lame) + 22) ^= 0x01;
    return vbr;
}

ByteVector syncsafeField(std::size_t value)
{
    return {std::uint8_t(value >> 21 & 0x7F), std::uint8_t(value >> 14 & 0x7F), std::uint8_t(value >> 7 & 0x7F),
            std::uint8_t(value & 0x7F)};
}

ByteVector plainField(std::size_t value)
{
    return {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
}

ByteVector id3v23Frame(const char* id, const ByteVector& body)
{
    return concat({textBytes(id), plainField(body.size()), {0, 0}, body});
}

ByteVector textFrame(const char* id, const std::string& text)
{
    return id3v23Frame(id, concat({{0}, textBytes(text)}));
}

// The frames of an ID3v2.3 tag as a tagger writes them: title, artist, album and a 280 KB front cover.
ByteVector songTagFrames()
{
    const ByteVector cover = concat({{0xFF, 0xD8, 0xFF, 0xE0}, junk(280000, 11)});
    return concat({textFrame("TIT2", "Title"), textFrame("TPE1", "Artist"), textFrame("TALB", "Album"),
                   id3v23Frame("APIC", concat({{0}, textBytes("image/jpeg"), {0, 3, 0}, cover}))});
}

// cbr.mp3 behind that tag, padded with zeros to `tagSize` bytes after its header; the header's size field is
// `sizeField` of the true size (a tag that is right: syncsafeField).
ByteVector songWithTag(std::size_t tagSize, const std::function<ByteVector(std::size_t)>& sizeField)
{
    ByteVector frames = songTagFrames();
    frames.resize(tagSize, 0);
    return concat({textBytes("ID3"), {3, 0, 0}, sizeField(tagSize), frames, corpus("cbr.mp3")});
}

// Tag sizes whose plain big-endian bytes are, and are not, a valid syncsafe number.
constexpr std::size_t kTagSize = 0x47010;
constexpr std::size_t kTagSizeNotSyncsafe = 0x47090;

// The repaired file must hold the clean file's frames byte for byte, less the last `dropped` ones; the
// encoder's header frame aside, whose counts a repair may rewrite.
void expectSameAudio(const ByteVector& repaired, const ByteVector& clean, std::size_t dropped)
{
    if (dropped == 0) {
        EXPECT_TRUE(repaired == clean) << "the repaired file differs from the undamaged one";
        return;
    }
    const StreamLayout a = layoutOf(repaired), b = layoutOf(clean);
    ASSERT_EQ(a.frames.size() + dropped, b.frames.size());
    for (std::size_t i = a.vbr ? 1 : 0; i < a.frames.size(); ++i) {
        ASSERT_EQ(a.frames[i].length, b.frames[i].length);
        ASSERT_TRUE(std::equal(repaired.begin() + a.frames[i].offset,
                               repaired.begin() + a.frames[i].offset + a.frames[i].length,
                               clean.begin() + b.frames[i].offset))
            << "frame " << i;
    }
}

std::string findingsOf(const ByteVector& bytes)
{
    std::string text;
    for (const Finding& f : analyzeBytes(bytes, Options{}).findings)
        if (f.severity != Severity::Info) text += f.kind + ": " + f.message + "\n";
    return text;
}

class RepairTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Corpus::get().ok()) << Corpus::get().error(); }
};

// What mp3val -f leaves of a damaged file, as quindle sees it.
enum class AfterMp3val {
    Mendable,     // it rewrote the Xing counts its own way, breaking the LAME tag's checksum: mended once more
    FramesGone,   // it dropped frames too, or left a music length that reaches past the stream: refused
    NoAudioLeft,  // it emptied the file
    TagCut,       // it removed the frames of an ID3v2 tag whose size was wrong (the cover, the title) as garbage
    StartGone,    // it rewrote the counts and dropped the first frame as garbage: the start is missing
};

struct Mendable {
    const char* name;
    std::function<ByteVector()> damaged;
    std::function<ByteVector()> clean;
    std::size_t framesLost;  // whole frames the damage took off the end
    const char* mended;      // part of the summary
    AfterMp3val afterMp3val;
};

const Mendable kMendable[] = {
    {"junk before the first frame",
     [] {
         return concat({junk(300), corpus("cbr.mp3")});
     },
     [] { return corpus("cbr.mp3"); }, 0, "300 bytes of unknown data before the first frame", AfterMp3val::Mendable},
    {"junk between the ID3v2 tag and the first frame",
     [] {
         const ByteVector b = corpus("id3.mp3");
         return spliced(b, id3v2End(b), junk(1000, 3));
     },
     [] { return corpus("id3.mp3"); }, 0, "before the first frame", AfterMp3val::Mendable},
    {"junk between frames, LAME tag",
     [] {
         const ByteVector b = corpus("vbr.mp3");
         return spliced(spliced(b, frameAt(b, 200), junk(77, 5)), frameAt(b, 100), junk(160, 9));
     },
     [] { return corpus("vbr.mp3"); }, 0, "237 bytes of garbage between frames, in 2 places", AfterMp3val::FramesGone},
    {"junk after the last frame, before ID3v1",
     [] {
         const ByteVector b = corpus("id3.mp3");
         return spliced(b, b.size() - 128, junk(500));
     },
     [] { return corpus("id3.mp3"); }, 0, "500 bytes of unknown data after the last frame", AfterMp3val::FramesGone},
    {"WAV wrapper", [] { return inWavWrapper(corpus("cbr.mp3")); }, [] { return corpus("cbr.mp3"); }, 0, "WAV wrapper",
     AfterMp3val::Mendable},
    {"ID3v2 tag past the end", [] { return tagPastTheEnd(corpus("cbr.mp3")); }, [] { return corpus("cbr.mp3"); }, 0,
     "ID3v2 tag", AfterMp3val::NoAudioLeft},
    {"wrong Xing frame count", [] { return xingFramesRaised(corpus("vbr.mp3")); }, [] { return corpus("vbr.mp3"); }, 0,
     "recomputed the LAME3.100 tag's checksum", AfterMp3val::Mendable},
    {"wrong VBRI frame count", [] { return withVbriHeader(corpus("noxing.mp3"), 40); },
     [] { return withVbriHeader(corpus("noxing.mp3"), 1); }, 0, "VBRI header's counts", AfterMp3val::Mendable},
    {"last frame cut short, LAME tag",
     [] {
         const ByteVector b = corpus("vbr.mp3");
         return slice(b, 0, b.size() - 50);
     },
     [] { return corpus("vbr.mp3"); }, 1, "Dropped the last frame", AfterMp3val::FramesGone},
    {"last frame cut short, no header frame",
     [] {
         const ByteVector b = corpus("noxing.mp3");
         return slice(b, 0, b.size() - 200);
     },
     [] { return corpus("noxing.mp3"); }, 1, "Dropped the last frame, which was cut short.", AfterMp3val::Mendable},
    {"junk that starts like a frame header, between frames",
     [] {
         const ByteVector b = corpus("cbr.mp3");
         return spliced(b, frameAt(b, 150), concat({{0xFF, 0xFB, 0x90, 0x00}, junk(400, 13)}));
     },
     [] { return corpus("cbr.mp3"); }, 0, "404 bytes of garbage between frames", AfterMp3val::Mendable},
    {"ID3v2 tag with a cover whose size claims more than the file has",
     [] { return songWithTag(kTagSize, [](std::size_t n) { return syncsafeField(n + (4 << 20)); }); },
     [] { return songWithTag(kTagSize, syncsafeField); }, 0, "tag to 290,832 bytes", AfterMp3val::NoAudioLeft},
    {"ID3v2 tag whose size reaches into the audio",
     [] { return songWithTag(kTagSize, [](std::size_t n) { return syncsafeField(n + 5000); }); },
     [] { return songWithTag(kTagSize, syncsafeField); }, 0, "its header said 295,832 bytes", AfterMp3val::StartGone},
    {"ID3v2 tag whose size ends inside its cover",
     [] { return songWithTag(kTagSize, [](std::size_t n) { return syncsafeField(n - 100000); }); },
     [] { return songWithTag(kTagSize, syncsafeField); }, 0, "tag to 290,832 bytes", AfterMp3val::TagCut},
    {"ID3v2 tag whose size ends after its first frame",
     [] { return songWithTag(kTagSize, [](std::size_t) { return syncsafeField(textFrame("TIT2", "Title").size()); }); },
     [] { return songWithTag(kTagSize, syncsafeField); }, 0, "tag to 290,832 bytes", AfterMp3val::TagCut},
    {"ID3v2 tag size written as a plain integer", [] { return songWithTag(kTagSizeNotSyncsafe, plainField); },
     [] { return songWithTag(kTagSizeNotSyncsafe, syncsafeField); }, 0, "as a plain integer instead of a syncsafe one",
     AfterMp3val::TagCut},
    {"ID3v2 tag size written as a plain integer that reads as a smaller syncsafe one",
     [] { return songWithTag(kTagSize, plainField); }, [] { return songWithTag(kTagSize, syncsafeField); }, 0,
     "as a plain integer instead of a syncsafe one", AfterMp3val::TagCut},
    {"junk appended after the ID3v1 tag",
     [] {
         return concat({corpus("id3.mp3"), junk(700, 17)});
     },
     [] { return corpus("id3.mp3"); }, 0, "keeping the ID3v1 tag", AfterMp3val::FramesGone},
};

TEST_F(RepairTest, StructuralFaultsAreMendedWithTheAudioKeptByteForByte)
{
    for (const Mendable& c : kMendable) {
        SCOPED_TRACE(c.name);
        const ByteVector damaged = c.damaged();
        const RepairResult result = repairBytes(damaged, {});
        EXPECT_EQ(result.status, RepairStatus::Repaired) << result.summary << "\n" << findingsOf(damaged);
        if (result.status != RepairStatus::Repaired) continue;
        EXPECT_NE(result.summary.find(c.mended), std::string::npos) << result.summary;
        // Audio missing at the end stays told: by the encoder's record in the file, or by the record the caller
        // keeps beside the original.
        if (c.framesLost > 0)
            EXPECT_TRUE(analyzeBytes(result.bytes, Options{}).verdict == Verdict::Incomplete || !result.missing.empty())
                << findingsOf(result.bytes);
        else
            EXPECT_EQ(findingsOf(result.bytes), "");
        expectSameAudio(result.bytes, c.clean(), c.framesLost);
    }
}

// Tags at the end come in any order, and unknown data may be appended after them or lie between them: the tags
// all stay, byte for byte and in their order, and only the unknown data goes. A file whose tags are all there is
// left alone.
TEST_F(RepairTest, EveryTagAtTheEndIsKeptByteForByte)
{
    const ByteVector song = corpus("cbr.mp3");
    const ByteVector v1 = id3v1Tag("Title"), ape = apeTag(false), apeWithHeader = apeTag(true);
    const struct {
        const char* name;
        ByteVector damaged;
        ByteVector clean;
    } cases[] = {
        {"ID3v1, APEv2, then unknown data", concat({song, v1, ape, junk(700, 17)}), concat({song, v1, ape})},
        {"unknown data, ID3v1, then APEv2", concat({song, junk(500), v1, ape}), concat({song, v1, ape})},
        {"ID3v1, unknown data, then APEv2 with its header", concat({song, v1, junk(300, 5), apeWithHeader}),
         concat({song, v1, apeWithHeader})},
        {"Lyrics3v1, ID3v1, APEv2, then unknown data", concat({song, lyrics3v1Tag(), v1, apeWithHeader, junk(90, 3)}),
         concat({song, lyrics3v1Tag(), v1, apeWithHeader})},
        {"APEv2, unknown data, Lyrics3v2, ID3v1, unknown data",
         concat({song, ape, junk(200, 9), lyrics3v2Tag(), v1, junk(100, 11)}), concat({song, ape, lyrics3v2Tag(), v1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(repairBytes(c.clean, {}).status, RepairStatus::NothingToRepair) << findingsOf(c.clean);
        const RepairResult result = repairBytes(c.damaged, {});
        ASSERT_EQ(result.status, RepairStatus::Repaired) << result.summary << "\n" << findingsOf(c.damaged);
        EXPECT_TRUE(result.bytes == c.clean) << result.summary;
        EXPECT_EQ(findingsOf(result.bytes), "");
    }
}

struct Unmendable {
    const char* name;
    std::function<ByteVector()> damaged;
    bool deep;
    const char* reason;  // part of the reason given
};

const Unmendable kUnmendable[] = {
    {"bit error in a frame with a CRC, and junk after",
     [] {
         ByteVector b = corpus("noxingcrc.mp3");
         b.at(frameAt(b, 40) + 10) ^= 0x10;  // in the side information, which the CRC covers
         return concat({b, junk(400)});
     },
     false, "does not match its contents"},
    {"bit error hidden behind junk between frames",
     [] {
         ByteVector b = corpus("vbr.mp3");
         b.at(frameAt(b, 100) + 60) ^= 0x10;
         return spliced(b, frameAt(b, 200), junk(160));
     },
     false, "Once mended, the file still has a fault: The audio data was changed after encoding"},
    {"frame header hit by a bit error, LAME tag",
     [] {
         ByteVector b = corpus("vbr.mp3");
         b.at(frameAt(b, 100) + 1) = 0x00;
         return b;
     },
     false, "is a frame whose header is damaged"},
    {"frame header hit by a bit error, no header frame",
     [] {
         ByteVector b = corpus("noxing.mp3");
         b.at(frameAt(b, 100) + 1) = 0x00;
         return b;
     },
     false, "is a frame whose header is damaged"},
    {"frame cut inside the stream",
     [] {
         const ByteVector b = corpus("cbr.mp3");
         return concat({slice(b, 0, frameAt(b, 100) + 150), slice(b, frameAt(b, 101), b.size())});
     },
     false, "cut short"},
    {"two files joined",
     [] {
         return concat({corpus("cbr.mp3"), corpus("vbr.mp3")});
     },
     false, "joined"},
    {"clip padded with zeros",
     [] {
         return concat({corpus("clip.mp3"), ByteVector(3 << 20, 0)});
     },
     false, "A fake cannot be repaired."},
    {"damaged LAME tag", [] { return lameTagByteFlipped(corpus("vbr.mp3")); }, false,
     "not because of its frame or byte counts"},
    // Whole frames missing while the LAME tag is intact: what is left is not shown to be the start of the
    // encoder's audio, so a music length and MusicCRC written for it could vouch for a hole.
    {"frames missing at the end, cut between frames", [] { return withoutLastFrames(corpus("vbr.mp3"), 10); }, false,
     "not only from a last frame cut short"},
    {"frames missing in the middle", [] { return withoutFrames(corpus("vbr.mp3"), 200, 30); }, false,
     "not only from a last frame cut short"},
    {"frames missing in the middle and the last frame cut short",
     [] {
         const ByteVector b = withoutFrames(corpus("cbr.mp3"), 200, 30);
         return slice(b, 0, b.size() - 100);
     },
     false, "not only from a last frame cut short"},
    {"silence with junk after, checked by decoding",
     [] {
         return concat({corpus("silence.mp3"), junk(500)});
     },
     true, "digital silence"},
};

TEST_F(RepairTest, FaultsThatCannotBeMendedLosslesslyAreRefusedWithTheReason)
{
    for (const Unmendable& c : kUnmendable) {
        SCOPED_TRACE(c.name);
        RepairOptions options;
        options.deep = c.deep;
        const RepairResult result = repairBytes(c.damaged(), options);
        EXPECT_EQ(result.status, RepairStatus::Refused);
        EXPECT_NE(result.summary.find(c.reason), std::string::npos) << result.summary;
        EXPECT_TRUE(result.bytes.empty());
    }
    // Only decoding finds the decoy: the structure alone is mended.
    EXPECT_EQ(repairBytes(concat({corpus("silence.mp3"), junk(500)}), {}).status, RepairStatus::Repaired);
}

// Frames cut out whole where the LAME tag is intact: the check names the place where the frames show it (the first
// frame, or a frame whose bit reservoir reaches back into data that is gone) and never calls it the end.
TEST_F(RepairTest, MissingAudioIsNamedWhereTheFramesShowItAndNeverMended)
{
    struct Cut {
        const char* file;
        std::size_t first, count;
    };
    const Cut cuts[] = {{"cbr.mp3", 1, 40},   {"vbr.mp3", 1, 57},   {"cbr.mp3", 120, 57}, {"cbr.mp3", 300, 5},
                        {"vbr.mp3", 200, 30}, {"vbr.mp3", 333, 12}, {"cbr.mp3", 200, 1}};
    int named = 0;
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(std::string(cut.file) + " less frames " + std::to_string(cut.first) + "+" +
                     std::to_string(cut.count));
        const ByteVector damaged = withoutFrames(corpus(cut.file), cut.first, cut.count);
        const Report report = analyzeBytes(damaged, Options{});
        const auto missing = std::find_if(report.findings.begin(), report.findings.end(),
                                          [](const Finding& f) { return f.kind == kind::LameLength; });
        ASSERT_NE(missing, report.findings.end()) << findingsOf(damaged);
        const RepairResult result = repairBytes(damaged, {});
        if (cut.first == 1) {
            // At the start, with the rest whole: incomplete, and mended with the encoder's record kept.
            EXPECT_EQ(report.verdict, Verdict::Incomplete);
            EXPECT_EQ(missing->message.rfind("The start is missing: the first frame needs ", 0), 0u)
                << missing->message;
            EXPECT_EQ(missing->offset, static_cast<std::int64_t>(frameAt(damaged, 1)));
            EXPECT_EQ(result.status, RepairStatus::Repaired) << result.summary;
            EXPECT_EQ(analyzeBytes(result.bytes, Options{true}).verdict, Verdict::Incomplete);
            ++named;
            continue;
        }
        EXPECT_EQ(report.verdict, Verdict::Corrupt);
        EXPECT_EQ(missing->message.find("end of the song"), std::string::npos) << missing->message;
        // Where a place is named, it is the first frame after the cut, at its time.
        const auto seconds = std::lround(double(cut.first - 1) * 1152 / 44100);
        const std::string time = cut.first == 1 ? "the start (0:00)"
                                                : std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") +
                                                      std::to_string(seconds % 60);
        if (missing->message.find("do not show from where") == std::string::npos) {
            ++named;
            EXPECT_EQ(missing->offset, static_cast<std::int64_t>(frameAt(damaged, cut.first)));
            EXPECT_NE(missing->message.find("missing at " + time), std::string::npos) << missing->message;
        }
        EXPECT_EQ(result.status, RepairStatus::Refused) << result.summary;
    }
    // The reservoir shows most cuts; the start always shows in an encoder that starts its reservoir empty.
    EXPECT_GE(named, 5);
}

// The rest of the file from `from` on as zeros: what a download into a file made at its full size leaves.
ByteVector zeroedFrom(ByteVector bytes, std::size_t from)
{
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), 0);
    return bytes;
}

// A download that stopped: the cut frame and the unwritten zeros go, the Xing counts describe what is left, the
// LAME tag keeps the encoder's record of the whole song, and the mended file still reads INCOMPLETE. Without that
// record the repair hands back what is missing, for the record beside the original.
TEST_F(RepairTest, IncompleteFilesAreMendedAndStillTellWhatIsMissing)
{
    const ByteVector vbr = corpus("vbr.mp3"), plain = corpus("noxing.mp3");
    const std::size_t lameTag = static_cast<std::size_t>(
        std::search(vbr.begin(), vbr.end(), std::begin("LAME"), std::end("LAME") - 1) - vbr.begin());
    const struct {
        const char* name;
        ByteVector damaged;
        const ByteVector& clean;
        const char* mended;
        const char* missing;  // what the repair hands back to be recorded; empty when the file still tells it
    } cases[] = {
        {"LAME tag, cut inside a frame", slice(vbr, 0, frameAt(vbr, 400) + 90), vbr,
         "kept the LAME3.100 tag's record of the whole song", ""},
        {"LAME tag, zeros where the end should be", zeroedFrom(vbr, frameAt(vbr, 400) + 2), vbr,
         "zero bytes where the end was never written", ""},
        {"no tag, cut inside a frame", slice(plain, 0, frameAt(plain, 400) + 90), plain,
         "Dropped the last frame, which was cut short.", "The end is missing: the last frame"},
        {"no tag, zeros from inside a frame header", zeroedFrom(plain, frameAt(plain, 400) + 2), plain,
         "zero bytes where the end was never written, and the frame they cut off",
         "The end is missing: the file ends in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(analyzeBytes(c.damaged, Options{}).verdict, Verdict::Incomplete) << findingsOf(c.damaged);
        const RepairResult result = repairBytes(c.damaged, {});
        ASSERT_EQ(result.status, RepairStatus::Repaired) << result.summary;
        EXPECT_NE(result.summary.find(c.mended), std::string::npos) << result.summary;
        const Report after = analyzeBytes(result.bytes, Options{true});
        EXPECT_EQ(result.missing.rfind(c.missing, 0), 0u) << result.missing;
        if (*c.missing) {
            EXPECT_EQ(after.verdict, Verdict::Ok) << findingsOf(result.bytes);
            EXPECT_EQ(result.fingerprint, audioFingerprint(result.bytes, after));
        } else {
            EXPECT_EQ(after.verdict, Verdict::Incomplete) << findingsOf(result.bytes);
            EXPECT_EQ(after.findings.front().message.rfind("The last ", 0), 0u) << after.findings.front().message;
            // The encoder's music length and MusicCRC as it wrote them; the counts are the frames that are left.
            EXPECT_TRUE(std::equal(vbr.begin() + static_cast<std::ptrdiff_t>(lameTag + 28),
                                   vbr.begin() + static_cast<std::ptrdiff_t>(lameTag + 34),
                                   result.bytes.begin() + static_cast<std::ptrdiff_t>(lameTag + 28)));
            const StreamLayout layout = layoutOf(result.bytes);
            ASSERT_TRUE(layout.vbr && layout.vbr->frames);
            EXPECT_EQ(std::size_t{*layout.vbr->frames}, layout.frames.size() - 1);
        }
        expectSameAudio(result.bytes, c.clean, layoutOf(c.clean).frames.size() - layoutOf(result.bytes).frames.size());
    }
}

// A music length that is wrong while the audio is whole: the stored MusicCRC, which is already the checksum of the
// audio there is, proves that nothing is missing, and the length may be set to it.
TEST_F(RepairTest, AMusicLengthTheStoredMusicCrcDisprovesIsMended)
{
    const ByteVector clean = corpus("vbr.mp3");
    ByteVector damaged = clean;
    const auto lame = static_cast<std::size_t>(
        std::search(damaged.begin(), damaged.end(), std::begin("LAME"), std::end("LAME") - 1) - damaged.begin());
    damaged.at(lame + 28 + 2) ^= 0x04;  // the music length, 1,024 bytes longer
    const std::uint16_t tagCrc = lameCrc(damaged.data(), lame + 34);
    damaged.at(lame + 34) = static_cast<std::uint8_t>(tagCrc >> 8);
    damaged.at(lame + 35) = static_cast<std::uint8_t>(tagCrc);
    ASSERT_NE(findingsOf(damaged).find(kind::LameLength), std::string::npos) << findingsOf(damaged);
    const RepairResult result = repairBytes(damaged, {});
    ASSERT_EQ(result.status, RepairStatus::Repaired) << result.summary;
    EXPECT_TRUE(result.bytes == clean);
}

TEST_F(RepairTest, SoundFilesHaveNothingToRepair)
{
    for (const char* name : {"cbr.mp3", "vbr.mp3", "id3.mp3", "free.mp3", "clip.mp3", "gain-ape.mp3"}) {
        SCOPED_TRACE(name);
        const RepairResult result = repairBytes(corpus(name), {});
        EXPECT_EQ(result.status, RepairStatus::NothingToRepair) << result.summary;
    }
}

// ---- The program, on disk --------------------------------------------------------------------------------

struct Ran {
    int exitCode = -1;
    std::string out;
};

class RepairCommandTest : public RepairTest {
protected:
    void SetUp() override
    {
        RepairTest::SetUp();
        folder_ = Corpus::get().folderForThisTest("repair");
    }
    // Runs a command in the test's folder; its stdout comes back.
    Ran shell(const std::string& command) const
    {
        const fs::path out = folder_ / ".out";
        const int status =
            std::system(("cd " + shellQuoted(folder_) + " && (" + command + ") > " + shellQuoted(out)).c_str());
        std::ifstream in(out, std::ios::binary);
        Ran run{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
        fs::remove(out);
        return run;
    }
    Ran quindle(const std::string& arguments) const
    {
        return shell("timeout 60 " + std::string(QUINDLE_EXECUTABLE) + " " + arguments + " 2>/dev/null");
    }
    // mp3val's warnings about a file, less the one every file without tags gets.
    std::string mp3valWarnings(const std::string& name) const
    {
        return shell("mp3val " + shellQuoted(name) + " | grep WARNING | grep -v 'No supported tags' || true").out;
    }
    // What mpg123 decodes, every frame whole: without gapless trimming, which follows the counts a repair rewrites.
    std::string decoded(const std::string& name) const
    {
        return shell("mpg123 -q --no-gapless -s " + shellQuoted(name) + " 2>/dev/null").out;
    }
    fs::path folder_;
};

TEST_F(RepairCommandTest, EveryFileMp3valFixesIsRepairedAndPassesBothCheckers)
{
    // The damage mp3val -f mends, made here at test time. Each file is repaired by both programs in separate
    // folders; then mp3val and quindle look at the results.
    fs::create_directories(folder_ / "quindle");
    fs::create_directories(folder_ / "mp3val");
    for (const Mendable& c : kMendable) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".mp3";
        const ByteVector damaged = c.damaged();
        writeBytes(folder_ / "quindle" / name, damaged);
        writeBytes(folder_ / "mp3val" / name, damaged);
        const std::string ours = "quindle/" + name, theirs = "mp3val/" + name;

        ASSERT_NE(shell("mp3val -f -nb " + shellQuoted(theirs)).out.find("FIXED"), std::string::npos);
        const Ran repair = quindle("--repair " + shellQuoted(ours));
        EXPECT_EQ(repair.exitCode, 0);
        EXPECT_EQ(repair.out.rfind("REPAIRED   " + ours + " - ", 0), 0u) << repair.out;
        EXPECT_EQ(mp3valWarnings(ours), "");
        // Missing audio is never OK, whether the file tells it or the record of its repair does.
        const std::string checked = quindle("--check --deep " + shellQuoted(ours)).out;
        if (c.framesLost > 0)
            EXPECT_EQ(checked.rfind("INCOMPLETE " + ours + " - ", 0), 0u) << checked;
        else
            EXPECT_EQ(checked, "OK         " + ours + "\n");
        EXPECT_EQ(readBytes(folder_ / "quindle/Quarantine" / name), damaged);
        // Tags and all: what the damage did not take is there as it was.
        if (c.framesLost == 0) {
            EXPECT_TRUE(readBytes(folder_ / ours) == c.clean()) << "the file is not the undamaged one";
        }
        // The audio as a decoder hears it is the undamaged file's, less the whole frames at the end the repair
        // dropped (each 1,152 samples of two 16-bit channels).
        writeBytes(folder_ / "clean.mp3", c.clean());
        const std::string heard = decoded(ours), meant = decoded("clean.mp3");
        EXPECT_EQ(heard.size() + c.framesLost * 1152 * 4, meant.size());
        EXPECT_TRUE(!heard.empty() && meant.compare(0, heard.size(), heard) == 0) << "the decoded audio differs";

        // What mp3val left: the Xing counts rewritten its own way without the LAME tag's checksum (which a check
        // calls damage), frames dropped, or nothing at all.
        const Ran again = quindle("--repair " + shellQuoted(theirs));
        switch (c.afterMp3val) {
            case AfterMp3val::NoAudioLeft:
                EXPECT_EQ(frameCount(readBytes(folder_ / theirs)), 0u);
                continue;
            case AfterMp3val::TagCut:
                EXPECT_LT(fs::file_size(folder_ / theirs) + 50000, fs::file_size(folder_ / ours));
                continue;
            case AfterMp3val::FramesGone:
                EXPECT_EQ(again.exitCode, 1);
                EXPECT_NE(again.out.find("from where cannot be told"), std::string::npos) << again.out;
                continue;
            case AfterMp3val::Mendable:
                EXPECT_EQ(again.exitCode, 0) << again.out;
                break;
            case AfterMp3val::StartGone:
                EXPECT_EQ(again.exitCode, 0) << again.out;
                EXPECT_EQ(quindle("--check " + shellQuoted(theirs))
                              .out.rfind("INCOMPLETE " + theirs + " - The start is missing", 0),
                          0u);
                continue;
        }
        EXPECT_EQ(mp3valWarnings(theirs), "");
        EXPECT_EQ(quindle("--check " + shellQuoted(theirs)).out, "OK         " + theirs + "\n");
    }
}

TEST_F(RepairCommandTest, OneLinePerFileAndTheOriginalWaitsInQuarantine)
{
    const ByteVector clean = corpus("cbr.mp3");
    const ByteVector damaged = concat({junk(300), clean});
    writeBytes(folder_ / "damaged.mp3", damaged);
    fs::permissions(folder_ / "damaged.mp3", fs::perms(0640));
    writeBytes(folder_ / "good.mp3", clean);
    const ByteVector cutInside =
        concat({slice(clean, 0, frameAt(clean, 50) + 100), slice(clean, frameAt(clean, 51), clean.size())});
    writeBytes(folder_ / "refused.mp3", cutInside);
    writeBytes(folder_ / "new\nline.mp3", damaged);
    fs::create_symlink("good.mp3", folder_ / "link.mp3");

    const FramePlace cutFrame = layoutOf(clean).frames.at(50);
    const Ran run = quindle("--repair damaged.mp3 good.mp3 refused.mp3 missing.mp3 'new\nline.mp3' link.mp3");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "REPAIRED   damaged.mp3 - Removed 300 bytes of unknown data before the first frame.\n"
              "OK         good.mp3 - Nothing to repair.\n"
              "REFUSED    refused.mp3 - The frame at byte " +
                  groupDigits(cutFrame.offset) + " is cut short: the next frame starts after 100 of its " +
                  std::to_string(cutFrame.length) +
                  " bytes. That cannot be mended without losing or changing audio.\n"
                  "ERROR      missing.mp3 - The file cannot be read: No such file or directory.\n"
                  "REPAIRED   new\\nline.mp3 - Removed 300 bytes of unknown data before the first frame.\n"
                  "REFUSED    link.mp3 - This is a symbolic link; repair the file it points to.\n");

    // The repaired file has the original's name and permissions; the original is in Quarantine, whole, with
    // its origin recorded for "Restore from Quarantine..."; the refused file is untouched; nothing else is left.
    EXPECT_TRUE(readBytes(folder_ / "damaged.mp3") == clean);
    EXPECT_EQ(fs::status(folder_ / "damaged.mp3").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_TRUE(readBytes(folder_ / "Quarantine/damaged.mp3") == damaged);
    // The record: the origin, then after a NUL the repaired file that took its place (by inode, size and time).
    std::ifstream origin(folder_ / "Quarantine/.quindle-origins/damaged.mp3", std::ios::binary);
    const std::string record((std::istreambuf_iterator<char>(origin)), std::istreambuf_iterator<char>());
    struct stat repaired {};
    ASSERT_EQ(stat((folder_ / "damaged.mp3").c_str(), &repaired), 0);
    EXPECT_EQ(record, (folder_ / "damaged.mp3").string() + '\0' + "repaired-copy " + std::to_string(repaired.st_dev) +
                          ' ' + std::to_string(repaired.st_ino) + ' ' + std::to_string(repaired.st_size) + ' ' +
                          std::to_string(repaired.st_mtim.tv_sec * 1'000'000'000LL + repaired.st_mtim.tv_nsec) + '\n');
    EXPECT_TRUE(readBytes(folder_ / "refused.mp3") == cutInside);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Quarantine", "damaged.mp3", "good.mp3", "link.mp3", "new\nline.mp3",
                                               "refused.mp3"}));

    // A second repair of a file by that name keeps the first original: the quarantine never replaces a file.
    writeBytes(folder_ / "damaged.mp3", damaged);
    EXPECT_EQ(quindle("--repair damaged.mp3").exitCode, 0);
    EXPECT_TRUE(readBytes(folder_ / "Quarantine/damaged (2).mp3") == damaged);
    EXPECT_TRUE(readBytes(folder_ / "Quarantine/damaged.mp3") == damaged);
}

TEST_F(RepairCommandTest, UsageErrors)
{
    for (const char* arguments : {"--repair", "--repair --check a.mp3", "--repair --json a.mp3",
                                  "--repair --recursive a.mp3", "--deep a.mp3"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(quindle(arguments).exitCode, 2);
    }
}

// Run as the unprivileged test user: root may write anywhere.
TEST(RepairUnprivileged, AFolderThatCannotBeWrittenIsAnErrorAndTheFileStays)
{
    const TempFolder made;
    const fs::path& folder = made.path();
    ASSERT_TRUE(run("cd " + folder.string() + " && sox -n -r 44100 -c 2 a.wav synth 2 sine 440 2>/dev/null && " +
                    "lame --quiet a.wav a.mp3"));
    const ByteVector damaged = concat({junk(300), readBytes(folder / "a.mp3")});
    writeBytes(folder / "damaged.mp3", damaged);
    fs::permissions(folder, fs::perms(0555));
    const std::string command = std::string(QUINDLE_EXECUTABLE) + " --repair " + (folder / "damaged.mp3").string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    fs::permissions(folder, fs::perms(0755));
    EXPECT_TRUE(read);
    EXPECT_EQ(std::string(line), "ERROR      " + (folder / "damaged.mp3").string() +
                                     " - No new file can be made beside it: Permission denied.\n");
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(readBytes(folder / "damaged.mp3") == damaged);
    EXPECT_FALSE(fs::exists(folder / "Quarantine"));
}

}  // namespace
}  // namespace quindle::test
