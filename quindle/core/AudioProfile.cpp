#include "AudioProfile.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quindle {

namespace {

constexpr std::size_t kWindow = 512;  // decimated samples, about 46 ms at 11 kHz
constexpr std::size_t kHop = kWindow / 2;
constexpr float kFullScale = 32768.0f;

// Upper edges (FFT bins of 256) of 16 bands spaced roughly evenly in pitch from 86 Hz to 5.5 kHz.
constexpr int kBandEdges[17] = {4, 5, 6, 8, 10, 13, 16, 20, 25, 32, 40, 51, 64, 81, 102, 128, 230};

}  // namespace

void fft(std::vector<std::complex<float>>& data, bool inverse)
{
    const std::size_t n = data.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle = 2 * std::numbers::pi / double(length) * (inverse ? 1 : -1);
        const std::complex<float> step(float(std::cos(angle)), float(std::sin(angle)));
        for (std::size_t i = 0; i < n; i += length) {
            std::complex<float> w(1);
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<float> u = data[i + k];
                const std::complex<float> v = data[i + k + length / 2] * w;
                data[i + k] = u + v;
                data[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

void AudioProfile::start(long sampleRate, int channels)
{
    rate_ = sampleRate;
    channels_ = std::max(1, channels);
    // Decimate to about 11 kHz: the detectors need no more, and it keeps the cost far below the decoder's.
    decimation_ = std::max(1, int(std::lround(double(sampleRate) / 11025.0)));
    hopSeconds_ = double(kHop * std::size_t(decimation_)) / double(sampleRate > 0 ? sampleRate : 1);
    window_.assign(kWindow, 0.0f);
    filled_ = 0;
    fft_.resize(kWindow);
    hann_.resize(kWindow);
    for (std::size_t i = 0; i < kWindow; ++i)
        hann_[i] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(kWindow)));
}

void AudioProfile::changeFormat(long sampleRate, int channels)
{
    channels_ = std::max(1, channels);
    if (sampleRate > 0) rate_ = sampleRate;
}

void AudioProfile::add(const std::int16_t* samples, std::size_t frames)
{
    totalFrames_ += frames;
    const float scale = 1.0f / (kFullScale * float(channels_) * float(decimation_));
    for (std::size_t f = 0; f < frames; ++f) {
        int sum = 0;
        for (int c = 0; c < channels_; ++c) {
            const int s = samples[f * std::size_t(channels_) + std::size_t(c)];
            sum += s;
            hopPeak_ = std::max(hopPeak_, s < 0 ? -s : s);
        }
        boxSum_ += float(sum);
        if (++boxCount_ == decimation_) {
            pushDecimated(boxSum_ * scale);
            boxSum_ = 0;
            boxCount_ = 0;
        }
    }
}

void AudioProfile::pushDecimated(float value)
{
    window_[filled_++] = value;
    if (filled_ < kWindow) return;
    analyseHop();
    // Keep the second half: the next window overlaps this one by half.
    std::copy(window_.begin() + kHop, window_.end(), window_.begin());
    filled_ = kHop;
}

void AudioProfile::analyseHop()
{
    if (hops_.size() >= kMaxHops) return;
    for (std::size_t i = 0; i < kWindow; ++i) fft_[i] = std::complex<float>(window_[i] * hann_[i], 0.0f);
    fft(fft_, false);
    Hop hop;
    double total = 0;
    double logSum = 0, linSum = 0, pinkLogSum = 0, pinkLinSum = 0;
    int counted = 0;
    for (int band = 0; band < 16; ++band) {
        double power = 0;
        for (int bin = kBandEdges[band]; bin < kBandEdges[band + 1]; ++bin) power += std::norm(fft_[std::size_t(bin)]);
        total += power;
        const double db = 10 * std::log10(power / double(kBandEdges[band + 1] - kBandEdges[band]) + 1e-12);
        hop.bandsDb[std::size_t(band)] = std::int8_t(std::clamp(db, -127.0, 0.0));
    }
    for (int bin = kBandEdges[0]; bin < kBandEdges[16]; ++bin) {
        const double power = std::norm(fft_[std::size_t(bin)]) + 1e-12;
        logSum += std::log(power);
        linSum += power;
        pinkLogSum += std::log(power * bin);
        pinkLinSum += power * bin;
        ++counted;
    }
    const double flat = std::exp(logSum / counted) / (linSum / counted);
    const double pink = std::exp(pinkLogSum / counted) / (pinkLinSum / counted);
    hop.flatness = float(std::max(flat, pink));
    hop.energyDb = float(10 * std::log10(total / double(kBandEdges[16] - kBandEdges[0]) + 1e-12));
    // The hop's peak comes from the original samples since the previous hop.
    hop.silent = hopPeak_ <= kSilencePeak;
    hopPeak_ = 0;
    hops_.push_back(hop);
}

void AudioProfile::finish()
{
    if (filled_ > kHop) {
        std::fill(window_.begin() + std::ptrdiff_t(filled_), window_.end(), 0.0f);
        analyseHop();
    }
}

}  // namespace quindle
