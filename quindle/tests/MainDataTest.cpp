// The Layer III main data check: the Huffman code tables carried as data, every granule of honest files decoding to
// exactly its part2_3_length, and bit errors found in streams that carry neither a CRC nor a LAME MusicCRC.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <set>

#include "core/check/Analyzer.h"
#include "core/mpeg/GranuleCheck.h"
#include "core/mpeg/Layer3Huffman.h"
#include "core/mpeg/Layer3HuffmanData.h"
#include "core/mpeg/Layer3SideInfo.h"
#include "core/report/FindingKinds.h"
#include "tests/TestFiles.h"

namespace quindle::test {
namespace {

// ---- The code tables ------------------------------------------------------------------------------------------

TEST(Layer3HuffmanTables, EveryTableIsACompletePrefixCode)
{
    const auto tables = layer3HuffmanCodeTables();
    ASSERT_EQ(tables.size(), 17u);  // pair tables 1-3, 5-13, 15, 16, 24; quad tables A and B
    for (const HuffmanCodeTable& table : tables) {
        SCOPED_TRACE(table.name);
        const std::size_t values = table.isQuad() ? 16 : std::size_t(table.size * table.size);
        ASSERT_EQ(table.codes.size(), values);
        std::set<int> seen;
        std::uint64_t kraft = 0;  // the sum of 2^-length, in units of 2^-32
        for (const HuffmanCode& code : table.codes) {
            ASSERT_GE(code.length, 1);
            ASSERT_LE(code.length, 19);
            EXPECT_LT(code.bits, 1u << code.length) << "a codeword longer than its length";
            if (!table.isQuad()) {
                EXPECT_LT(code.value >> 4, table.size);
                EXPECT_LT(code.value & 15, table.size);
            }
            EXPECT_TRUE(seen.insert(code.value).second) << "value " << int(code.value) << " twice";
            kraft += std::uint64_t{1} << (32 - code.length);
        }
        EXPECT_EQ(kraft, std::uint64_t{1} << 32) << "the code is not complete";
        for (const HuffmanCode& a : table.codes)
            for (const HuffmanCode& b : table.codes) {
                if (&a == &b || a.length > b.length) continue;
                EXPECT_NE(b.bits >> (b.length - a.length), a.bits)
                    << "codeword of value " << int(a.value) << " begins that of " << int(b.value);
            }
    }
}

// Every codeword, written at an odd bit position into zeros and ones, decodes to its value and takes its length.
TEST(Layer3HuffmanTables, LookupsDecodeEveryCodeword)
{
    const auto tables = layer3HuffmanCodeTables();
    const auto decodeAll = [](const HuffmanCodeTable& table, const HuffmanLookup& lookup) {
        SCOPED_TRACE(table.name);
        for (const HuffmanCode& code : table.codes) {
            for (const std::uint8_t fill : {0x00, 0xFF}) {
                std::vector<std::uint8_t> bytes(8 + MainDataReader::kPadding, fill);
                constexpr std::size_t kStart = 3;
                for (int i = 0; i < code.length; ++i) {
                    const std::size_t bit = kStart + std::size_t(i);
                    const bool one = (code.bits >> (code.length - 1 - i)) & 1;
                    const auto mask = static_cast<std::uint8_t>(0x80 >> (bit & 7));
                    bytes[bit >> 3] = static_cast<std::uint8_t>(one ? bytes[bit >> 3] | mask : bytes[bit >> 3] & ~mask);
                }
                MainDataReader reader(bytes.data());
                reader.seek(kStart);
                EXPECT_EQ(lookup.decode(reader), code.value);
                EXPECT_EQ(reader.position(), kStart + code.length);
            }
        }
    };
    for (const HuffmanCodeTable& table : tables) {
        if (table.isQuad()) {
            if (table.number == 0) decodeAll(table, quadLookupA());
            continue;
        }
        // Each table_select that names these codewords (16-23 share table 16's, 24-31 table 24's).
        for (unsigned select = 1; select < 32; ++select) {
            const unsigned codes = select < 16 ? select : select < 24 ? 16u : 24u;
            if (codes != unsigned(table.number)) continue;
            const HuffmanLookup* lookup = pairLookup(select);
            ASSERT_NE(lookup, nullptr) << select;
            decodeAll(table, *lookup);
        }
    }
    EXPECT_EQ(pairLookup(0), nullptr);
    EXPECT_EQ(pairLookup(4), nullptr);
    EXPECT_EQ(pairLookup(14), nullptr);
    EXPECT_EQ(pairLinbits(15), 0);
    EXPECT_EQ(pairLinbits(16), 1);
    EXPECT_EQ(pairLinbits(23), 13);
    EXPECT_EQ(pairLinbits(24), 4);
    EXPECT_EQ(pairLinbits(31), 13);
}

// ---- Choices an encoder makes ---------------------------------------------------------------------------------

// Writes a granule's Huffman codes as an encoder would, most significant bit first.
class GranuleWriter {
public:
    void bits(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
    }
    // A pair of big values (each up to 15 plus the table's linbits) with positive signs.
    void pair(unsigned table, unsigned x, unsigned y)
    {
        const unsigned codeTable = table < 16 ? table : table < 24 ? 16 : 24;
        const auto linbits = pairLinbits(table);
        code(int(codeTable), (std::min(x, 15u) << 4) | std::min(y, 15u), false);
        for (const unsigned v : {x, y}) {
            if (v >= 15 && linbits > 0) bits(v - 15, linbits);
            if (v != 0) bits(0, 1);
        }
    }
    void quad(unsigned table, unsigned value)
    {
        if (table == 1) {
            bits(~value & 15u, 4);
        } else {
            code(0, value, true);
        }
        bits(0, std::popcount(value));
    }
    std::size_t size() const { return bits_.size(); }
    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> out((bits_.size() + 7) / 8 + MainDataReader::kPadding, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i) out[i / 8] |= static_cast<std::uint8_t>(bits_[i] << (7 - i % 8));
        return out;
    }

private:
    void code(int number, unsigned value, bool quad)
    {
        for (const HuffmanCodeTable& t : layer3HuffmanCodeTables())
            if (t.isQuad() == quad && t.number == number)
                for (const HuffmanCode& c : t.codes)
                    if (c.value == value) return bits(c.bits, c.length);
        ADD_FAILURE() << "no codeword for value " << value << " in table " << number;
    }
    std::vector<int> bits_;
};

struct TableChoiceCase {
    const char* what;
    unsigned table;  // of the one big-values region
    std::vector<std::pair<unsigned, unsigned>> pairs;
    unsigned count1Table;
    std::vector<unsigned> quads;
    bool odd;  // an encoder that picks its tables by the values would not have coded it so
};

// lame (and ffmpeg's libmp3lame) take for each region the first group of tables that covers its largest value,
// or the fewest linbits, and the quad table that takes fewer bits; a bit error often leaves a region whose values
// no longer fit the choice.
const TableChoiceCase kTableChoices[] = {
    {"largest value 1 in table 1", 1, {{1, 0}, {0, 1}}, 0, {}, false},
    {"largest value 1 in table 2", 2, {{1, 0}, {0, 1}}, 0, {}, true},
    {"largest value 2 in table 3", 3, {{2, 0}, {1, 1}}, 0, {}, false},
    {"largest value 5 in table 9", 9, {{5, 0}, {1, 2}}, 0, {}, false},
    {"largest value 5 in table 10", 10, {{5, 0}, {1, 2}}, 0, {}, true},
    {"largest value 8 in table 15", 15, {{8, 0}, {1, 2}}, 0, {}, false},
    {"largest value 7 in table 13", 13, {{7, 0}, {1, 2}}, 0, {}, true},
    {"largest value 9 in table 16 (lame's pick beside 13 and 15)", 16, {{9, 0}, {1, 2}}, 0, {}, false},
    {"largest value 16 in table 16", 16, {{16, 0}, {1, 2}}, 0, {}, false},
    {"largest value 16 in table 17", 17, {{16, 0}, {1, 2}}, 0, {}, true},
    {"largest value 17 in table 17", 17, {{17, 0}, {1, 2}}, 0, {}, false},
    {"largest value 30 in table 24", 24, {{30, 0}, {1, 2}}, 0, {}, false},
    {"largest value 30 in table 25", 25, {{30, 0}, {1, 2}}, 0, {}, true},
    {"quads of single ones in table A", 3, {{2, 0}, {1, 1}}, 0, {8, 4, 0, 2}, false},
    {"quads of four ones in table A", 3, {{2, 0}, {1, 1}}, 0, {15, 15, 14}, true},
    {"quads of four ones in table B", 3, {{2, 0}, {1, 1}}, 1, {15, 15, 14}, false},
    {"quads as short in both tables in table B", 3, {{2, 0}, {1, 1}}, 1, {8, 4, 1, 2}, true},
    {"trailing zero quads left out of the count", 3, {{2, 0}, {1, 1}}, 1, {15, 15, 0, 0, 0, 0}, false},
};

TEST(MainDataChoices, RegionsAndQuadsCodedWithAnotherTableThanAnEncoderPicksAreOdd)
{
    for (const TableChoiceCase& c : kTableChoices) {
        SCOPED_TRACE(c.what);
        GranuleWriter writer;
        for (const auto& [x, y] : c.pairs) writer.pair(c.table, x, y);
        for (const unsigned q : c.quads) writer.quad(c.count1Table, q);
        GranuleChannelInfo granule;
        granule.part23Length = static_cast<unsigned>(writer.size());
        granule.bigValues = static_cast<unsigned>(c.pairs.size());
        granule.tableSelect = {c.table, 0, 0};
        granule.count1Table = c.count1Table;
        const auto bytes = writer.bytes();
        MainDataReader reader(bytes.data());
        const GranuleFinding finding = checkGranule(reader, 0, granule, 0, RegionBounds{576, 576});
        EXPECT_EQ(finding.damage, "");
        EXPECT_EQ(!finding.oddTable.empty(), c.odd) << finding.oddTable;
    }
}

// ---- Files from the encoders -----------------------------------------------------------------------------------

class MainDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Corpus::get().ok()) << Corpus::get().error();
        // Short clips of the corpus's music and speech keep the many encodes quick.
        static const bool clips =
            run("cd '" + Corpus::get().folder().string() +
                "' && sox music.wav md-music.wav trim 0 4 && sox speech.wav md-speech.wav trim 0 4");
        ASSERT_TRUE(clips);
    }
    static bool encode(const std::string& command)
    {
        return run("cd '" + Corpus::get().folder().string() + "' && " + command);
    }
    static ByteVector file(const std::string& name) { return readBytes(Corpus::get().path(name)); }
};

