#pragma once
// A coarse picture of decoded audio, built while it streams past: per hop of about 23 ms its loudness,
// 16 band energies, a finer spectrum and how noise-like its spectrum is; and the waveform itself, mono at about
// 11 kHz, for comparing stretches sample for sample. The decoy detectors read this picture.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/signal/PowerSpectrum.h"

namespace quindle {

struct Hop {
    static constexpr std::size_t kFineBands = 56;
    float energyDb = -120;                  // mean power of the hop, dB below full scale
    std::array<std::int8_t, 16> bandsDb{};  // band energies in dB, clamped to -127..0
    // The spectrum in bands of 86 Hz from 130 Hz to 5 kHz over this hop's window and the one before, dB clamped
    // to -127..0: fine enough that two different stretches of noise, or a bar played again, differ here while
    // their coarse bands agree.
    std::array<std::int8_t, kFineBands> fineDb{};
    // Spectral flatness 0..1 around the spectrum's best-fitting slope (1 = noise of any tilt: white, pink,
    // brown); measured on every fourth hop only (noise lasts long), -1 on the others.
    float flatness = -1;
    bool silent = true;  // digital silence: no sample above kSilencePeak
};

class AudioProfile {
public:
    // Peak sample value (16-bit) at or below which a hop counts as digital silence (about -72 dBFS).
    static constexpr int kSilencePeak = 8;
    // The profile never holds more hops than this (about 12 minutes at 23 ms): when it is full, neighbouring
    // hops are merged in pairs and later ones arrive merged too, so memory stays flat however long the audio.
    static constexpr std::size_t kMaxHops = 32768;

    // `expectedSeconds`, when known, reserves the kept waveform at once instead of growing it step by step.
    void start(long sampleRate, int channels, double expectedSeconds = 0);
    // A stream whose format changes midway (two files joined): later samples come in the new layout.
    void changeFormat(long sampleRate, int channels);
    void add(const std::int16_t* samples, std::size_t frames);  // interleaved
    void finish();

    const std::vector<Hop>& hops() const { return hops_; }
    double hopSeconds() const { return hopSeconds_ * double(stride_); }
    double seconds() const { return double(totalFrames_) / double(rate_ ? rate_ : 1); }
    // The waveform itself, both channels mixed, at signalRate() (the hops' own rate, about 11 kHz), as 16-bit
    // samples: what tells a copy of a stretch from the same music played again. Once it would pass kMaxSignal
    // samples (about 12.7 minutes) it is halved in rate, pairs averaged.
    const std::vector<std::int16_t>& signal() const { return signal_; }
    double signalRate() const;
    static constexpr std::size_t kMaxSignal = std::size_t{1} << 23;

private:
    static constexpr std::size_t kWindow = 512;  // decimated samples, about 46 ms at 11 kHz
    static constexpr std::size_t kHop = kWindow / 2;

    // Mixes and decimates up to `frames` frames into the window, stopping where it is full; returns how many frames
    // it took.
    std::size_t fillWindow(const std::int16_t* samples, std::size_t frames);
    void analyseHop();
    double tiltedFlatness() const;  // of the current window's spectrum, around its best-fitting slope
    void store(const Hop& hop);
    void halveResolution();
    void keepSignal(const float* samples, std::size_t count);

    long rate_ = 0;
    int channels_ = 0;
    int decimation_ = 1;
    double hopSeconds_ = 0;
    std::uint64_t totalFrames_ = 0;
    // Decimation state.
    int boxCount_ = 0;
    float boxSum_ = 0;
    // Window of decimated samples; a hop is half a window.
    std::vector<float> window_;
    std::size_t filled_ = 0;
    int hopPeak_ = 0;
    std::size_t hopFramesSeen_ = 0;
    std::vector<Hop> hops_;
    std::size_t stride_ = 1;  // analysed hops per stored hop
    // Hops waiting to be merged into one stored hop.
    std::size_t pendingCount_ = 0;
    double pendingEnergy_ = 0;
    std::array<int, 16> pendingBands_{};
    std::array<int, Hop::kFineBands> pendingFine_{};
    std::array<double, Hop::kFineBands> previousFine_{};  // the previous window's fine band powers
    float pendingFlatness_ = -1;
    bool pendingSilent_ = true;
    bool firstWindow_ = true;  // the first window's samples all go to the signal, later ones only their new hop
    std::vector<std::int16_t> signal_;
    std::size_t signalStep_ = 1;  // window samples per signal sample
    std::size_t signalCount_ = 0;
    float signalSum_ = 0;
    PowerSpectrum spectrum_{kWindow, PowerSpectrum::Scale::Raw};
    std::vector<float> power_ = std::vector<float>(kWindow / 2 + 1);  // the window's |X(k)|², k = 0..256
};

}  // namespace quindle
