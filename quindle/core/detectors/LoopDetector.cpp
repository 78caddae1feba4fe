#include "core/detectors/LoopDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <numeric>

#include "core/signal/PowerSpectrum.h"

namespace quindle {

namespace {

// See quindle/README.md for what these were measured on.
constexpr double kMinSeconds = 12;         // shorter files are not searched
constexpr double kMinPeriod = 4;           // seconds: a song's own bars repeat at shorter periods, often exactly
constexpr double kMinBar = 1;              // a stretch that repeats at a shorter period inside (down to this) is bars
constexpr double kMinRepeats = 3;          // the stretch must fit at least this many times
constexpr double kBlockSeconds = 0.25;     // the waveform is compared a block of this length at a time
constexpr double kJitterSeconds = 0.012;   // each block's lag is found within this of the period
constexpr double kSameWave = 0.80;         // correlation below 1.1 kHz at or above which a block is the same ...
constexpr double kSameUpper = 0.80;        // ... when its changes (the upper band) correlate as well at that lag
constexpr double kLoopShare = 0.80;        // share of the sounding blocks that must be the same one period later
constexpr double kScreenShare = 0.65;      // share of a sample of blocks a candidate must reach to be measured
constexpr std::size_t kScreenBlocks = 48;  // blocks in that sample
constexpr double kPartTolerance = 0.05;    // a part of the period that matches this nearly as well is bars
constexpr double kSteadyShare = 0.80;      // at some lag inside the period at most this share may match
constexpr double kMinRoughnessDb = 1.0;    // a loop's loudness jumps by this much between hops, often enough
constexpr double kSoundingPower = 1e-6;    // mean square (full scale 1) of a block that counts: -60 dBFS
constexpr int kCandidates = 20;            // peaks of the band energies' autocorrelation that are tried
constexpr std::size_t kSmoothHops = 10;    // hops each side of the running mean taken off the band curves
constexpr std::size_t kThinning = 4;       // the lag search runs at a quarter of the signal's rate ...
constexpr std::size_t kLowTaps = 31;       // ... after a low-pass of this many taps

// The signal below 1.1 kHz at a quarter of its rate, as floats of full scale 1: the lag search needs no more,
// and a sixteenth of the work. Low-passed (a windowed sinc) before it is thinned, so that a copy shifted by a
// fraction of a sample is still the same waveform. Sample i stands for the signal's sample 4i + kLowTaps / 2.
std::vector<float> lowBand(const std::vector<std::int16_t>& signal, double rate)
{
    std::array<float, kLowTaps> taps{};
    const double cutoff = 1100.0 / rate, mid = (kLowTaps - 1) / 2.0;
    double sum = 0;
    for (std::size_t k = 0; k < kLowTaps; ++k) {
        const double x = double(k) - mid;
        const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
        const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * x / (mid + 1)) +
                              0.08 * std::cos(2 * std::numbers::pi * x / (mid + 1));
        taps[k] = float(sinc * window);
        sum += sinc * window;
    }
    for (float& t : taps) t = float(t / sum / 32768.0);
    std::vector<float> low;
    if (signal.size() < kLowTaps) return low;
    low.reserve((signal.size() - kLowTaps) / kThinning + 1);
    for (std::size_t at = 0; at + kLowTaps <= signal.size(); at += kThinning) {
        float value = 0;
        for (std::size_t k = 0; k < kLowTaps; ++k) value += taps[k] * float(signal[at + k]);
        low.push_back(value);
    }
    return low;
}

// How alike the changes of the signal (x(t) - x(t-1): the upper band, where a melody or cymbals played again
// differ although the bass and chords under them repeat) are over `length` samples from `start` and `lag`
// later: the best normalised correlation within two samples of the lag.
double upperBandCorrelation(const std::vector<std::int16_t>& signal, std::size_t start, std::size_t length, double lag)
{
    double best = -1;
    const auto centre = std::ptrdiff_t(std::lround(lag));
    for (std::ptrdiff_t l = centre - 2; l <= centre + 2; ++l) {
        const std::ptrdiff_t other = std::ptrdiff_t(start) + l;
        if (start < 1 || other < 1 || std::size_t(other) + length > signal.size() || start + length > signal.size())
            continue;
        double cross = 0, own = 0, theirs = 0;
        for (std::size_t t = 0; t < length; ++t) {
            const double a = double(signal[start + t]) - double(signal[start + t - 1]);
            const double b = double(signal[std::size_t(other) + t]) - double(signal[std::size_t(other) + t - 1]);
            cross += a * b;
            own += a * a;
            theirs += b * b;
        }
        if (own > 0 && theirs > 0) best = std::max(best, cross / std::sqrt(own * theirs));
    }
    return best;
}

// The waveform compared with itself: the normalised correlation of a block with the signal a lag away, at every
// lag within a radius of a centre, through one FFT of the block and the stretch it may match (packed as the real
// and imaginary parts of one transform) and one inverse.
class SelfSimilarity {
public:
    SelfSimilarity(const std::vector<float>& signal, double rate, const std::vector<std::int16_t>& full)
        : signal_(signal),
          full_(full),
          block_(std::max<std::size_t>(16, std::size_t(kBlockSeconds * rate))),
          energy_(signal.size() + 1, 0.0)
    {
        for (std::size_t i = 0; i < signal.size(); ++i) energy_[i + 1] = energy_[i] + double(signal[i]) * signal[i];
    }

