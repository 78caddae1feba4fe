// Upscaled transcodes: files made at test time from lossless, full-band music (MIDI rendered with fluidsynth),
// encoded once (good) or through a lower-quality lossy encode first (transcoded).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/check/Analyzer.h"
#include "core/check/Interruption.h"
#include "core/detectors/Transcode.h"
#include "core/report/FindingKinds.h"
#include "tests/TestFiles.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using test::ByteVector;

// Music synthesised by sox: 64 half-second steps, each a plucked chord of three notes and a burst of noise
// (a hi-hat, reaching the top of the spectrum) at its own loudness and time, chosen by a fixed sequence so
// that the file is the same on every run and no stretch repeats like a loop. Written to synth.wav.
std::string synthesisedMusic()
{
    static const char* const kNotes[] = {"C3", "D3", "E3", "F3", "G3", "A3", "B3", "C4",
                                         "D4", "E4", "F4", "G4", "A4", "B4", "C5"};
    std::uint32_t state = 7;
    const auto next = [&state](std::uint32_t range) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % range;
    };
    std::string command, steps;
    for (int i = 0; i < 64; ++i) {
        const std::string step = "step" + std::to_string(i) + ".wav";
        command += "sox -R -n -r 44100 -c 2 chord.wav synth 0.5";
        for (int note = 0; note < 3; ++note) command += std::string(" pluck ") + kNotes[next(15)];
        command += " && sox -R -n -r 44100 -c 2 hat.wav synth 0.05 whitenoise fade q 0.001 0.05 0.045 vol 0." +
                   std::to_string(2 + next(5)) + " pad 0." + std::to_string(10 + next(20)) + " 0.5 trim 0 0.5" +
                   " && sox -R -m chord.wav hat.wav " + step + " && ";
        steps += " " + step;
    }
    return command + "sox -R" + steps + " synth.wav gain -n -1";
}

// The sources: a band with drums up to 20 kHz, a soft piano whose high end falls away by itself, the band as an
// old recording (rolling off from 3 kHz at 24 dB an octave) and the band very quiet.
const fs::path& folder()
{
    static const fs::path made = [] {
        const fs::path dir = test::Corpus::get().folder() / "transcodes";
        fs::create_directories(dir);
        test::writeMidiSong(dir / "band.mid", 16, true);
        test::writeMidiSong(dir / "piano.mid", 16, false);
        if (!test::renderMidi(dir / "band.mid", dir / "band.wav", -1) ||
            !test::renderMidi(dir / "piano.mid", dir / "piano.wav", -12))
            return fs::path();
        if (!test::run("cd '" + dir.string() + "' && (" + synthesisedMusic() + ") >/dev/null 2>&1")) return fs::path();
        const std::string lame = "lame --quiet --noreplaygain";
        // Two encodes at a time: the machine's cores are the limit.
        const std::vector<std::string> steps = {
            "sox -R band.wav old.wav lowpass 3000 lowpass 3000 gain -n -3 && sox -R band.wav quiet.wav gain -n -35",
            lame + " -b 320 band.wav good-320.mp3 & " + lame + " -V 0 band.wav good-v0.mp3; wait",
            lame + " -b 128 band.wav good-128.mp3 & " + lame + " -b 96 --resample 44.1 band.wav good-96.mp3; wait",
            lame + " -b 320 piano.wav soft-piano-320.mp3 & " + lame + " -b 320 old.wav old-320.mp3; wait",
            lame + " -V 0 quiet.wav quiet-v0.mp3 & " + lame + " -b 160 band.wav 160.mp3; wait",
            lame + " --decode good-128.mp3 128.wav",
            lame + " --decode 160.mp3 160.wav & " + lame + " -b 96 --resample 44.1 band.wav 96.mp3; wait",
            lame + " --decode 96.mp3 96.wav & oggenc -Q -q 0 band.wav -o q0.ogg; wait",
            "oggenc -Q -q 2 band.wav -o q2.ogg & twolame --quiet -b 160 band.wav mp2.mp2; wait",
            "oggdec -Q q0.ogg -o q0.wav && oggdec -Q q2.ogg -o q2.wav && mpg123 -q -w mp2.wav mp2.mp2",
            lame + " -b 320 128.wav 128-to-320.mp3 & " + lame + " -b 256 160.wav 160-to-256.mp3; wait",
            lame + " -V 0 96.wav 96-to-v0.mp3 & " + lame + " -b 320 q0.wav vorbis-q0-to-320.mp3; wait",
            lame + " -V 0 q2.wav vorbis-q2-to-v0.mp3 & " + lame + " -b 320 mp2.wav mp2-to-320.mp3; wait",
            lame + " -b 320 synth.wav synth-320.mp3 & " + lame + " -V 0 synth.wav synth-v0.mp3; wait",
            lame + " -b 128 synth.wav synth-128.mp3 && " + lame + " --decode synth-128.mp3 synth-128.wav",
            lame + " -b 320 synth-128.wav synth-128-to-320.mp3 & " + lame +
                " -V 0 synth-128.wav synth-128-to-v0.mp3; wait",
        };
        for (const std::string& step : steps)
            if (!test::run("cd '" + dir.string() + "' && (" + step + ") >/dev/null 2>&1")) return fs::path();
        return dir;
    }();
    return made;
}

