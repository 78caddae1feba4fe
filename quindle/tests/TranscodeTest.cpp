// Upscaled transcodes: files made at test time from lossless, full-band music (MIDI rendered with fluidsynth),
// encoded once (good) or through a lower-quality lossy encode first (transcoded).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Analyzer.h"
#include "Interruption.h"
#include "TestFiles.h"
#include "Transcode.h"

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

TEST(TranscodeTest, TranscodesAreFoundAndHonestFilesPass)
{
    if (folder().empty()) GTEST_SKIP() << "fluidsynth, timgm6mb-soundfont, vorbis-tools or twolame missing";
    std::printf("%-22s %8s %7s %9s %8s %9s\n", "file", "cut Hz", "drop dB", "stretches", "kbit/s", "expected");
    for (const Case& c : kCases) {
        const ByteVector bytes = test::readBytes(folder() / c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        const Report report = analyzeBytes(bytes, Options{.deep = true});

        // The measurements behind the verdict, printed so that a run shows how far each file is from the limits.
        const Options options;
        Interruption interruption(options);
        const auto audio =
            Bytes(bytes).subspan(report.stream.audioBegin, report.stream.audioEnd - report.stream.audioBegin);
        const auto limit = measureBandLimit(audio, report.stream, interruption);
        ASSERT_TRUE(limit) << c.file;
        std::printf("%-22s %8.0f %7.1f %6d/%-2d %8.0f %9.0f\n", c.file, limit->cut ? limit->cut->hz : 0,
                    limit->cut ? limit->cut->dropDb : 0, limit->showingCut, limit->stretches, limit->kbitPerSecond,
                    limit->expectedHz);

        const auto transcoded = std::find_if(report.findings.begin(), report.findings.end(),
                                             [](const Finding& f) { return f.kind == "transcoded"; });
        if (c.cutHz == 0) {
            EXPECT_EQ(report.verdict, Verdict::Ok) << c.file;
            EXPECT_EQ(transcoded, report.findings.end()) << c.file << ": " << transcoded->message;
            continue;
        }
        ASSERT_NE(transcoded, report.findings.end()) << c.file;
        EXPECT_EQ(report.verdict, Verdict::Suspicious) << c.file;
        EXPECT_NEAR(report.transcodeCutHz, c.cutHz, 500) << c.file;
        char cut[32];
        std::snprintf(cut, sizeof cut, "nothing above %.1f kHz", report.transcodeCutHz / 1000);
        EXPECT_NE(transcoded->message.find(cut), std::string::npos) << transcoded->message;
    }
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