struct GranuleTally {
    std::size_t frames = 0;
    std::size_t checked = 0;   // frames whose main data the check could follow
    std::size_t granules = 0;  // granules and channels that decoded to exactly their part2_3_length
    std::size_t expected = 0;  // granules and channels of the checked frames
    std::size_t damaged = 0;
    std::size_t odd = 0;
    std::string firstProblem;
};

// Walks the stream as the analyser does and gives every audio frame (not the tag frame) to the main data check.
GranuleTally tallyGranules(const ByteVector& bytes)
{
    const StreamLayout layout = layoutOf(bytes);
    GranuleTally tally;
    MainDataCheck check;
    for (const FramePlace& place : layout.frames) {
        if (layout.vbr && place.offset == layout.vbr->frameOffset) continue;
        const auto header = parseFrameHeader(bytes.data() + place.offset);
        if (!header) continue;
        ++tally.frames;
        const MainDataResult result = check.feed(bytes.data() + place.offset, place.length, *header);
        if (!result.checked) continue;
        ++tally.checked;
        tally.granules += std::size_t(result.granules);
        tally.expected += std::size_t((header->isLsf() ? 1 : 2) * header->channels());
        if (result.damagedGranule >= 0 && tally.damaged++ == 0) tally.firstProblem = result.problem;
        if (result.oddGranule >= 0 && tally.odd++ == 0 && tally.firstProblem.empty())
            tally.firstProblem = result.oddProblem;
    }
    return tally;
}