struct Case {
    const char* file;
    double cutHz;  // the cut the finding must name, 0 for a file that must pass
};

const Case kCases[] = {
    {"good-320.mp3", 0},
    {"good-v0.mp3", 0},
    {"good-128.mp3", 0},  // an honest low bit rate: the cut is its own encoder's
    {"good-96.mp3", 0},
    {"soft-piano-320.mp3", 0},  // high end falls away by itself
    {"old-320.mp3", 0},
    {"quiet-v0.mp3", 0},
    {"128-to-320.mp3", 16600},
    {"160-to-256.mp3", 17300},
    {"96-to-v0.mp3", 15100},
    {"vorbis-q0-to-320.mp3", 15500},
    {"vorbis-q2-to-v0.mp3", 16700},
    {"mp2-to-320.mp3", 16100},
    {"synth-320.mp3", 0},
    {"synth-v0.mp3", 0},
    {"synth-128-to-320.mp3", 16800},
    {"synth-128-to-v0.mp3", 16800},  // the encoder's slope below its floor once passed for sound above the cut
};

// Analyses `file` with --deep, prints the measurements behind the verdict (so that a run shows how far each file
// is from the limits) and checks the verdict: a file with `cutHz` 0 must pass, any other must be called a
// transcode with that cut.
void expectVerdict(const fs::path& file, double cutHz)
{
    const std::string name = file.filename().string();
    const ByteVector bytes = test::readBytes(file);
    ASSERT_FALSE(bytes.empty()) << name;
    const Report report = analyzeBytes(bytes, Options{.deep = true});

    const Options options;
    Interruption interruption(options);
    const auto audio =
        Bytes(bytes).subspan(report.stream.audioBegin, report.stream.audioEnd - report.stream.audioBegin);
    const auto limit = measureBandLimit(audio, report.stream, interruption);
    const auto transcoded = std::find_if(report.findings.begin(), report.findings.end(),
                                         [](const Finding& f) { return f.kind == kind::Transcoded; });
    if (limit) {
        std::printf("%-30s %8.0f %7.1f %6d/%-2d %8.0f %4s %9.0f  %s\n", name.c_str(), limit->cut ? limit->cut->hz : 0,
                    limit->cut ? limit->cut->dropDb : 0, limit->showingCut, limit->stretches, limit->kbitPerSecond,
                    limit->constantBitRate ? "CBR" : "VBR", limit->expectedHz,
                    transcoded != report.findings.end() ? "transcoded" : "OK");
    } else {
        std::printf("%-30s not judged (%s)\n", name.c_str(), report.stream.format.c_str());
    }
    if (cutHz == 0) {
        EXPECT_EQ(report.verdict, Verdict::Ok) << name;
        EXPECT_EQ(transcoded, report.findings.end()) << name << ": " << transcoded->message;
        return;
    }
    ASSERT_TRUE(limit) << name;
    ASSERT_NE(transcoded, report.findings.end()) << name;
    EXPECT_EQ(report.verdict, Verdict::Suspicious) << name;
    EXPECT_NEAR(report.transcodeCutHz, cutHz, 500) << name;
    char cut[32];
    std::snprintf(cut, sizeof cut, "nothing above %.1f kHz", report.transcodeCutHz / 1000);
    EXPECT_NE(transcoded->message.find(cut), std::string::npos) << transcoded->message;
}

