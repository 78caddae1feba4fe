#pragma once
// Test files made at run time from Debian's encoders, and the small edits that damage them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/check/Analyzer.h"
#include "support/TempFolder.h"

namespace quindle::test {

// A fresh folder for one test, removed at its end: the one fixture both programs' tests share.
using harbrook::test::TempFolder;

using ByteVector = std::vector<std::uint8_t>;

ByteVector readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const ByteVector& bytes);
ByteVector textBytes(const std::string& text);
ByteVector concat(std::initializer_list<ByteVector> parts);

// Where the check finds the frames of `bytes` and the encoder's header frame: what tests aim damage by.
StreamLayout layoutOf(const ByteVector& bytes);

// Runs a shell command; false when it failed.
bool run(const std::string& command);

// A command's exit status (-1 when it did not exit by itself) and what it wrote to standard output.
struct Captured {
    int exitCode = -1;
    std::string out;
};

// Runs a shell command and gathers its standard output.
Captured runCaptured(const std::string& command);

// `path` in single quotes for the shell, a quote inside it escaped.
std::string shellQuoted(const std::filesystem::path& path);

// Offsets of frame headers that start with these two bytes (0xFF 0xFB for MPEG-1 Layer III without CRC),
// confirmed by the next header. Used only to aim damage into a frame.
std::vector<std::size_t> frameStarts(const ByteVector& bytes, std::uint8_t second, std::size_t frameLength);

// Writes a Standard MIDI file of `bars` bars at 120 beats a minute: piano chords, and with `band` also bass,
// strings and a General MIDI drum kit (hi-hats, ride and crash reach up to the top of the audible range); without
// it, the piano alone, played softly.
void writeMidiSong(const std::filesystem::path& path, int bars, bool band);

// Renders a MIDI file to a 44.1 kHz stereo WAV with fluidsynth and Debian's General MIDI sound font, peaking at
// `peakDb` dBFS; false when either is missing or rendering failed.
bool renderMidi(const std::filesystem::path& midi, const std::filesystem::path& wav, double peakDb);

// A 128 kbit/s file without a Xing header (lame -t) given a Fraunhofer VBRI header in its first frame, whose
// frame count is off by `framesDelta`.
ByteVector withVbriHeader(ByteVector bytes, std::uint32_t framesDelta);

// Tags at the end of a file, as taggers write them: ID3v1 (with `title`), APEv2 of one item with or without
// its header, Lyrics3 v1 and v2.
ByteVector id3v1Tag(const std::string& title);
ByteVector apeTag(bool header);
ByteVector lyrics3v1Tag();
ByteVector lyrics3v2Tag();

// Pictures whose structure parses from their first byte to their end, of about `size` bytes, their coded data
// random: a PNG (chunks to IEND, the image data a zlib stream) and a baseline JPEG (segments and the
// entropy-coded data, every 0xFF in it stuffed, to its end of image).
ByteVector pngPicture(std::size_t size);
ByteVector jpegPicture(std::size_t size);

// A folder with the sources (WAV) and the encoded files every test uses, made once per test program.
class Corpus {
public:
    static Corpus& get();
    std::filesystem::path path(const std::string& name) const { return folder_ / name; }
    const std::filesystem::path& folder() const { return folder_; }
    // An empty folder of the corpus for the running test, named PREFIX-TESTNAME (what an earlier run left is gone).
    std::filesystem::path folderForThisTest(const std::string& prefix) const;
    bool hasRealRecordings() const { return realRecordings_; }
    bool hasDanceMusic() const { return danceMusic_; }
    bool hasRecordedBeat() const { return recordedBeat_; }
    bool hasRenderedMusic() const { return renderedMusic_; }  // lossless music from fluidsynth
    bool ok() const { return ok_; }
    std::string error() const { return error_; }
    ~Corpus();

private:
    Corpus();
    bool make(const std::string& command);
    std::filesystem::path folder_;
    bool realRecordings_ = false;
    bool danceMusic_ = false;
    bool recordedBeat_ = false;
    bool renderedMusic_ = false;
    bool ok_ = true;
    std::string error_;
};

}  // namespace quindle::test