struct EncodeCase {
    const char* name;
    const char* command;  // writes `name` in the corpus folder
};

const EncodeCase kHonestFiles[] = {
    {"md-cbr128.mp3", "lame --quiet -b 128 md-music.wav md-cbr128.mp3"},
    {"md-cbr320.mp3", "lame --quiet -b 320 md-music.wav md-cbr320.mp3"},
    {"md-cbr8.mp3", "lame --quiet -b 8 md-music.wav md-cbr8.mp3"},  // lame resamples to MPEG-2.5 at 8 kHz
    {"md-v0.mp3", "lame --quiet -V 0 md-music.wav md-v0.mp3"},
    {"md-v9.mp3", "lame --quiet -V 9 md-music.wav md-v9.mp3"},
    {"md-abr96.mp3", "lame --quiet --abr 96 md-music.wav md-abr96.mp3"},
    {"md-mono.mp3", "lame --quiet -m m -b 48 md-speech.wav md-mono.mp3"},
    {"md-mpeg2.mp3", "lame --quiet --resample 22.05 -b 64 md-music.wav md-mpeg2.mp3"},
    {"md-mpeg2-vbr.mp3", "lame --quiet --resample 16 -V 6 md-music.wav md-mpeg2-vbr.mp3"},
    {"md-mpeg25.mp3", "lame --quiet --resample 11.025 -b 24 md-music.wav md-mpeg25.mp3"},
    {"md-mpeg25-12.mp3", "lame --quiet -t --resample 12 -m m -b 16 md-speech.wav md-mpeg25-12.mp3"},
    {"md-nores.mp3", "lame --quiet --nores -b 128 md-music.wav md-nores.mp3"},
    {"md-notag.mp3", "lame --quiet -t -V 2 md-music.wav md-notag.mp3"},
    {"md-crc.mp3", "lame --quiet -t -p -b 160 md-music.wav md-crc.mp3"},
};