void printHeader()
{
    std::printf("%-30s %8s %7s %9s %8s %4s %9s  %s\n", "file", "cut Hz", "drop dB", "stretches", "kbit/s", "mode",
                "expected", "verdict");
}

TEST(TranscodeTest, TranscodesAreFoundAndHonestFilesPass)
{
    if (folder().empty()) GTEST_SKIP() << "fluidsynth, timgm6mb-soundfont, vorbis-tools or twolame missing";
    printHeader();
    for (const Case& c : kCases) expectVerdict(folder() / c.file, c.cutHz);
}

// Honest files at low bit rates and in mono, and transcodes that passed through a 32 kHz stage or whose sparse
// music keeps a VBR re-encode's average bit rate low. Made from 12 s of the band music (and a tracker module)
// with lame and ffmpeg.
const fs::path& lowRateFolder()
{
    static const fs::path made = [] {
        if (folder().empty()) return fs::path();
        const fs::path dir = test::Corpus::get().folder() / "transcodes-low";
        fs::create_directories(dir);
        const std::string lame = "lame --quiet --noreplaygain";
        const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y -i clip.wav";
        const std::string modules = "/usr/share/games/tecnoballz/musics/";
        const std::string module = modules + "area5-game.mod";
        const std::vector<std::string> steps = {
            "sox -R ../transcodes/band.wav clip.wav trim 0 12",
            // A tracker module, switched on and off 0.6 times a second: sparse music for a V0 re-encode.
            "xmp -q -f 44100 -o module.wav " + module +
                " >/dev/null && sox -R module.wav part.wav trim 0 25 && "
                "sox -R -n -r 44100 -c 2 gate.wav synth 25 square 0.6 vol 0.5 dcshift 0.5 && "
                "sox -R -T part.wav gate.wav sparse.wav",
            lame + " -t -m m -b 32 --resample 44.1 clip.wav lame-t-mono-32.mp3 & " + lame +
                " -t -m m -b 48 --resample 44.1 clip.wav lame-t-mono-48.mp3; wait",
            ffmpeg + " -ac 1 -c:a libmp3lame -b:a 40k ffmpeg-mono-40.mp3 & " + ffmpeg +
                " -ac 1 -c:a libmp3lame -b:a 48k ffmpeg-mono-48.mp3; wait",
            lame + " -t -V 9 --resample 44.1 clip.wav lame-t-v9.mp3 & " + ffmpeg +
                " -c:a libmp3lame -q:a 9 ffmpeg-q9.mp3; wait",
            lame + " -b 96 clip.wav 96-32khz.mp3 & " + lame + " -V 7 clip.wav v7-32khz.mp3; wait",
            lame + " --decode 96-32khz.mp3 96-32khz.wav & " + lame + " --decode v7-32khz.mp3 v7-32khz.wav; wait",
            lame + " -b 320 --resample 44.1 96-32khz.wav 96-32khz-to-320.mp3 & " + lame +
                " -V 0 --resample 44.1 v7-32khz.wav v7-32khz-to-v0.mp3; wait",
            lame + " -b 128 sparse.wav sparse-128.mp3 && " + lame + " --decode sparse-128.mp3 sparse-128.wav && " +
                lame + " -V 0 sparse-128.wav sparse-128-to-v0.mp3",
            // Two more modules: one whose faint top end lame -V 4 leaves out from 16 kHz (its last scale factor
            // band), one whose top end lies over 70 dB below its loudest band, re-encoded at V0 from 128 kbit/s.
            "xmp -q -f 44100 -o top.wav " + modules +
                "area4-game.mod >/dev/null && sox -R top.wav top30.wav trim 0 30 && " + lame +
                " -V 4 top30.wav module-v4.mp3",
            "xmp -q -f 44100 -o faint.wav " + modules +
                "area3-game.mod >/dev/null && sox -R faint.wav faint30.wav trim 0 30 && " + lame +
                " -b 128 faint30.wav faint-128.mp3 && " + lame + " --decode faint-128.mp3 faint-128.wav && " + lame +
                " -V 0 faint-128.wav faint-128-to-v0.mp3",
        };
        for (const std::string& step : steps)
            if (!test::run("cd '" + dir.string() + "' && (" + step + ") >/dev/null 2>&1")) return fs::path();
        return dir;
    }();
    return made;
}

