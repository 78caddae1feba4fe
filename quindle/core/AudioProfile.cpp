#include "AudioProfile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

namespace quindle {

namespace {

constexpr std::size_t kWindow = 512;  // decimated samples, about 46 ms at 11 kHz
constexpr std::size_t kHop = kWindow / 2;
constexpr float kFullScale = 32768.0f;

// Upper edges (FFT bins of 256) of 16 bands spaced roughly evenly in pitch from 86 Hz to 5.5 kHz.
constexpr int kBandEdges[17] = {4, 5, 6, 8, 10, 13, 16, 20, 25, 32, 40, 51, 64, 81, 102, 128, 230};
// The fine bands: four bins (86 Hz) each from this bin on, over this window and the one before (70 ms): the loop
// detector compares a hop with a point between two others, and the longer span changes less within a hop.
constexpr int kFineFirstBin = 6;
constexpr int kFineWidth = 4;
static_assert(kFineFirstBin + kFineWidth * int(Hop::kFineBands) <= kBandEdges[16]);

std::int8_t clampedDb(double power, int bins)
{
    return std::int8_t(std::clamp(10 * std::log10(power / double(bins) + 1e-12), -127.0, 0.0));
}

// 10 log10(power) to a few hundredths of a dB, from the float's exponent and a short polynomial in its mantissa:
// the fine bands take 56 logarithms a hop, which the library's logarithm made a visible share of the cost.
float quickDb(float power)
{
    const auto bits = std::bit_cast<std::uint32_t>(std::max(power, 1e-30f));
    const float exponent = float(int(bits >> 23) - 127);
    const float m = std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F800000u) - 1;  // mantissa - 1, 0..1
    const float log2Mantissa = m * (1.44269504f + m * (-0.7213475f + m * (0.47253746f + m * -0.19488025f)));
    return 3.01029996f * (exponent + log2Mantissa);
}

}  // namespace

Fft::Fft(std::size_t size, bool inverse) : size_(size), cosines_(size / 2), sines_(size / 2)
{
    for (std::size_t i = 1, j = 0; i < size; ++i) {
        std::size_t bit = size >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) swaps_.insert(swaps_.end(), {std::uint32_t(i), std::uint32_t(j)});
    }
    for (std::size_t k = 0; k < size / 2; ++k) {
        const double angle = 2 * std::numbers::pi * double(k) / double(size) * (inverse ? 1 : -1);
        cosines_[k] = float(std::cos(angle));
        sines_[k] = float(std::sin(angle));
    }
}

void Fft::run(std::complex<float>* data) const
{
    for (std::size_t i = 0; i < swaps_.size(); i += 2) std::swap(data[swaps_[i]], data[swaps_[i + 1]]);
    // Products written out in real arithmetic: std::complex's operator* checks for infinities and NaNs,
    // which made the transform the decoder path's largest cost.
    auto* z = reinterpret_cast<float*>(data);  // std::complex<float> is laid out as two floats
    const std::size_t n = size_;
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::size_t half = length / 2;
        const std::size_t stride = n / length;
        for (std::size_t i = 0; i < n; i += length) {
            for (std::size_t k = 0; k < half; ++k) {
                const float wr = cosines_[k * stride], wi = sines_[k * stride];
                float* a = z + 2 * (i + k);
                float* b = z + 2 * (i + k + half);
                const float vr = b[0] * wr - b[1] * wi;
                const float vi = b[0] * wi + b[1] * wr;
                b[0] = a[0] - vr;
                b[1] = a[1] - vi;
                a[0] += vr;
                a[1] += vi;
            }
        }
    }
}

void fft(std::vector<std::complex<float>>& data, bool inverse)
{
    Fft(data.size(), inverse).run(data.data());
}