// ffmpeg's encoders; libshine fills each granule up to its part2_3_length with ones.
const EncodeCase kFfmpegFiles[] = {
    {"md-fflame.mp3", "ffmpeg -nostdin -loglevel error -y -i md-music.wav -c:a libmp3lame -b:a 192k md-fflame.mp3"},
    {"md-shine128.mp3", "ffmpeg -nostdin -loglevel error -y -i md-music.wav -c:a libshine -b:a 128k md-shine128.mp3"},
    {"md-shine32.mp3",
     "ffmpeg -nostdin -loglevel error -y -i md-music.wav -ar 48000 -c:a libshine -b:a 32k md-shine32.mp3"},
    {"md-shine-mono.mp3",
     "ffmpeg -nostdin -loglevel error -y -i md-speech.wav -ar 32000 -c:a libshine -b:a 64k md-shine-mono.mp3"},
};

void expectEveryGranuleFits(const std::string& name, const ByteVector& bytes)
{
    const GranuleTally tally = tallyGranules(bytes);
    EXPECT_GT(tally.frames, 50u) << name;
    EXPECT_EQ(tally.checked, tally.frames) << name << ": frames whose reservoir bytes were missing";
    EXPECT_EQ(tally.granules, tally.expected) << name;
    EXPECT_EQ(tally.damaged, 0u) << name << ": " << tally.firstProblem;
    EXPECT_EQ(tally.odd, 0u) << name << ": " << tally.firstProblem;
    const Report report = analyzeBytes(bytes, Options{true});
    for (const Finding& f : report.findings) EXPECT_NE(f.kind, kind::BitErrors) << name << ": " << f.message;
}