// Each of these was judged wrongly once: the expected low-pass of a mono file was looked up for twice its bit
// rate, a VBR file without a record against the row of its average bit rate, a VBR re-encode of sparse music
// against its low average instead of its tag, the image band of a 32 kHz stage passed for music, a VBR file's own
// top band left out for an earlier encoder's cut, and a cut in faint music for a spectrum already faded.
const Case kLowRateCases[] = {
    {"lame-t-mono-32.mp3", 0},  // lame -t: no tag, no record of the low-pass
    {"lame-t-mono-48.mp3", 0},
    {"ffmpeg-mono-40.mp3", 0},
    {"ffmpeg-mono-48.mp3", 0},
    {"lame-t-v9.mp3", 0},  // -V 9 at 44.1 kHz: a 7.2 kHz low-pass at 90 kbit/s or so
    {"ffmpeg-q9.mp3", 0},
    {"96-32khz-to-320.mp3", 15200},  // lame resampled the 32 kHz stage: an image band
                                     // at 16.8-18 kHz
    {"v7-32khz-to-v0.mp3", 15300},
    {"sparse-128-to-v0.mp3", 16700},  // V0 of sparse music: 127 kbit/s on average
    {"module-v4.mp3", 0},             // a wall where lame's last scale factor band starts: its own encoder's
    {"faint-128-to-v0.mp3", 16600},   // the band below the cut 70 dB below the loudest: taken once for faded music
};

TEST(TranscodeTest, LowBitRatesMonoAndLowerRateStagesAreJudgedByTheirEncoder)
{
    if (lowRateFolder().empty()) GTEST_SKIP() << "the transcode sources, ffmpeg, xmp or tecnoballz-data missing";
    printHeader();
    for (const Case& c : kLowRateCases) expectVerdict(lowRateFolder() / c.file, c.cutHz);
}

// Only Layer III streams are checked, whatever the format line says: Layer II encoders drop high subbands by
// rules of their own.
TEST(TranscodeTest, OnlyLayerIIIStreamsAreChecked)
{
    const struct {
        int layer;
        const char* format;
        bool checked;
    } cases[] = {
        {3, "MPEG-1 Layer III, 44100 Hz, joint stereo", true},   // as the analyser words it
        {3, "", true},                                           // no words at all
        {2, "MPEG-1 Layer III, 44100 Hz, joint stereo", false},  // words that say Layer III, frames of Layer II
        {2, "MPEG-1 Layer II, 44100 Hz, stereo", false},         // Layer II encoders have low-passes of their own
        {1, "MPEG-1 Layer I, 44100 Hz, stereo", false},          // and so do Layer I encoders
    };
    for (const auto& c : cases) {
        StreamSummary stream;
        stream.format = c.format;
        stream.layer = c.layer;
        stream.channelMode = 1;
        stream.sampleRate = 44100;
        stream.samples = 60 * 44100;
        EXPECT_EQ(checksTranscode(stream), c.checked) << "layer " << c.layer << ", \"" << c.format << "\"";
    }
}

// The check is gated by the stream's layer and channel mode, not by how the format line puts them: the same
// stream described in other words is measured the same way, against the same encoder's low-pass.
TEST(TranscodeTest, TheWordingOfTheFormatDoesNotChangeTheJudgement)
{
    if (lowRateFolder().empty()) GTEST_SKIP() << "the transcode sources, ffmpeg, xmp or tecnoballz-data missing";
    const struct {
        fs::path file;
        const char* reworded;
    } cases[] = {{folder() / "good-320.mp3", "MPEG 1, layer 3, 44.1 kHz, two channels"},
                 {lowRateFolder() / "lame-t-mono-48.mp3", "MPEG 1, layer 3, 44.1 kHz, single channel"}};
    for (const auto& c : cases) {
        const ByteVector bytes = test::readBytes(c.file);
        const Report report = analyzeBytes(bytes, Options{});
        const auto audio =
            Bytes(bytes).subspan(report.stream.audioBegin, report.stream.audioEnd - report.stream.audioBegin);
        StreamSummary reworded = report.stream;
        reworded.format = c.reworded;
        const Options options;
        Interruption interruption(options);
        const auto asFound = measureBandLimit(audio, report.stream, interruption);
        const auto asReworded = measureBandLimit(audio, reworded, interruption);
        ASSERT_TRUE(asFound) << c.file;
        ASSERT_TRUE(asReworded) << c.file << ": not judged once the format reads " << c.reworded;
        EXPECT_EQ(asReworded->expectedHz, asFound->expectedHz) << c.file;
        EXPECT_EQ(asReworded->transcoded, asFound->transcoded) << c.file;
    }
}

