// The loop finding against real band recordings looped sample for sample (it must be caught, with its period)
// and against sounds that repeat without being copies: a slow pulse over noise and drones (it must pass).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "core/check/Analyzer.h"
#include "core/report/FindingKinds.h"
#include "tests/TestFiles.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;

// Rock songs recorded by a band (drums, bass, guitars, voice), shipped as Ogg Vorbis with the game Drascula.
const fs::path kBandMusic = "/usr/share/scummvm/drascula/audio";

std::string describe(const Report& report)
{
    std::string text(verdictName(report.verdict));
    for (const Finding& f : report.findings)
        text += "\n  " + std::string(severityName(f.severity)) + " " + f.kind + ": " + f.message;
    return text;
}

// The period a loop finding names ("The same 15-second stretch ..."), if there is one.
std::optional<double> loopPeriod(const Report& report)
{
    for (const Finding& f : report.findings) {
        if (f.kind != kind::Loop) continue;
        const std::string prefix = "The same ";
        const std::size_t at = f.message.find(prefix);
        if (at == std::string::npos) return 0.0;
        return std::stod(f.message.substr(at + prefix.size()));
    }
    return std::nullopt;
}

struct LoopCase {
    const char* name;
    const char* source;  // a recording in kBandMusic, or empty for a synthetic sound
    // sox effects on the recording, or the commands that make in.wav from it (SOURCE stands for the start of a
    // sox command that reads it), or the commands that synthesise in.wav
    const char* make;
    const char* encode;  // the command that encodes in.wav to out.mp3
    double period;       // the period that must be reported, or 0: no loop may be reported
};

const LoopCase kCases[] = {
    // Slow pulses over changing noise: the loudness repeats every few seconds, the samples never do.
    {"filtered brown noise pulsing every 6.7 s, sine drones", "",
     "sox -n -r 44100 -c 2 noise.wav synth 75 brownnoise band 600 500 tremolo 0.15 80 vol 0.6 && "
     "sox -n -r 44100 -c 2 drone.wav synth 75 sine 110 sine 165 vol 0.15 && sox -m noise.wav drone.wav in.wav",
     "lame --quiet -V 2 in.wav out.mp3", 0},
    {"pink noise pulsing every 4 s, drones", "",
     "sox -n -r 44100 -c 2 noise.wav synth 75 pinknoise band 1500 1200 tremolo 0.25 60 vol 0.5 && "
     "sox -n -r 44100 -c 2 drone.wav synth 75 sine 55 sine 220 sine 330 vol 0.1 && sox -m noise.wav drone.wav in.wav",
     "lame --quiet -b 128 in.wav out.mp3", 0},
    {"rain-like hiss pulsing every 8 s", "",
     "sox -n -r 44100 -c 2 in.wav synth 75 whitenoise highpass 2000 tremolo 0.125 70 vol 0.3",
     "lame --quiet -V 4 in.wav out.mp3", 0},
    // Drones swelling under a tremolo and nothing else: their samples do repeat exactly once the rates line up,
    // but they swell smoothly, without the onsets of a stretch of music.
    {"sine drones swelling every 4 s", "",
     "sox -n -r 44100 -c 2 in.wav synth 60 sine 110 sine 165 sine 220 tremolo 0.25 60 vol 0.5",
     "lame --quiet -V 2 in.wav out.mp3", 0},
    {"a C major chord of sines swelling every 6.7 s", "",
     "sox -n -r 44100 -c 2 in.wav synth 60 sine 130.81 sine 196 sine 261.63 tremolo 0.15 70 vol 0.5",
     "lame --quiet -b 128 in.wav out.mp3", 0},
    // A band's recording looped: the same samples again and again, which a band never plays.
    // Their dense sound matches itself in the coarse bands at any lag, as a steady tone does.
    {"15 s of a rock song looped 12 times, CBR", "track10.ogg", "trim 15 15 repeat 11",
     "lame --quiet -b 192 in.wav out.mp3", 15},
    {"15 s of another rock song looped 12 times, VBR", "track16.ogg", "trim 15 15 repeat 11",
     "lame --quiet -V 2 in.wav out.mp3", 15},
    {"5 s of a rock song looped 10 times, VBR", "track5.ogg", "trim 20 5 repeat 9", "lame --quiet -V 4 in.wav out.mp3",
     5},
    {"28 s of a rock song looped 4 times, CBR", "track9.ogg", "trim 10 28 repeat 3",
     "lame --quiet -b 160 in.wav out.mp3", 28},
    // Its opening, then a stretch looped: the loop covers most of the file. The band's dense sound matches in the
    // band energies at every lag, so those cannot tell the copy; its waveform can.
    {"15 s of a rock song, then 10 s of it looped 16 times, ffmpeg", "track10.ogg",
     "SOURCE a.wav trim 0 15 && SOURCE b.wav trim 60 10 repeat 15 && sox a.wav b.wav in.wav",
     "ffmpeg -nostdin -loglevel error -i in.wav -c:a libmp3lame -b:a 320k out.mp3", 10},
};

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Corpus::get().ok()) << Corpus::get().error(); }
};

// The commands that make one case's in.wav, run in a folder of its own.
std::string makeWav(const LoopCase& c)
{
    if (!*c.source) return c.make;
    const std::string source = "sox " + shellQuoted(kBandMusic / c.source) + " -r 44100 -c 2";
    std::string make = c.make;
    if (make.find("SOURCE") == std::string::npos) return source + " in.wav " + make;
    for (std::size_t at; (at = make.find("SOURCE")) != std::string::npos;) make.replace(at, 6, source);
    return make;
}

TEST_F(LoopTest, LoopedRecordingsAreCaughtAndPulsingTexturesPass)
{
    const bool band = fs::exists(kBandMusic / "track1.ogg");
    if (!band) std::printf("[ SKIPPED  ] the looped band recordings: drascula-music is not installed\n");
    // Made two at a time: each case in its own subfolder, since the synthetic ones share file names.
    std::vector<const LoopCase*> cases;
    for (const LoopCase& c : kCases)
        if (band || !*c.source) cases.push_back(&c);
    for (std::size_t i = 0; i < cases.size(); i += 2) {
        std::string commands;
        for (std::size_t j = i; j < std::min(i + 2, cases.size()); ++j) {
            const std::string dir = (Corpus::get().folder() / ("loop" + std::to_string(j))).string();
            commands += "(mkdir -p '" + dir + "' && cd '" + dir + "' && " + makeWav(*cases[j]) + " 2>/dev/null && " +
                        cases[j]->encode + " && rm -f *.wav) & ";
        }
        ASSERT_TRUE(run(commands + "wait"));
    }
    for (std::size_t j = 0; j < cases.size(); ++j) {
        const LoopCase& c = *cases[j];
        const fs::path mp3 = Corpus::get().folder() / ("loop" + std::to_string(j)) / "out.mp3";
        ASSERT_TRUE(fs::exists(mp3)) << c.name;
        const Report report = analyzeBytes(readBytes(mp3), Options{true});
        const std::optional<double> period = loopPeriod(report);
        if (c.period == 0) {
            EXPECT_FALSE(period) << c.name << ": " << describe(report);
        } else {
            EXPECT_EQ(report.verdict, Verdict::Fake) << c.name << ": " << describe(report);
            ASSERT_TRUE(period) << c.name << ": " << describe(report);
            EXPECT_NEAR(*period, c.period, 1.0) << c.name << ": " << describe(report);
        }
    }
}

}  // namespace
}  // namespace quindle::test