TEST_F(MainDataTest, EveryGranuleOfHonestFilesEndsAtItsPart23Length)
{
    std::vector<std::string> made;
    // Two encodes at a time: the machine that runs the suite has two cores.
    for (std::size_t i = 0; i < std::size(kHonestFiles); i += 2) {
        std::string both = std::string("{ (") + kHonestFiles[i].command + ") & ";
        if (i + 1 < std::size(kHonestFiles)) both += std::string("(") + kHonestFiles[i + 1].command + ") & ";
        ASSERT_TRUE(encode(both + "wait; }")) << kHonestFiles[i].name;
    }
    for (const EncodeCase& c : kHonestFiles) expectEveryGranuleFits(c.name, file(c.name));
}

TEST_F(MainDataTest, EveryGranuleOfFfmpegFilesEndsAtItsPart23Length)
{
    if (!run("command -v ffmpeg >/dev/null")) GTEST_SKIP() << "ffmpeg is not installed";
    for (const EncodeCase& c : kFfmpegFiles) {
        if (!encode(c.command)) {
            ADD_FAILURE() << c.name << ": ffmpeg failed (libshine and libmp3lame come with Debian's ffmpeg)";
            continue;
        }
        expectEveryGranuleFits(c.name, file(c.name));
    }
}

// ---- Bit errors ------------------------------------------------------------------------------------------------

// The bytes of the audio frames' main data (after header, CRC and side information), where flips are aimed.
std::vector<std::pair<std::size_t, std::size_t>> mainDataSpans(const ByteVector& bytes)
{
    const StreamLayout layout = layoutOf(bytes);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const FramePlace& place : layout.frames) {
        if (layout.vbr && place.offset == layout.vbr->frameOffset) continue;
        const auto header = parseFrameHeader(bytes.data() + place.offset);
        if (!header || place.length <= layer3MainDataOffset(*header)) continue;
        spans.emplace_back(place.offset + layer3MainDataOffset(*header), place.offset + place.length);
    }
    return spans;
}

// Flips `count` bits, chosen evenly over the main data, and returns the file offsets of the bytes changed.
std::vector<std::size_t> flipBits(ByteVector& bytes, const std::vector<std::pair<std::size_t, std::size_t>>& spans,
                                  int count, std::mt19937& random)
{
    std::size_t total = 0;
    for (const auto& [begin, end] : spans) total += end - begin;
    std::vector<std::size_t> changed;
    for (int i = 0; i < count; ++i) {
        std::size_t bit = std::uniform_int_distribution<std::size_t>(0, total * 8 - 1)(random);
        std::size_t byte = bit / 8;
        for (const auto& [begin, end] : spans) {
            if (byte < end - begin) {
                bytes[begin + byte] ^= static_cast<std::uint8_t>(1u << (bit % 8));
                changed.push_back(begin + byte);
                break;
            }
            byte -= end - begin;
        }
    }
    return changed;
}

const Finding* bitErrors(const Report& report)
{
    for (const Finding& f : report.findings)
        if (f.kind == kind::BitErrors) return &f;
    return nullptr;
}

struct FlipCase {
    const char* version;
    const char* name;
    const char* command;
    int singlesCaught;  // of 40 files with one flipped bit, at least (about 20% measured on real music)
    int eightsCaught;   // of 12 files with eight, at least (about 85% measured)
};

// Streams without a LAME tag (lame -t, shine without ffmpeg's Xing frame): no checksum covers their main data.
const FlipCase kFlipCases[] = {
    {"MPEG-1", "md-flip1.mp3", "lame --quiet -t -b 128 md-music.wav md-flip1.mp3", 3, 6},
    {"MPEG-1 with CRC", "md-flip1crc.mp3", "lame --quiet -t -p -b 128 md-music.wav md-flip1crc.mp3", 3, 6},
    {"MPEG-2", "md-flip2.mp3", "lame --quiet -t --resample 22.05 -b 64 md-music.wav md-flip2.mp3", 3, 6},
    {"MPEG-2 mono", "md-flip2m.mp3", "lame --quiet -t --resample 16 -m m -V 6 md-speech.wav md-flip2m.mp3", 3, 6},
    {"MPEG-2.5", "md-flip25.mp3", "lame --quiet -t --resample 11.025 -b 32 md-music.wav md-flip25.mp3", 3, 6},
    {"MPEG-2.5 at 8 kHz", "md-flip25-8.mp3", "lame --quiet -t --resample 8 -b 16 md-music.wav md-flip25-8.mp3", 3, 6},
};