    std::size_t signalLength() const { return signal_.size(); }
    std::size_t blockLength() const { return block_; }
    // Whether block `b` is the same in the upper band too, `lag` (in the low band's samples) away.
    bool sameUpperBand(std::size_t b, double lag) const
    {
        const std::size_t start = b * block_ * kThinning + kLowTaps / 2;
        return upperBandCorrelation(full_, start, block_ * kThinning, lag * double(kThinning)) >= kSameUpper;
    }
    bool sounding(std::size_t b) const { return power(b * block_, block_) / double(block_) >= kSoundingPower; }

    struct Best {
        double correlation = -1;
        double lag = 0;  // to a fraction of a sample
    };
    // The best correlation of block `b` with the signal `centre` ± `radius` samples later (earlier if negative).
    Best best(std::size_t b, double centre, std::size_t radius)
    {
        const auto start = std::ptrdiff_t(b * block_);
        const auto size = std::ptrdiff_t(signal_.size());
        const auto block = std::ptrdiff_t(block_);
        std::ptrdiff_t lo = std::ptrdiff_t(std::lround(centre)) - std::ptrdiff_t(radius);
        std::ptrdiff_t hi = std::ptrdiff_t(std::lround(centre)) + std::ptrdiff_t(radius);
        lo = std::max(lo, -start);
        hi = std::min(hi, size - block - start);
        if (lo > hi) return {};
        const std::size_t span = std::size_t(hi - lo);
        const SplitFft& forward = transform(block_ + span + 1, false);
        const std::size_t n = forward.size();
        // The correlation comes out at every half lag (the product's spectrum in a transform twice as long), so
        // that a copy shifted by a fraction of a sample is met within a quarter sample of its peak.
        const SplitFft& inverse = transform(2 * n, true);
        re_.assign(n, 0.0f);
        im_.assign(n, 0.0f);
        const float* a = signal_.data() + start;
        const float* other = signal_.data() + start + lo;
        for (std::size_t i = 0; i < block_; ++i) re_[forward.slot(i)] = a[i];
        for (std::size_t i = 0; i < block_ + span; ++i) im_[forward.slot(i)] = other[i];
        forward.run(re_.data(), im_.data());
        // With z = a + i·o: A(k) = (Z(k) + conj Z(-k)) / 2, O(k) = (Z(k) - conj Z(-k)) / 2i, and the correlation
        // Σ a(t)·o(t + m) is the inverse transform of conj A(k)·O(k).
        outRe_.assign(2 * n, 0.0f);
        outIm_.assign(2 * n, 0.0f);
        for (std::size_t k = 0; k < n; ++k) {
            const std::complex<float> z(re_[k], im_[k]);
            const std::complex<float> mirror = std::conj(std::complex<float>(re_[(n - k) % n], im_[(n - k) % n]));
            const std::complex<float> first = 0.5f * (z + mirror);
            const std::complex<float> second = (z - mirror) * std::complex<float>(0, -0.5f);
            std::complex<float> product = std::conj(first) * second;
            // Positive frequencies keep their place, negative ones move to the top of the longer transform; the
            // Nyquist bin is shared between the two.
            if (k == n / 2) product *= 0.5f;
            if (k <= n / 2) {
                outRe_[inverse.slot(k)] = product.real();
                outIm_[inverse.slot(k)] = product.imag();
            }
            if (k >= n / 2) {
                outRe_[inverse.slot(k + n)] = product.real();
                outIm_[inverse.slot(k + n)] = product.imag();
            }
        }
        inverse.run(outRe_.data(), outIm_.data());
        const double own = power(std::size_t(start), block_);
        if (own <= 0) return {};
        std::vector<double>& r = scores_;
        r.assign(2 * span + 1, -1.0);
        std::size_t top = 0;
        for (std::size_t h = 0; h <= 2 * span; ++h) {
            const std::size_t m = h / 2;
            double theirs = power(std::size_t(start + lo) + m, block_);
            if (h % 2) theirs = 0.5 * (theirs + power(std::size_t(start + lo) + m + 1, block_));
            if (theirs > 0) r[h] = double(outRe_[h]) / double(n) / std::sqrt(own * theirs);
            if (r[h] > r[top]) top = h;
        }
        // The peak between two half lags: the top of the parabola through the best one and its neighbours.
        double offset = 0, peak = r[top];
        if (top > 0 && top < 2 * span) {
            const double left = r[top - 1], mid = r[top], right = r[top + 1];
            const double curve = left - 2 * mid + right;
            if (curve < 0) {
                offset = std::clamp(0.5 * (left - right) / curve, -0.5, 0.5);
                peak = std::min(1.0, mid - 0.25 * (left - right) * offset);
            }
        }
        return {peak, double(lo) + (double(top) + offset) / 2};
    }

private:
    double power(std::size_t from, std::size_t count) const { return energy_[from + count] - energy_[from]; }

