#pragma once
// Upscaled transcodes: audio that went through a lower-quality lossy encode before it was encoded again at a
// high bit rate. The earlier encoder's low-pass survives as a steep, stable cut far below what the file's own
// bit rate carries.

#include <cstddef>
#include <optional>
#include <span>

#include "Analyzer.h"
#include "Bytes.h"
#include "Interruption.h"

namespace quindle {

// A cut in a spectrum in dB (one value per FFT bin, 0 Hz to the Nyquist frequency).
struct SpectralCut {
    double hz = 0;         // where the level falls to halfway between the band below and the band above
    double dropDb = 0;     // the band below the cut against the band above it
    double belowDb = 0;    // the level of the band just below the cut ...
    double loudestDb = 0;  // ... and of the loudest band under the cut
};

// The steepest drop between `fromHz` and `toHz`, when the spectrum above it stays down (nothing comes back
// higher up); nullopt otherwise.
std::optional<SpectralCut> findSteepestCut(std::span<const float> db, double binHz, double fromHz, double toHz);

// The low-pass an encoder applies at an average bit rate (kbit/s, for two channels at 44.1 or 48 kHz).
double encoderLowpassHz(double kbitPerSecond);

// What the stretches of a file show about its high end.
struct BandLimit {
    std::optional<SpectralCut> cut;  // the steepest cut of all the stretches together
    int stretches = 0;               // stretches that sound
    int showingCut = 0;              // stretches that show the same cut on their own
    double expectedHz = 0;           // the low-pass of the file's own encoder at its bit rate
    double kbitPerSecond = 0;        // the file's average bit rate (for two channels)
    bool transcoded = false;         // the cut is a brick wall far below `expectedHz`
};

// Decodes stretches of `audio` (the bytes between the tags) at full rate and measures their spectrum; nullopt
// when the stream is not Layer III, too short, below 32 kHz, or the check was interrupted.
std::optional<BandLimit> measureBandLimit(Bytes audio, const StreamSummary& stream, Interruption& interruption);

// Looks at stretches of `audio` (the bytes between the tags) decoded at full rate, and adds a finding
// `transcoded` to `report` (and sets its transcodeCutHz) when the audio stops at a brick wall far below what
// the file's bit rate and encoder carry.
void detectTranscode(Bytes audio, Report& report, Interruption& interruption);

}  // namespace quindle