void AudioProfile::start(long sampleRate, int channels)
{
    hops_.reserve(kMaxHops);
    rate_ = sampleRate;
    channels_ = std::max(1, channels);
    // Decimate to about 11 kHz: the detectors need no more, and it keeps the cost far below the decoder's.
    decimation_ = std::max(1, int(std::lround(double(sampleRate) / 11025.0)));
    hopSeconds_ = double(kHop * std::size_t(decimation_)) / double(sampleRate > 0 ? sampleRate : 1);
    window_.assign(kWindow, 0.0f);
    filled_ = 0;
    fft_.resize(kWindow / 2);
    packed_.resize(kWindow / 2);
    twiddles_.resize(kWindow / 2);
    for (std::size_t k = 0; k < kWindow / 2; ++k) {
        const double angle = -2 * std::numbers::pi * double(k) / double(kWindow);
        twiddles_[k] = std::complex<float>(float(std::cos(angle)), float(std::sin(angle)));
    }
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
    const std::size_t values = frames * std::size_t(channels_);
    for (std::size_t f = 0; f < frames; ++f) {
        int sum = 0;
        if (channels_ == 2) {
            const int left = samples[2 * f], right = samples[2 * f + 1];
            sum = left + right;
            hopPeak_ = std::max({hopPeak_, std::abs(left), std::abs(right)});
        } else {
            for (std::size_t c = f * std::size_t(channels_); c < std::min(values, (f + 1) * std::size_t(channels_));
                 ++c) {
                sum += samples[c];
                hopPeak_ = std::max(hopPeak_, std::abs(int(samples[c])));
            }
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
    // Keep what the next window shares with this one.
    std::copy(window_.begin() + kHop, window_.end(), window_.begin());
    filled_ = kWindow - kHop;
}

void AudioProfile::analyseHop()
{
    // A real signal of 512 samples through a complex transform of 256: even samples as real parts, odd ones as
    // imaginary parts, then the two halves are untangled. Half the work of a 512-point transform.
    constexpr std::size_t half = kWindow / 2;
    for (std::size_t m = 0; m < half; ++m)
        packed_[m] = std::complex<float>(window_[2 * m] * hann_[2 * m], window_[2 * m + 1] * hann_[2 * m + 1]);
    halfFft_.run(packed_.data());
    for (std::size_t k = 0; k < half; ++k) {
        const std::complex<float> zk = packed_[k];
        const std::complex<float> zc = std::conj(packed_[(half - k) % half]);
        const std::complex<float> even = 0.5f * (zk + zc);
        const std::complex<float> diff = zk - zc;
        const std::complex<float> odd(0.5f * diff.imag(), -0.5f * diff.real());  // diff / 2i
        const std::complex<float> w = twiddles_[k];
        fft_[k] = std::complex<float>(even.real() + w.real() * odd.real() - w.imag() * odd.imag(),
                                      even.imag() + w.real() * odd.imag() + w.imag() * odd.real());
    }
    Hop hop;
    double total = 0;
    for (int band = 0; band < 16; ++band) {
        double power = 0;
        for (int bin = kBandEdges[band]; bin < kBandEdges[band + 1]; ++bin) power += std::norm(fft_[std::size_t(bin)]);
        total += power;
        hop.bandsDb[std::size_t(band)] = clampedDb(power, kBandEdges[band + 1] - kBandEdges[band]);
    }
    for (std::size_t band = 0; band < Hop::kFineBands; ++band) {
        const std::size_t first = std::size_t(kFineFirstBin) + band * std::size_t(kFineWidth);
        double power = 0;
        for (std::size_t bin = first; bin < first + std::size_t(kFineWidth); ++bin) power += std::norm(fft_[bin]);
        const double previous = previousFine_[band];
        previousFine_[band] = power;
        const float db = quickDb(float(power + previous) / float(2 * kFineWidth));
        hop.fineDb[band] = std::int8_t(std::clamp(db, -127.0f, 0.0f));
    }
    if (hops_.size() % 4 == 0) hop.flatness = float(tiltedFlatness());
    hop.energyDb = float(10 * std::log10(total / double(kBandEdges[16] - kBandEdges[0]) + 1e-12));
    // The hop's peak comes from the original samples since the previous hop.
    hop.silent = hopPeak_ <= kSilencePeak;
    hopPeak_ = 0;
    store(hop);
}

double AudioProfile::tiltedFlatness() const
{
    // Noise comes with any tilt: white is flat, pink falls 3 dB an octave, brown (red) 6 dB. Fit the straight
    // line that matches the spectrum best in log power over log frequency, and measure the flatness (geometric
    // over arithmetic mean) of what is left around it. A least-squares fit leaves residuals whose logs average
    // zero, so their geometric mean is 1 and the flatness is the reciprocal of their arithmetic mean.
    static const struct Axis {
        double mean = 0, spread = 0;  // of log(bin)
        std::array<double, kBandEdges[16]> logBin{};
        Axis()
        {
            const int count = kBandEdges[16] - kBandEdges[0];
            for (int bin = kBandEdges[0]; bin < kBandEdges[16]; ++bin) {
                logBin[std::size_t(bin)] = std::log(double(bin));
                mean += logBin[std::size_t(bin)] / count;
            }
            for (int bin = kBandEdges[0]; bin < kBandEdges[16]; ++bin)
                spread += (logBin[std::size_t(bin)] - mean) * (logBin[std::size_t(bin)] - mean);
        }
    } axis;
    constexpr int count = kBandEdges[16] - kBandEdges[0];
    std::array<double, kBandEdges[16]> logPower{};
    double meanLog = 0, covariance = 0;
    for (int bin = kBandEdges[0]; bin < kBandEdges[16]; ++bin) {
        const double y = std::log(double(std::norm(fft_[std::size_t(bin)])) + 1e-12);
        logPower[std::size_t(bin)] = y;
        meanLog += y / count;
        covariance += y * (axis.logBin[std::size_t(bin)] - axis.mean);
    }
    const double slope = covariance / axis.spread;
    double residualSum = 0;
    for (int bin = kBandEdges[0]; bin < kBandEdges[16]; ++bin)
        residualSum +=
            std::exp(logPower[std::size_t(bin)] - meanLog - slope * (axis.logBin[std::size_t(bin)] - axis.mean));
    return count / residualSum;
}

void AudioProfile::store(const Hop& hop)
{
    if (stride_ == 1) {
        hops_.push_back(hop);
    } else {
        ++pendingCount_;
        pendingEnergy_ += hop.energyDb;
        for (std::size_t b = 0; b < hop.bandsDb.size(); ++b) pendingBands_[b] += hop.bandsDb[b];
        for (std::size_t b = 0; b < hop.fineDb.size(); ++b) pendingFine_[b] += hop.fineDb[b];
        pendingFlatness_ = std::max(pendingFlatness_, hop.flatness);
        pendingSilent_ = pendingSilent_ && hop.silent;
        if (pendingCount_ < stride_) return;
        Hop merged;
        merged.energyDb = float(pendingEnergy_ / double(stride_));
        for (std::size_t b = 0; b < merged.bandsDb.size(); ++b)
            merged.bandsDb[b] = std::int8_t(pendingBands_[b] / int(stride_));
        for (std::size_t b = 0; b < merged.fineDb.size(); ++b)
            merged.fineDb[b] = std::int8_t(pendingFine_[b] / int(stride_));
        merged.flatness = pendingFlatness_;
        merged.silent = pendingSilent_;
        hops_.push_back(merged);
        pendingCount_ = 0;
        pendingEnergy_ = 0;
        pendingBands_.fill(0);
        pendingFine_.fill(0);
        pendingFlatness_ = -1;
        pendingSilent_ = true;
    }
    if (hops_.size() >= kMaxHops) halveResolution();
}

void AudioProfile::halveResolution()
{
    std::size_t out = 0;
    for (std::size_t i = 0; i + 1 < hops_.size(); i += 2, ++out) {
        const Hop& a = hops_[i];
        const Hop& b = hops_[i + 1];
        Hop merged;
        merged.energyDb = (a.energyDb + b.energyDb) / 2;
        for (std::size_t k = 0; k < merged.bandsDb.size(); ++k)
            merged.bandsDb[k] = std::int8_t((int(a.bandsDb[k]) + int(b.bandsDb[k])) / 2);
        for (std::size_t k = 0; k < merged.fineDb.size(); ++k)
            merged.fineDb[k] = std::int8_t((int(a.fineDb[k]) + int(b.fineDb[k])) / 2);
        merged.flatness = std::max(a.flatness, b.flatness);
        merged.silent = a.silent && b.silent;
        hops_[out] = merged;
    }
    hops_.resize(out);
    stride_ *= 2;
}

void AudioProfile::finish()
{
    if (filled_ > kWindow - kHop) {
        std::fill(window_.begin() + std::ptrdiff_t(filled_), window_.end(), 0.0f);
        analyseHop();
    }
}

}  // namespace quindle
