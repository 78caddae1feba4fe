#include "core/signal/QuarterRate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

namespace quindle {

namespace {

// A half-band low-pass with a Kaiser window (beta 5, about 50 dB down in the stop band).
template <std::size_t Taps>
std::array<float, Taps> halfBand()
{
    static_assert(Taps % 4 == 3, "a half-band filter whose end taps are not zero");
    constexpr double kBeta = 5.0;
    const auto besselI0 = [](double x) {
        double sum = 1, term = 1;
        for (int k = 1; k < 30; ++k) {
            term *= (x / (2 * k)) * (x / (2 * k));
            sum += term;
        }
        return sum;
    };
    std::array<float, Taps> taps{};
    const double middle = double(Taps - 1) / 2;
    double total = 0;
    for (std::size_t i = 0; i < Taps; ++i) {
        const double n = double(i) - middle;
        const double sinc = n == 0 ? 0.5 : std::sin(std::numbers::pi * n / 2) / (std::numbers::pi * n);
        const double r = n / middle;
        const double window = besselI0(kBeta * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(kBeta);
        taps[i] = float(sinc * window);
        total += taps[i];
    }
    for (float& tap : taps) tap = float(tap / total);  // unity gain at 0 Hz
    return taps;
}

std::size_t roundUpToFour(std::size_t count)
{
    return (count + 3) & ~std::size_t{3};
}

// The loops below run over whole multiples of four values with pointers that do not overlap, which is what the
// compiler needs at -O2 to use vector instructions; their callers pad the arrays.

// even[i] = x[2i], odd[i] = x[2i + 1] for `pairs` pairs.
void deinterleave(const float* __restrict x, float* __restrict even, float* __restrict odd, std::size_t pairs)
{
    const std::size_t whole = pairs & ~std::size_t{3};
    for (std::size_t i = 0; i < whole; ++i) {
        even[i] = x[2 * i];
        odd[i] = x[2 * i + 1];
    }
    for (std::size_t i = whole; i < pairs; ++i) {
        even[i] = x[2 * i];
        odd[i] = x[2 * i + 1];
    }
}

// One halving stage's outputs: sums[m] = taps[middle]·even[m + middleAt] + Σ taps[2p]·(odd[m + p] + odd[m + reach
// - p]), the pairs added in order of p (as a straight convolution would). `count` is a multiple of four.
template <std::size_t Taps, std::size_t... Pair>
void halfBandOutputs(const float* __restrict even, const float* __restrict odd, const std::array<float, Taps> taps,
                     float* __restrict sums, std::size_t count, std::index_sequence<Pair...>)
{
    constexpr std::size_t kMiddle = (Taps - 1) / 2;
    constexpr std::size_t kMiddleAt = (kMiddle + 1) / 2;
    constexpr std::size_t kReach = kMiddle;
    count &= ~std::size_t{3};
    for (std::size_t m = 0; m < count; ++m) {
        float sum = taps[kMiddle] * even[m + kMiddleAt];
        ((sum += taps[2 * Pair] * (odd[m + Pair] + odd[m + kReach - Pair])), ...);
        sums[m] = sum;
    }
}

// Full scale ±1 to 16 bits, clamped. `count` is a multiple of four.
void clampToInt16Range(float* __restrict samples, std::size_t count)
{
    count &= ~std::size_t{3};
    for (std::size_t m = 0; m < count; ++m) samples[m] = std::min(std::max(samples[m] * 32768.0f, -32768.0f), 32767.0f);
}

// Rounds to the nearest integer as std::lround does (halves away from zero), without a library call per value:
// adding 1.5·2^23 leaves no bits for a fraction in the sum, so the sum is the nearest integer (halves to even),
// held in its low bits. For values within ±2^15; a NaN, which the decoder does not put out, gives some value
// instead of the undefined behaviour of a conversion. `count` is a multiple of four.
void roundToInt16(const float* __restrict samples, std::int16_t* __restrict out, std::size_t count)
{
    constexpr float kRounder = 12582912.0f;
    count &= ~std::size_t{3};
    for (std::size_t m = 0; m < count; ++m) {
        const float x = samples[m];
        const float sum = x + kRounder;
        const float rest = x - (sum - kRounder);  // exact
        // A half that went to the even neighbour towards zero goes away from zero instead.
        const std::int32_t away = std::int32_t((rest == 0.5f) & (x > 0)) - std::int32_t((rest == -0.5f) & (x < 0));
        out[m] =
            static_cast<std::int16_t>(std::bit_cast<std::int32_t>(sum) - std::bit_cast<std::int32_t>(kRounder) + away);
    }
}

}  // namespace

template <std::size_t Taps>
void QuarterRate::Halver<Taps>::push(std::span<const float> in, const std::array<float, Taps>& taps,
                                     std::vector<float>& out)
{
    pending_.insert(pending_.end(), in.begin(), in.end());
    const std::size_t outputs = (pending_.size() - (Taps - 1)) / 2;
    if (outputs == 0) return;
    // Output m is the filter over pending_[2m + 1 .. 2m + Taps]. The filter is symmetric, its middle tap (an odd
    // distance from the ends) is 1/2 and every other one from the middle is zero, so the output reads one even
    // sample, the middle, and pairs of odd samples: split into its even and odd halves, the input is read at fixed
    // offsets from each output, a straight loop over the outputs. Each sum is added up in the same order whatever
    // the length of the pieces, so the result does not depend on how the input arrives.
    constexpr std::size_t kMiddle = (Taps - 1) / 2;
    constexpr std::size_t kReach = kMiddle;             // the last of the pairs, in the odd half
    const std::size_t padded = roundUpToFour(outputs);  // whole vectors: the outputs past `outputs` are dropped
    const std::size_t pairs = outputs + kReach;         // the input pairs the outputs read
    even_.resize(padded + kReach);
    odd_.resize(padded + kReach);
    deinterleave(pending_.data(), even_.data(), odd_.data(), pairs);
    std::fill(even_.begin() + std::ptrdiff_t(pairs), even_.end(), 0.0f);
    std::fill(odd_.begin() + std::ptrdiff_t(pairs), odd_.end(), 0.0f);
    sums_.resize(padded);
    halfBandOutputs(even_.data(), odd_.data(), taps, sums_.data(), padded,
                    std::make_index_sequence<(kMiddle + 1) / 2>{});
    out.insert(out.end(), sums_.begin(), sums_.begin() + std::ptrdiff_t(outputs));
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(2 * outputs));
}

const std::array<float, QuarterRate::kFirstTaps>& QuarterRate::firstTaps()
{
    static const auto taps = halfBand<kFirstTaps>();
    return taps;
}

const std::array<float, QuarterRate::kSecondTaps>& QuarterRate::secondTaps()
{
    static const auto taps = halfBand<kSecondTaps>();
    return taps;
}

void QuarterRate::push(std::span<const float> samples, std::vector<std::int16_t>& out)
{
    half_.clear();
    first_.push(samples, firstTaps(), half_);
    quarter_.clear();
    second_.push(half_, secondTaps(), quarter_);
    const std::size_t count = quarter_.size();
    quarter_.resize(roundUpToFour(count));  // whole vectors
    const std::size_t start = out.size();
    out.resize(start + quarter_.size());
    clampToInt16Range(quarter_.data(), quarter_.size());
    roundToInt16(quarter_.data(), out.data() + start, quarter_.size());
    out.resize(start + count);
}

}  // namespace quindle
