#pragma once
// The power spectrum of a block of samples: a Hann window and a radix-2 FFT. Used to find where an encoder cut
// the high frequencies off, to draw the spectrogram and for the decoy detectors' picture of the audio. The real
// samples are packed in pairs into a complex FFT of half the size, which halves the work of the transform.

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace quindle {

// A complex radix-2 FFT of one power-of-two size, not normalised (forward then inverse multiplies by the size).
// Real and imaginary parts are kept in arrays of their own and every stage has its own run of twiddle factors, so
// that the butterflies of a stage are straight loops that the compiler turns into vector instructions.
class SplitFft {
public:
    SplitFft(std::size_t size, bool inverse);

    std::size_t size() const { return size_; }
    // The transform takes its input in bit-reversed order: input value i goes to place slot(i). A caller that
    // fills the arrays anyway (windowing, unpacking) puts each value in its place at no extra cost.
    std::size_t slot(std::size_t i) const { return bitReversed_[i]; }
    // Transforms `re` and `im` (size() values each, filled through slot()) in place, into natural order.
    void run(float* re, float* im) const;

private:
    std::size_t size_;
    // e^(∓2πik/size), k < size/2, laid out stage by stage (size - 1 in all): the stage that joins transforms of
    // `span` points reads its `span` factors (every size/(2·span)th k) from offset span - 1.
    std::vector<float> twiddleRe_, twiddleIm_;
    std::vector<std::size_t> bitReversed_;
};

// A one-off complex FFT through SplitFft, in place, not normalised; the size must be a power of two.
void fft(std::vector<std::complex<float>>& data, bool inverse);

class PowerSpectrum {
public:
    enum class Scale {
        SineIsOne,  // a full-scale sine reads about 1 in its bin
        Raw,        // |X(k)|² as the transform gives it
    };
    // `size` must be a power of two, 16 or more.
    explicit PowerSpectrum(std::size_t size, Scale scale = Scale::SineIsOne);

    std::size_t size() const { return size_; }
    std::size_t bins() const { return size_ / 2 + 1; }  // 0 Hz to the Nyquist frequency
    double binHz(double sampleRate) const { return sampleRate / double(size_); }

    // Writes |X(k)|² of `samples` (exactly size() of them, full scale ±1) for k = 0..size/2 into `power`
    // (bins() values), scaled as the constructor was told.
    void compute(std::span<const float> samples, std::span<float> power);

private:
    std::size_t size_;
    std::vector<float> window_;
    SplitFft half_;                         // the transform of size/2 the samples are packed into
    std::vector<float> splitRe_, splitIm_;  // e^(-2πik/size), to split its result into the real one's
    std::vector<float> re_, im_;
    float scale_ = 1;
};

// 10·log10 with a floor, so empty bins do not become -inf.
float powerToDb(float power);

}  // namespace quindle
