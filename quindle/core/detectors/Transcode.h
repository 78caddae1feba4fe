#pragma once
// Upscaled transcodes: audio that went through a lower-quality lossy encode before it was encoded again at a
// high bit rate. The earlier encoder's low-pass survives as a steep, stable cut far below what the file's own
// bit rate carries.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/check/Analyzer.h"
#include "core/check/Interruption.h"
#include "core/input/Bytes.h"
#include "core/signal/PowerSpectrum.h"

namespace quindle {

// A cut in a spectrum in dB (one value per FFT bin, 0 Hz to the Nyquist frequency).
struct SpectralCut {
    double hz = 0;         // where the level falls to halfway between the band below and the band above
    double dropDb = 0;     // the band below the cut against the band above it
    double belowDb = 0;    // the level of the band just below the cut ...
    double loudestDb = 0;  // ... and of the loudest band under the cut
};

// The steepest drop between `fromHz` and `toHz`, when the spectrum above it stays down (nothing comes back
// higher up, but for the mirror image that a stage at a lower sample rate leaves above its Nyquist frequency);
// nullopt otherwise.
std::optional<SpectralCut> findSteepestCut(std::span<const float> db, double binHz, double fromHz, double toHz);

// How a stream was encoded, as far as its frames and its LAME tag tell.
struct EncodingGuess {
    double kbitPerSecond = 0;      // the average bit rate of the whole stream
    bool mono = false;             // one channel
    bool constantBitRate = false;  // every frame looked at has the same bit rate, and it is the average
    double taggedLowpassHz = 0;    // the low-pass a LAME tag records, 0 when there is none
};

// The lowest low-pass that an honest encode of this kind has: the one the LAME tag records, else the lowest that
// lame 3.100 (CBR, ABR, any VBR quality that reaches the bit rate; mono or stereo; 32, 44.1 or 48 kHz) or shine
// uses. A cut far below it was made by an earlier encode.
double expectedLowpassHz(const EncodingGuess& encoding, double sampleRate);

// What the stretches of a file show about its high end.
struct BandLimit {
    std::optional<SpectralCut> cut;  // the steepest cut of all the stretches together
    int stretches = 0;               // stretches that sound
    int showingCut = 0;              // stretches that show the same cut on their own
    double expectedHz = 0;           // the low-pass of the file's own encoder
    double kbitPerSecond = 0;        // the file's average bit rate
    bool constantBitRate = false;
    bool transcoded = false;  // the cut is a brick wall far below `expectedHz`
};

// The summed power spectra of one stretch of audio.
struct StretchSpectrum {
    std::vector<double> power;
    int blocks = 0;
};

// Whether the transcode check applies to a stream (Layer III at 32 kHz or more, long enough to judge).
bool checksTranscode(const StreamSummary& stream);

// Whether a stream is so short that its stretches would cover much of it: decoding them on their own would decode
// most of the file a second time, so the deep check's one decode feeds a StreamedSpectra instead.
bool measuresWhileDecoding(const StreamSummary& stream);

// The stretch spectra of a whole stream decoded once from start to end at full rate (both channels mixed): the
// stream is split into equal stretches, and one block in four of each is measured.
class StreamedSpectra {
public:
    explicit StreamedSpectra(double seconds);
    void add(std::span<const float> mono, long sampleRate);
    const std::vector<StretchSpectrum>& stretches() const { return stretches_; }
    long sampleRate() const { return rate_; }

private:
    double seconds_;
    long rate_ = 0;
    bool mixedRates_ = false;
    std::vector<StretchSpectrum> stretches_;
    std::vector<float> block_;  // the samples of the current block, when it is one to measure
    std::size_t filled_ = 0;    // samples of the current block so far
    std::vector<float> power_;
    std::size_t blocksSeen_ = 0;
    PowerSpectrum fft_;
};

// Measures the spectrum of `audio` (the bytes between the tags): from `streamed` when the deep decode measured
// it, else from stretches decoded at full rate here. nullopt when the check does not apply to the stream or was
// interrupted.
std::optional<BandLimit> measureBandLimit(Bytes audio, const StreamSummary& stream, Interruption& interruption,
                                          const StreamedSpectra* streamed = nullptr);

// Adds a finding `transcoded` to `report` (and sets its transcodeCutHz) when the audio stops at a brick wall far
// below what the file's encoder carries.
void detectTranscode(Bytes audio, Report& report, Interruption& interruption,
                     const StreamedSpectra* streamed = nullptr);

}  // namespace quindle
