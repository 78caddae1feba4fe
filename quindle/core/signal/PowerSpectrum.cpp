#include "core/signal/PowerSpectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace quindle {

namespace {

// The loops below take pointers that do not overlap and, where marked, run over a multiple of four values: what
// the compiler needs at -O2 to use vector instructions.

// The butterflies that join two transforms of `count` points, a and b, into one: a ± w·b. `count` is a multiple
// of four. Kept out of line: inlined into the loop over a stage, where a and b are parts of one array, the
// compiler no longer counts on their not overlapping and leaves the loop scalar.
[[gnu::noinline]] void butterflies(float* __restrict aRe, float* __restrict aIm, float* __restrict bRe,
                                   float* __restrict bIm, const float* __restrict wRe, const float* __restrict wIm,
                                   std::size_t count)
{
    count &= ~std::size_t{3};
    for (std::size_t k = 0; k < count; ++k) {
        const float oddRe = wRe[k] * bRe[k] - wIm[k] * bIm[k];
        const float oddIm = wRe[k] * bIm[k] + wIm[k] * bRe[k];
        bRe[k] = aRe[k] - oddRe;
        bIm[k] = aIm[k] - oddIm;
        aRe[k] += oddRe;
        aIm[k] += oddIm;
    }
}

// The first two stages at once, a group of four points at a time (`n` a multiple of four), where the runs are too
// short for the loop above. Their twiddle factors are 1, whose products are left out (they change no bit of a
// finite value), except for the second pair of the second stage: `w` there is e^(∓iπ/2) as rounded to floats.
void firstTwoStages(float* re, float* im, float wRe, float wIm, std::size_t n)
{
    for (std::size_t g = 0; g < n; g += 4) {
        const float re0 = re[g] + re[g + 1], re1 = re[g] - re[g + 1];
        const float im0 = im[g] + im[g + 1], im1 = im[g] - im[g + 1];
        const float re2 = re[g + 2] + re[g + 3], re3 = re[g + 2] - re[g + 3];
        const float im2 = im[g + 2] + im[g + 3], im3 = im[g + 2] - im[g + 3];
        const float oddRe = wRe * re3 - wIm * im3;
        const float oddIm = wRe * im3 + wIm * re3;
        re[g] = re0 + re2;
        im[g] = im0 + im2;
        re[g + 2] = re0 - re2;
        im[g + 2] = im0 - im2;
        re[g + 1] = re1 + oddRe;
        im[g + 1] = im1 + oddIm;
        re[g + 3] = re1 - oddRe;
        im[g + 3] = im1 - oddIm;
    }
}

// |X(k)|²·scale of the real transform from Z(k) = z and conj(Z(half - k)) = m: X(k) = E(k) + w·O(k), where
// E = (z + m) / 2 and O = (z - m) / 2i, the transforms of the even and odd samples, are the conjugate-symmetric
// and -antisymmetric parts of Z, and w = e^(-2πik/size). `mImNegated` is Z(half - k)'s imaginary part.
inline float splitPower(float zRe, float zIm, float mRe, float mImNegated, float wRe, float wIm, float scale)
{
    const float evenRe = 0.5f * (zRe + mRe);
    const float evenIm = 0.5f * (zIm - mImNegated);
    const float diffRe = 0.5f * (zRe - mRe);
    const float diffIm = 0.5f * (zIm + mImNegated);
    const float oddRe = diffIm, oddIm = -diffRe;  // diff / i
    const float re = evenRe + wRe * oddRe - wIm * oddIm;
    const float im = evenIm + wRe * oddIm + wIm * oddRe;
    return (re * re + im * im) * scale;
}

// splitPower for k = 1 .. count (a multiple of four), the mirror read backwards from `mirrorRe`/`mirrorIm`
// (Z(half - 1), then Z(half - 2), ...).
void splitPowers(const float* __restrict zRe, const float* __restrict zIm, const float* __restrict mirrorRe,
                 const float* __restrict mirrorIm, const float* __restrict wRe, const float* __restrict wIm,
                 float scale, float* __restrict power, std::size_t count)
{
    count &= ~std::size_t{3};
    for (std::size_t j = 0; j < count; ++j)
        power[j] = splitPower(zRe[j], zIm[j], mirrorRe[-std::ptrdiff_t(j)], mirrorIm[-std::ptrdiff_t(j)], wRe[j],
                              wIm[j], scale);
}

}  // namespace

