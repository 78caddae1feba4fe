#pragma once
// The quarter-rate picture of full-rate samples, for the decoy detectors when one full-rate decode serves both
// them and the spectrum.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <array>
#include <cstdint>
#include <vector>

namespace quindle {

// Brings full-rate samples down to a quarter of the rate, as 16-bit samples, for the decoy detectors' coarse
// picture when one full-rate decode serves both it and the spectrum: two halving stages, each a half-band
// low-pass, so that what lies above the new Nyquist frequency is filtered out instead of folding down into the
// bands the detectors read (up to 5 kHz at 44.1 kHz).
class QuarterRate {
public:
    // Appends the samples that `samples` completes to `out`. The output does not depend on how the input is split.
    void push(std::span<const float> samples, std::vector<std::int16_t>& out);

private:
    // A halving stage: a windowed-sinc half-band filter (every other tap is zero, the middle one is 1/2). It works
    // a decoded frame at a time: the input is split into its even and odd samples, which every output reads at the
    // same offsets, so that the loop over the outputs is a straight one the compiler turns into vector instructions.
    template <std::size_t Taps>
    class Halver {
    public:
        // Appends to `out` the outputs that `in` completes (one for every two input samples).
        void push(std::span<const float> in, const std::array<float, Taps>& taps, std::vector<float>& out);

    private:
        // The input not yet consumed: the Taps - 1 samples the next output reaches back to (silence at the
        // start), and an odd sample left over.
        std::vector<float> pending_ = std::vector<float>(Taps - 1, 0.0f);
        std::vector<float> even_, odd_, sums_;  // scratch, kept to save allocations
    };
    static constexpr std::size_t kFirstTaps = 11;   // 44.1 -> 22 kHz: all of the band kept lies below 5.5 kHz
    static constexpr std::size_t kSecondTaps = 47;  // 22 -> 11 kHz: flat to about 4.8 kHz, closed by 6.2 kHz
    static const std::array<float, kFirstTaps>& firstTaps();
    static const std::array<float, kSecondTaps>& secondTaps();
    Halver<kFirstTaps> first_;
    Halver<kSecondTaps> second_;
    std::vector<float> half_, quarter_;
};

}  // namespace quindle
