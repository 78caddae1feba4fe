#pragma once
// The power spectrum of a block of samples: a Hann window and a radix-2 FFT. Used to find where an encoder cut
// the high frequencies off and to draw the spectrogram. The real samples are packed in pairs into a complex FFT of
// half the size, which halves the work of the transform; real and imaginary parts are kept in arrays of their own
// and every stage has its own run of twiddle factors, so that the butterflies of a stage are straight loops that
// the compiler turns into vector instructions.

#include <cstddef>
#include <span>
#include <vector>

namespace quindle {

class PowerSpectrum {
public:
    // `size` must be a power of two, 16 or more.
    explicit PowerSpectrum(std::size_t size);

    std::size_t size() const { return size_; }
    std::size_t bins() const { return size_ / 2 + 1; }  // 0 Hz to the Nyquist frequency
    double binHz(double sampleRate) const { return sampleRate / double(size_); }

    // Writes |X(k)|² of `samples` (exactly size() of them, full scale ±1) for k = 0..size/2 into `power`
    // (bins() values), scaled so that a full-scale sine reads about 1 in its bin.
    void compute(std::span<const float> samples, std::span<float> power);

private:
    std::size_t size_;
    std::vector<float> window_;
    // Twiddle factors of the half-size transform, e^(-2πik/half) for k < half/2, laid out stage by stage: the stage
    // that joins transforms of `span` points reads its `span` factors (every half/(2·span)th) from offset span - 1.
    std::vector<float> twiddleRe_, twiddleIm_;
    std::vector<float> splitRe_, splitIm_;  // e^(-2πik/size), to split its result into the real one's
    std::vector<std::size_t> bitReversed_;
    std::vector<float> re_, im_;
    float scale_ = 1;
};

// 10·log10 with a floor, so empty bins do not become -inf.
float powerToDb(float power);

}  // namespace quindle