    const SplitFft& transform(std::size_t atLeast, bool inverse)
    {
        std::size_t n = 16;
        while (n < atLeast) n <<= 1;
        for (const auto& t : transforms_)
            if (t.first == inverse && t.second->size() == n) return *t.second;
        transforms_.emplace_back(inverse, std::make_unique<SplitFft>(n, inverse));
        return *transforms_.back().second;
    }

    const std::vector<float>& signal_;
    const std::vector<std::int16_t>& full_;
    std::size_t block_;
    std::vector<double> energy_;  // running sums of the squared samples
    std::vector<std::pair<bool, std::unique_ptr<SplitFft>>> transforms_;
    std::vector<float> re_, im_, outRe_, outIm_;
    std::vector<double> scores_;
};

struct Coverage {
    double share = 0;   // of the sounding blocks looked at, those that are the same waveform a period later
    double period = 0;  // the median lag of those, in samples
};

// How much of the audio is the same waveform `period` (± `radius` samples) later: of the blocks that have a
// period after them, the share whose waveform is found again there. Looking only forward is what tells a loop
// from a song that plays each phrase twice (A A B B C C ...): every block of such a song is found again a
// period before or after it, but only half of them a period after. With `sample`, only that many blocks spread
// over the file are looked at. Stops early, with what it has, once `needed` can no longer be reached.
Coverage coverage(SelfSimilarity& self, double period, std::size_t radius, double needed, std::size_t sample = 0)
{
    if (period < 1) return {};
    const double reach = period + double(radius + self.blockLength());
    const std::size_t total = self.signalLength();
    if (reach >= double(total)) return {};
    const auto blocks = std::size_t((double(total) - reach) / double(self.blockLength()));
    if (blocks == 0) return {};
    // The blocks in an order that spreads them over the file, so that stopping early judges all of it: a step
    // near the golden section of the count, prime to it, visits every block once.
    auto step = std::max<std::size_t>(1, std::size_t(double(blocks) * 0.618));
    while (std::gcd(step, blocks) != 1) ++step;
    const std::size_t looked = sample ? std::min(sample, blocks) : blocks;
    std::size_t sounding = 0;
    for (std::size_t i = 0; i < looked; ++i) sounding += self.sounding((i * step) % blocks);
    if (sounding == 0) return {};
    const auto allowedMisses = std::size_t(double(sounding) * (1 - needed));
    std::vector<double> lags;
    std::size_t misses = 0;
    for (std::size_t i = 0; i < looked && misses <= allowedMisses; ++i) {
        const std::size_t b = (i * step) % blocks;
        if (!self.sounding(b)) continue;
        const SelfSimilarity::Best later = self.best(b, period, radius);
        if (later.correlation >= kSameWave && self.sameUpperBand(b, later.lag)) {
            lags.push_back(later.lag);
        } else {
            ++misses;
        }
    }
    Coverage result{double(lags.size()) / double(sounding), period};
    if (!lags.empty()) {
        const auto middle = lags.begin() + std::ptrdiff_t(lags.size() / 2);
        std::nth_element(lags.begin(), middle, lags.end());
        result.period = *middle;
    }
    return result;
}

// How sharply the loudness moves from one hop to the next: the change, in dB, that one step in ten between hops
// that sound reaches. Music with onsets measured 1.5 to 7 dB (tracker dance music the least), drones and pads
// under a tremolo 0.1 to 0.7 dB.
double loudnessRoughness(const std::vector<Hop>& hops)
{
    std::vector<float> steps;
    for (std::size_t t = 1; t < hops.size(); ++t)
        if (!hops[t].silent && !hops[t - 1].silent) steps.push_back(std::abs(hops[t].energyDb - hops[t - 1].energyDb));
    if (steps.empty()) return 0;
    const auto at = steps.begin() + std::ptrdiff_t(steps.size() * 9 / 10);
    std::nth_element(steps.begin(), at, steps.end());
    return *at;
}

// Candidate periods: peaks of the autocorrelation of the hops' band energies (summed over the bands, each
// through the FFT), strongest first. The loudness alone is not enough: dense music, or a beat over noise, is
// about as loud at every beat, while its bands still move with what plays.
std::vector<std::size_t> candidatePeriods(const std::vector<Hop>& hops, std::size_t minLag, std::size_t maxLag)
{
    const std::size_t n = hops.size();
    std::size_t size = 1;
    while (size < 2 * n) size <<= 1;
    // One transform of each size, made once: making one costs about as much as running it.
    const SplitFft forward(size, false), inverse(size, true);
    std::vector<float> re(size), im(size), sumRe(size, 0.0f), sumIm(size, 0.0f);
    std::vector<double> running(n + 1);
    const std::size_t bands = Hop{}.bandsDb.size();
    // Two bands a transform, as its real and imaginary parts: with z = a + i·b, |A(k)|² + |B(k)|² is
    // (|Z(k)|² + |Z(-k)|²) / 2.
    const auto curve = [&](std::size_t band, std::vector<float>& out) {
        // Each band's curve less its mean over the half second around: what changes slowly (a verse, a chorus,
        // a crescendo) is alike at every short lag and would raise them all above the period.
        for (std::size_t t = 0; t < n; ++t) running[t + 1] = running[t] + hops[t].bandsDb[band];
        std::fill(out.begin(), out.end(), 0.0f);
        for (std::size_t t = 0; t < n; ++t) {
            const std::size_t from = t > kSmoothHops ? t - kSmoothHops : 0;
            const std::size_t to = std::min(n, t + kSmoothHops + 1);
            const double mean = (running[to] - running[from]) / double(to - from);
            out[forward.slot(t)] = float(double(hops[t].bandsDb[band]) - mean);
        }
    };
    for (std::size_t band = 0; band + 1 < bands; band += 2) {
        curve(band, re);
        curve(band + 1, im);
        forward.run(re.data(), im.data());
        for (std::size_t k = 0; k < size; ++k) {
            const std::size_t mirror = (size - k) % size;
            sumRe[inverse.slot(k)] +=
                0.5f * (re[k] * re[k] + im[k] * im[k] + re[mirror] * re[mirror] + im[mirror] * im[mirror]);
        }
    }
    inverse.run(sumRe.data(), sumIm.data());
    if (sumRe[0] <= 0) return {};
    const auto normalised = [&](std::size_t lag) { return sumRe[lag] / float(n - lag); };
    std::vector<std::pair<float, std::size_t>> peaks;
    for (std::size_t lag = minLag + 1; lag + 1 < maxLag; ++lag) {
        const float r = normalised(lag);
        if (r > normalised(lag - 1) && r >= normalised(lag + 1)) peaks.emplace_back(r, lag);
    }
    std::sort(peaks.begin(), peaks.end(), std::greater<>());
    std::vector<std::size_t> lags;
    for (std::size_t i = 0; i < peaks.size() && lags.size() < std::size_t(kCandidates); ++i)
        lags.push_back(peaks[i].second);
    return lags;
}

}  // namespace