// Honest files from every encoder and mode at a few representative rates: lame CBR, ABR and VBR with and without
// its tag, mono, MPEG-2, and 32 and 48 kHz; ffmpeg's libmp3lame (CBR and VBR, stereo and mono) and shine. Speech
// is encoded at the rate espeak-ng speaks at. All of it must pass.
TEST(TranscodeTest, HonestFilesOfEveryEncoderPass)
{
    if (lowRateFolder().empty()) GTEST_SKIP() << "the transcode sources, ffmpeg, xmp or tecnoballz-data missing";
    const fs::path dir = lowRateFolder();
    const std::string lame = "lame --quiet --noreplaygain";
    const auto ffmpeg = [](const std::string& options, const std::string& out) {
        return "ffmpeg -nostdin -loglevel error -y -i clip.wav " + options + " " + out;
    };
    const std::vector<std::pair<std::string, std::string>> encodes = {
        {"lame-64.mp3", lame + " -b 64 clip.wav lame-64.mp3"},
        {"lame-t-64-44k.mp3", lame + " -t -b 64 --resample 44.1 clip.wav lame-t-64-44k.mp3"},
        {"lame-t-112.mp3", lame + " -t -b 112 clip.wav lame-t-112.mp3"},
        {"lame-320-48k.mp3", lame + " -b 320 --resample 48 clip.wav lame-320-48k.mp3"},
        {"lame-abr-96.mp3", lame + " --abr 96 clip.wav lame-abr-96.mp3"},
        {"lame-t-abr-64-44k.mp3", lame + " -t --abr 64 --resample 44.1 clip.wav lame-t-abr-64-44k.mp3"},
        {"lame-v5.mp3", lame + " -V 5 clip.wav lame-v5.mp3"},
        {"lame-t-v7-44k.mp3", lame + " -t -V 7 --resample 44.1 clip.wav lame-t-v7-44k.mp3"},
        {"lame-mono-v4.mp3", lame + " -m m -V 4 clip.wav lame-mono-v4.mp3"},
        {"lame-mono-56-32k.mp3", lame + " -m m -b 56 --resample 32 clip.wav lame-mono-56-32k.mp3"},
        {"lame-mpeg2-64.mp3", lame + " -b 64 --resample 22.05 clip.wav lame-mpeg2-64.mp3"},
        {"ffmpeg-32.mp3", ffmpeg("-c:a libmp3lame -b:a 32k", "ffmpeg-32.mp3")},
        {"ffmpeg-96-48k.mp3", ffmpeg("-ar 48000 -c:a libmp3lame -b:a 96k", "ffmpeg-96-48k.mp3")},
        {"ffmpeg-q6.mp3", ffmpeg("-c:a libmp3lame -q:a 6", "ffmpeg-q6.mp3")},
        {"ffmpeg-mono-q9-32k.mp3", ffmpeg("-ar 32000 -ac 1 -c:a libmp3lame -q:a 9", "ffmpeg-mono-q9-32k.mp3")},
        {"shine-32.mp3", ffmpeg("-c:a libshine -b:a 32k", "shine-32.mp3")},
        {"shine-56.mp3", ffmpeg("-c:a libshine -b:a 56k", "shine-56.mp3")},
        {"shine-mono-48-48k.mp3", ffmpeg("-ar 48000 -ac 1 -c:a libshine -b:a 48k", "shine-mono-48-48k.mp3")},
        {"shine-128.mp3", ffmpeg("-c:a libshine -b:a 128k", "shine-128.mp3")},
    };
    std::vector<std::string> made;
    for (std::size_t i = 0; i < encodes.size(); i += 2) {
        std::string step = "(" + encodes[i].second + ")";
        if (i + 1 < encodes.size()) step += " & (" + encodes[i + 1].second + "); wait";
        ASSERT_TRUE(test::run("cd '" + dir.string() + "' && (" + step + ") >/dev/null 2>&1")) << step;
    }
    // Speech, when espeak-ng is there: lame keeps its 22.05 kHz, ffmpeg in mono at 32 kbit/s resamples it to 44.1.
    std::vector<std::string> names;
    for (const auto& [name, command] : encodes) names.push_back(name);
    if (test::run("cd '" + dir.string() + "' && espeak-ng -w speech.wav 'The quick brown fox jumps over the lazy " +
                  "dog, while five boxing wizards jump quickly. A scanner reads every frame of the file, decodes " +
                  "the music and looks at its spectrum, and tells which files were made from a worse copy.' && " +
                  lame + " -m m -b 32 speech.wav speech-32.mp3 && ffmpeg -nostdin -loglevel error -y -i speech.wav " +
                  "-ar 44100 -ac 1 -c:a libmp3lame -b:a 32k speech-ffmpeg-32.mp3 >/dev/null 2>&1")) {
        names.push_back("speech-32.mp3");
        names.push_back("speech-ffmpeg-32.mp3");
        // Resampled to 44.1 kHz the recording stops where the resampler closed, under 11.025 kHz (or 8 kHz from a
        // 16 kHz recording): a podcast at 64 kbit/s holds all it has. The same speech blown up to 320 kbit/s is
        // still a file claiming more than it holds.
        ASSERT_TRUE(test::run("cd '" + dir.string() + "' && sox speech.wav -r 44100 speech-44k.wav && sox speech.wav " +
                              "-r 16000 speech-16k.wav && sox speech-16k.wav -r 44100 speech-16k-44k.wav && " + lame +
                              " -m m -b 64 speech-44k.wav speech-44k-64.mp3 && " + lame +
                              " -t -m m -b 48 speech-16k-44k.wav speech-16k-44k-48.mp3 && " + lame +
                              " -m m -b 320 speech-44k.wav speech-44k-320.mp3 >/dev/null 2>&1"));
        names.push_back("speech-44k-64.mp3");
        names.push_back("speech-16k-44k-48.mp3");
    } else {
        std::printf("espeak-ng missing: no speech files\n");
    }
    printHeader();
    for (const std::string& name : names) expectVerdict(dir / name, 0);
    if (fs::exists(dir / "speech-44k-320.mp3")) expectVerdict(dir / "speech-44k-320.mp3", 10700);
}

