#include "PowerSpectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quindle {

PowerSpectrum::PowerSpectrum(std::size_t size)
    : size_(size), window_(size), twiddles_(size / 2), bitReversed_(size), work_(size)
{
    double windowSum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        window_[i] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(size)));
        windowSum += window_[i];
    }
    // A sine of amplitude 1 gives |X| = windowSum / 2 in its bin.
    scale_ = float(4.0 / (windowSum * windowSum));
    for (std::size_t i = 0; i < size / 2; ++i)
        twiddles_[i] = std::polar(1.0f, float(-2 * std::numbers::pi * double(i) / double(size)));
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < size) ++bits;
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t reversed = 0;
        for (std::size_t b = 0; b < bits; ++b)
            if (i & (std::size_t{1} << b)) reversed |= std::size_t{1} << (bits - 1 - b);
        bitReversed_[i] = reversed;
    }
}

void PowerSpectrum::compute(std::span<const float> samples, std::span<float> power)
{
    for (std::size_t i = 0; i < size_; ++i) work_[bitReversed_[i]] = {samples[i] * window_[i], 0.0f};
    for (std::size_t half = 1; half < size_; half *= 2) {
        const std::size_t step = size_ / (2 * half);
        for (std::size_t start = 0; start < size_; start += 2 * half) {
            for (std::size_t k = 0; k < half; ++k) {
                const auto odd = twiddles_[k * step] * work_[start + k + half];
                work_[start + k + half] = work_[start + k] - odd;
                work_[start + k] += odd;
            }
        }
    }
    for (std::size_t k = 0; k < bins(); ++k) power[k] = std::norm(work_[k]) * scale_;
}

float powerToDb(float power)
{
    return 10.0f * std::log10(std::max(power, 1e-14f));
}

}  // namespace quindle
