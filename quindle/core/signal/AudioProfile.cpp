#include "core/signal/AudioProfile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace quindle {

namespace {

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

// The first loops below take pointers that do not overlap and run over a multiple of eight values, which is what
// the compiler needs at -O2 to use vector instructions; a plain loop does the last few values.

// The largest magnitude among `count` samples.
int peakOf(const std::int16_t* samples, std::size_t count)
{
    const auto largest = [](const std::int16_t* __restrict values, std::size_t n, int peak) {
        n &= ~std::size_t{7};
        for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(int(values[i])));
        return peak;
    };
    const std::size_t whole = count & ~std::size_t{7};
    int peak = largest(samples, whole, 0);
    for (std::size_t i = whole; i < count; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}

// out[i] = samples[i]·scale for `count` samples of one channel.
void toFloat(const std::int16_t* __restrict samples, float scale, float* __restrict out, std::size_t count)
{
    const std::size_t whole = count & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; ++i) out[i] = float(samples[i]) * scale;
    for (std::size_t i = whole; i < count; ++i) out[i] = float(samples[i]) * scale;
}

// out[i] = (left + right)·scale for `count` frames of two channels.
void mixToFloat(const std::int16_t* __restrict samples, float scale, float* __restrict out, std::size_t count)
{
    const std::size_t whole = count & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; ++i) out[i] = float(int(samples[2 * i]) + int(samples[2 * i + 1])) * scale;
    for (std::size_t i = whole; i < count; ++i) out[i] = float(int(samples[2 * i]) + int(samples[2 * i + 1])) * scale;
}

}  // namespace

void AudioProfile::start(long sampleRate, int channels, double expectedSeconds)
{
    hops_.reserve(kMaxHops);
    rate_ = sampleRate;
    channels_ = std::max(1, channels);
    // Decimate to about 11 kHz: the detectors need no more, and it keeps the cost far below the decoder's.
    decimation_ = std::max(1, int(std::lround(double(sampleRate) / 11025.0)));
    hopSeconds_ = double(kHop * std::size_t(decimation_)) / double(sampleRate > 0 ? sampleRate : 1);
    window_.assign(kWindow, 0.0f);
    filled_ = 0;
    const double expected = expectedSeconds * double(sampleRate) / double(decimation_) + double(kWindow);
    if (expected > 0) signal_.reserve(std::size_t(std::min(expected, double(kMaxSignal))));
}

void AudioProfile::changeFormat(long sampleRate, int channels)
{
    channels_ = std::max(1, channels);
    if (sampleRate > 0) rate_ = sampleRate;
}

void AudioProfile::add(const std::int16_t* samples, std::size_t frames)
{
    totalFrames_ += frames;
    while (frames > 0) {
        const std::size_t taken = fillWindow(samples, frames);
        samples += taken * std::size_t(channels_);
        frames -= taken;
        if (filled_ < kWindow) continue;
        analyseHop();
        // Keep what the next window shares with this one.
        std::copy(window_.begin() + kHop, window_.end(), window_.begin());
        filled_ = kWindow - kHop;
    }
}

std::size_t AudioProfile::fillWindow(const std::int16_t* samples, std::size_t frames)
{
    const auto channels = std::size_t(channels_);
    const auto decimation = std::size_t(decimation_);
    const std::size_t room = (kWindow - filled_) * decimation - std::size_t(boxCount_);
    const std::size_t taken = std::min(frames, room);
    // The hop's peak comes from the original samples since the previous hop.
    hopPeak_ = std::max(hopPeak_, peakOf(samples, taken * channels));
    // The mean of the channels, of `decimation` frames in a row, as a float of full scale ±1. Sums of 16-bit
    // samples are exact in a float, so the order they are added in changes nothing.
    const float scale = 1.0f / (kFullScale * float(channels_) * float(decimation_));
    float* const out = window_.data() + filled_;
    if (decimation == 1 && channels == 1) {
        toFloat(samples, scale, out, taken);
        filled_ += taken;
    } else if (decimation == 1 && channels == 2) {
        mixToFloat(samples, scale, out, taken);
        filled_ += taken;
    } else {
        for (std::size_t f = 0; f < taken; ++f) {
            int sum = 0;
            for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
            boxSum_ += float(sum);
            if (++boxCount_ == decimation_) {
                window_[filled_++] = boxSum_ * scale;
                boxSum_ = 0;
                boxCount_ = 0;
            }
        }
    }
    return taken;
}

double AudioProfile::signalRate() const
{
    return double(rate_) / double(decimation_) / double(signalStep_);
}

void AudioProfile::keepSignal(const float* samples, std::size_t count)
{
    if (signalStep_ == 1 && signal_.size() + count < kMaxSignal) {
        // The usual case, a straight loop the compiler turns into vector instructions.
        const std::size_t at = signal_.size();
        signal_.resize(at + count);
        std::int16_t* __restrict out = signal_.data() + at;
        for (std::size_t i = 0; i < count; ++i)
            out[i] = std::int16_t(std::clamp(samples[i] * 32767.0f, -32768.0f, 32767.0f));
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        signalSum_ += samples[i];
        if (++signalCount_ < signalStep_) continue;
        const float value = signalSum_ / float(signalStep_) * 32767.0f;
        signal_.push_back(std::int16_t(std::clamp(value, -32768.0f, 32767.0f)));
        signalSum_ = 0;
        signalCount_ = 0;
        if (signal_.size() < kMaxSignal) continue;
        // Full: keep the mean of each pair, and take twice as many window samples per signal sample from now on.
        for (std::size_t j = 0; j < kMaxSignal / 2; ++j)
            signal_[j] = std::int16_t((int(signal_[2 * j]) + int(signal_[2 * j + 1])) / 2);
        signal_.resize(kMaxSignal / 2);
        signalStep_ *= 2;
    }
}

void AudioProfile::analyseHop()
{
    // The samples this window adds to the signal: all of the first, then the hop that has just come in.
    const std::size_t fresh = firstWindow_ ? 0 : kWindow - kHop;
    keepSignal(window_.data() + fresh, filled_ - fresh);
    firstWindow_ = false;
    spectrum_.compute(window_, power_);
    Hop hop;
    double total = 0;
    for (int band = 0; band < 16; ++band) {
        double power = 0;
        for (int bin = kBandEdges[band]; bin < kBandEdges[band + 1]; ++bin) power += power_[std::size_t(bin)];
        total += power;
        hop.bandsDb[std::size_t(band)] = clampedDb(power, kBandEdges[band + 1] - kBandEdges[band]);
    }
    for (std::size_t band = 0; band < Hop::kFineBands; ++band) {
        const std::size_t first = std::size_t(kFineFirstBin) + band * std::size_t(kFineWidth);
        double power = 0;
        for (std::size_t bin = first; bin < first + std::size_t(kFineWidth); ++bin) power += power_[bin];
        const double previous = previousFine_[band];
        previousFine_[band] = power;
        const float db = quickDb(float(power + previous) / float(2 * kFineWidth));
        hop.fineDb[band] = std::int8_t(std::clamp(db, -127.0f, 0.0f));
    }
    if (hops_.size() % 4 == 0) hop.flatness = float(tiltedFlatness());
    hop.energyDb = float(10 * std::log10(total / double(kBandEdges[16] - kBandEdges[0]) + 1e-12));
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
        const double y = std::log(double(power_[std::size_t(bin)]) + 1e-12);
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