// The rule on made-up spectra (dB per 21.5 Hz bin up to 22.05 kHz): a brick wall, a roll-off of 12 dB per kHz
// (steep for music, but no wall), and a dip that the music climbs out of again.
TEST(TranscodeTest, OnlyAWallWithNothingAboveIsACut)
{
    constexpr double kBinHz = 44100.0 / 2048;
    const auto spectrum = [&](auto levelAt) {
        std::vector<float> db(1025);
        for (std::size_t k = 0; k < db.size(); ++k) db[k] = float(levelAt(double(k) * kBinHz));
        return db;
    };
    const auto wall = findSteepestCut(spectrum([](double hz) { return hz < 16000 ? -40.0 - hz / 2000 : -130.0; }),
                                      kBinHz, 4000, 22050);
    ASSERT_TRUE(wall);
    EXPECT_NEAR(wall->hz, 16000, 100);
    EXPECT_GT(wall->dropDb, 60);

    const auto rollOff = findSteepestCut(
        spectrum([](double hz) { return hz < 8000 ? -40.0 : std::max(-40.0 - (hz - 8000) * 0.012, -130.0); }), kBinHz,
        4000, 22050);
    ASSERT_TRUE(rollOff);
    EXPECT_LT(rollOff->dropDb, 30);

    const auto dip = findSteepestCut(spectrum([](double hz) { return hz > 12000 && hz < 14000 ? -120.0 : -50.0; }),
                                     kBinHz, 4000, 22050);
    EXPECT_FALSE(dip && dip->hz < 13000);
}

}  // namespace
}  // namespace quindle