std::optional<Loop> findLoop(const std::vector<Hop>& hops, double hopSeconds,
                             const std::vector<std::int16_t>& fullSignal, double fullRate,
                             const std::function<bool()>& stopped)
{
    const std::size_t n = hops.size();
    if (hopSeconds <= 0 || fullRate <= 0 || double(n) * hopSeconds < kMinSeconds) return std::nullopt;
    const auto minLag = std::size_t(kMinPeriod / hopSeconds);
    const auto maxLag = std::size_t(double(n) / kMinRepeats);
    if (minLag >= maxLag) return std::nullopt;

    const double signalRate = fullRate / double(kThinning);
    const std::vector<float> signal = lowBand(fullSignal, fullRate);
    SelfSimilarity self(signal, signalRate, fullSignal);
    const double hopSamples = hopSeconds * signalRate;
    const auto jitter = std::size_t(std::ceil(kJitterSeconds * signalRate));
    // A peak of the hops' autocorrelation places the period to a hop or so.
    const auto wide = std::size_t(std::ceil(1.5 * hopSamples)) + jitter;
    const double minPeriod = kMinPeriod * signalRate;
    for (const std::size_t candidate : candidatePeriods(hops, minLag, maxLag)) {
        if (stopped && stopped()) return std::nullopt;
        const Coverage screen = coverage(self, double(candidate) * hopSamples, wide, kScreenShare, kScreenBlocks);
        if (screen.share < kScreenShare) continue;
        Coverage match = coverage(self, screen.period, jitter, kLoopShare);
        if (match.share < kLoopShare) continue;
        // The autocorrelation may peak at a multiple of the period: report the shortest stretch that repeats.
        for (bool shorter = true; shorter;) {
            shorter = false;
            for (std::size_t parts = 2; match.period / double(parts) >= 0.95 * minPeriod && !shorter; ++parts) {
                const Coverage part = coverage(self, match.period / double(parts), jitter, kLoopShare);
                if (part.share < kLoopShare) continue;
                match = part;
                shorter = true;
            }
        }
        // Music built from one bar repeated exactly (tracker and dance music) is the same waveform at the period
        // and at a part of it, as widely: that is the song's own bars, which the minimum period leaves alone.
        bool bars = false;
        for (std::size_t parts = 2; !bars && match.period / double(parts) >= kMinBar * signalRate; ++parts) {
            const double needed = match.share - kPartTolerance;
            bars = coverage(self, match.period / double(parts), jitter, needed).share >= needed;
        }
        if (bars) continue;
        // A steady sound (a drone) is the same waveform at any lag; a stretch of music is not, somewhere inside
        // its period.
        double steady = 1;
        for (const double part : {0.15, 0.3, 0.45, 0.6, 0.7, 0.85}) {
            if (steady <= kSteadyShare) break;
            steady = std::min(steady, coverage(self, match.period * part, jitter, kSteadyShare).share);
        }
        if (steady > kSteadyShare) continue;
        // A drone or pad swelling at its own slow rate repeats its samples exactly when its rates line up, but
        // its loudness moves smoothly from hop to hop; a stretch of music has onsets (notes, beats, syllables)
        // somewhere. Such a smooth sound is a texture made that way, not a copied stretch of music.
        if (loudnessRoughness(hops) < kMinRoughnessDb) continue;
        const double period = match.period / signalRate;
        return Loop{period, double(signal.size()) / match.period, match.share};
    }
    return std::nullopt;
}

}  // namespace quindle