TEST_F(MainDataTest, FlippedBitsInMainDataWithoutChecksumsAreFound)
{
    for (const FlipCase& c : kFlipCases) {
        SCOPED_TRACE(c.version);
        ASSERT_TRUE(encode(c.command));
        const ByteVector honest = file(c.name);
        ASSERT_EQ(bitErrors(analyzeBytes(honest, Options{true})), nullptr);
        const auto spans = mainDataSpans(honest);
        ASSERT_FALSE(spans.empty());
        std::mt19937 random(19);
        for (const auto& [flips, copies, needed] : {std::tuple{1, 40, c.singlesCaught}, {8, 12, c.eightsCaught}}) {
            int caught = 0;
            for (int copy = 0; copy < copies; ++copy) {
                ByteVector damaged = honest;
                const auto changed = flipBits(damaged, spans, flips, random);
                const Report report = analyzeBytes(damaged, Options{true});
                const Finding* found = bitErrors(report);
                if (!found) continue;
                ++caught;
                EXPECT_EQ(report.verdict, Verdict::Corrupt);
                EXPECT_EQ(found->message.rfind("Bit errors in the audio data at 0:0", 0), 0u) << found->message;
                // A granule's main data lies in its own frame or in the few before it (the reservoir reaches back
                // 511 bytes), so the damaged frame named is the first one flipped or one shortly after it.
                const std::size_t first = *std::min_element(changed.begin(), changed.end());
                const auto named = static_cast<std::size_t>(found->offset);
                EXPECT_GE(named + 2048, first) << found->message;
                if (flips == 1) {
                    EXPECT_LE(named, first + 4096) << found->message;
                }
            }
            EXPECT_GE(caught, needed) << flips << " flipped bits in each of " << copies << " copies";
        }
    }
}

TEST_F(MainDataTest, AStreamCutInsideTheReservoirIsNoBitError)
{
    // Cut where a frame's main data begins in frames that are no longer there: a stream cut from a longer one.
    ASSERT_TRUE(encode("lame --quiet -t -b 96 md-music.wav md-cut.mp3"));
    const ByteVector whole = file("md-cut.mp3");
    const StreamLayout layout = layoutOf(whole);
    std::size_t cut = 0;
    for (std::size_t i = 20; i < layout.frames.size() && cut == 0; ++i) {
        const FramePlace& place = layout.frames[i];
        const auto header = parseFrameHeader(whole.data() + place.offset);
        Layer3SideInfo info;
        if (header && readLayer3SideInfo(whole.data() + place.offset, place.length, *header, info) &&
            info.mainDataBegin > 0)
            cut = place.offset;
    }
    ASSERT_NE(cut, 0u) << "no frame reaches back into the reservoir";
    const ByteVector tail(whole.begin() + std::ptrdiff_t(cut), whole.end());
    EXPECT_EQ(bitErrors(analyzeBytes(tail, Options{true})), nullptr);
    const GranuleTally tally = tallyGranules(tail);
    EXPECT_LT(tally.checked, tally.frames);  // the first frame could not be followed
    EXPECT_EQ(tally.damaged + tally.odd, 0u) << tally.firstProblem;
}

TEST_F(MainDataTest, AMusicCrcStillJudgesFirst)
{
    // With a LAME tag, the MusicCRC covers every byte of the audio: the verdict rests on it, the check adds.
    ASSERT_TRUE(encode("lame --quiet -b 128 md-music.wav md-tagged.mp3"));
    ByteVector bytes = file("md-tagged.mp3");
    std::mt19937 random(7);
    flipBits(bytes, mainDataSpans(bytes), 8, random);
    const Report report = analyzeBytes(bytes, Options{true});
    EXPECT_EQ(report.verdict, Verdict::Corrupt);
    ASSERT_FALSE(report.findings.empty());
    EXPECT_EQ(report.findings.front().kind, kind::MusicCrc);
}

}  // namespace
}  // namespace quindle::test
