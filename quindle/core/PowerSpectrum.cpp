#include "PowerSpectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quindle {

PowerSpectrum::PowerSpectrum(std::size_t size)
    : size_(size),
      window_(size),
      twiddles_(size / 4),
      splitTwiddles_(size / 2 + 1),
      bitReversed_(size / 2),
      work_(size / 2)
{
    double windowSum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        window_[i] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(size)));
        windowSum += window_[i];
    }
    // A sine of amplitude 1 gives |X| = windowSum / 2 in its bin.
    scale_ = float(4.0 / (windowSum * windowSum));
    const std::size_t half = size / 2;
    for (std::size_t i = 0; i < half / 2; ++i)
        twiddles_[i] = std::polar(1.0f, float(-2 * std::numbers::pi * double(i) / double(half)));
    for (std::size_t k = 0; k <= half; ++k)
        splitTwiddles_[k] = std::polar(1.0f, float(-2 * std::numbers::pi * double(k) / double(size)));
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < half) ++bits;
    for (std::size_t i = 0; i < half; ++i) {
        std::size_t reversed = 0;
        for (std::size_t b = 0; b < bits; ++b)
            if (i & (std::size_t{1} << b)) reversed |= std::size_t{1} << (bits - 1 - b);
        bitReversed_[i] = reversed;
    }
}

void PowerSpectrum::compute(std::span<const float> samples, std::span<float> power)
{
    // Even samples as the real part, odd ones as the imaginary part: z[n] = x[2n] + i·x[2n+1].
    const std::size_t half = size_ / 2;
    for (std::size_t i = 0; i < half; ++i)
        work_[bitReversed_[i]] = {samples[2 * i] * window_[2 * i], samples[2 * i + 1] * window_[2 * i + 1]};
    // The complex products are written out: std::complex's operator* checks for infinities on every call.
    for (std::size_t span = 1; span < half; span *= 2) {
        const std::size_t step = half / (2 * span);
        for (std::size_t start = 0; start < half; start += 2 * span) {
            for (std::size_t k = 0; k < span; ++k) {
                const std::complex<float> w = twiddles_[k * step];
                const std::complex<float> b = work_[start + k + span];
                const std::complex<float> odd{w.real() * b.real() - w.imag() * b.imag(),
                                              w.real() * b.imag() + w.imag() * b.real()};
                work_[start + k + span] = work_[start + k] - odd;
                work_[start + k] += odd;
            }
        }
    }
    // X[k] = E[k] + e^(-2πik/size)·O[k], where E and O, the transforms of the even and odd samples, are the
    // conjugate-symmetric and -antisymmetric parts of Z.
    for (std::size_t k = 0; k <= half; ++k) {
        const std::complex<float> z = work_[k % half];
        const std::complex<float> mirror = std::conj(work_[(half - k) % half]);
        const std::complex<float> even = 0.5f * (z + mirror);
        const std::complex<float> diff = 0.5f * (z - mirror);
        const std::complex<float> odd{diff.imag(), -diff.real()};  // diff / i
        const std::complex<float> w = splitTwiddles_[k];
        const float re = even.real() + w.real() * odd.real() - w.imag() * odd.imag();
        const float im = even.imag() + w.real() * odd.imag() + w.imag() * odd.real();
        power[k] = (re * re + im * im) * scale_;
    }
}

float powerToDb(float power)
{
    return 10.0f * std::log10(std::max(power, 1e-14f));
}

}  // namespace quindle