SplitFft::SplitFft(std::size_t size, bool inverse) : size_(size), twiddleRe_(size), twiddleIm_(size), bitReversed_(size)
{
    const double sign = inverse ? 1 : -1;
    for (std::size_t span = 1; span < size; span *= 2) {
        const std::size_t step = size / (2 * span);
        for (std::size_t k = 0; k < span; ++k) {
            const auto w = std::polar(1.0f, float(sign * 2 * std::numbers::pi * double(k * step) / double(size)));
            twiddleRe_[span - 1 + k] = w.real();
            twiddleIm_[span - 1 + k] = w.imag();
        }
    }
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < size) ++bits;
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t reversed = 0;
        for (std::size_t b = 0; b < bits; ++b)
            if (i & (std::size_t{1} << b)) reversed |= std::size_t{1} << (bits - 1 - b);
        bitReversed_[i] = reversed;
    }
}

void SplitFft::run(float* re, float* im) const
{
    if (size_ == 2) {
        const float re0 = re[0], im0 = im[0];
        re[0] += re[1];
        im[0] += im[1];
        re[1] = re0 - re[1];
        im[1] = im0 - im[1];
        return;
    }
    if (size_ < 4) return;
    // The stage of span 2 reads its factors from offset 1; its second one is the one that is not 1.
    firstTwoStages(re, im, twiddleRe_[2], twiddleIm_[2], size_);
    for (std::size_t span = 4; span < size_; span *= 2) {
        const float* const wRe = twiddleRe_.data() + span - 1;
        const float* const wIm = twiddleIm_.data() + span - 1;
        for (std::size_t start = 0; start < size_; start += 2 * span)
            butterflies(re + start, im + start, re + start + span, im + start + span, wRe, wIm, span);
    }
}

PowerSpectrum::PowerSpectrum(std::size_t size, Scale scale)
    : size_(size),
      window_(size),
      half_(size / 2, false),
      splitRe_(size / 2 + 1),
      splitIm_(size / 2 + 1),
      re_(size / 2),
      im_(size / 2)
{
    double windowSum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        window_[i] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(size)));
        windowSum += window_[i];
    }
    // A sine of amplitude 1 gives |X| = windowSum / 2 in its bin.
    scale_ = scale == Scale::SineIsOne ? float(4.0 / (windowSum * windowSum)) : 1.0f;
    const std::size_t half = size / 2;
    for (std::size_t k = 0; k <= half; ++k) {
        const auto w = std::polar(1.0f, float(-2 * std::numbers::pi * double(k) / double(size)));
        splitRe_[k] = w.real();
        splitIm_[k] = w.imag();
    }
}

void PowerSpectrum::compute(std::span<const float> samples, std::span<float> power)
{
    // Even samples as the real part, odd ones as the imaginary part: z[n] = x[2n] + i·x[2n+1].
    const std::size_t half = size_ / 2;
    float* const re = re_.data();
    float* const im = im_.data();
    for (std::size_t i = 0; i < half; ++i) {
        re[half_.slot(i)] = samples[2 * i] * window_[2 * i];
        im[half_.slot(i)] = samples[2 * i + 1] * window_[2 * i + 1];
    }
    half_.run(re, im);
    // Bins 0 and half both pair Z(0) with itself; bin k in between pairs Z(k) with Z(half - k).
    const std::size_t vectored = (half - 1) & ~std::size_t{3};
    splitPowers(re + 1, im + 1, re + half - 1, im + half - 1, splitRe_.data() + 1, splitIm_.data() + 1, scale_,
                power.data() + 1, vectored);
    for (std::size_t k = vectored + 1; k < half; ++k)
        power[k] = splitPower(re[k], im[k], re[half - k], im[half - k], splitRe_[k], splitIm_[k], scale_);
    for (const std::size_t k : {std::size_t{0}, half})
        power[k] = splitPower(re[0], im[0], re[0], im[0], splitRe_[k], splitIm_[k], scale_);
}

float powerToDb(float power)
{
    return 10.0f * std::log10(std::max(power, 1e-14f));
}

void fft(std::vector<std::complex<float>>& data, bool inverse)
{
    const SplitFft transform(data.size(), inverse);
    std::vector<float> re(data.size()), im(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        re[transform.slot(i)] = data[i].real();
        im[transform.slot(i)] = data[i].imag();
    }
    transform.run(re.data(), im.data());
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = {re[i], im[i]};
}

}  // namespace quindle
