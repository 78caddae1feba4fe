#include "core/detectors/LoopDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>

namespace quindle {

namespace {

// Thresholds, set on real dance and game music (tracker modules and recordings), rock songs recorded by a band,
// electronic and orchestral music re-encoded with lame, whole and looped, and on pulsing noise textures; see
// quindle/README.md for the figures.
constexpr double kMinSeconds = 12;        // shorter files are not searched
constexpr double kMinPeriod = 4;          // seconds: a song's own bars repeat at shorter periods, often exactly
constexpr double kMinBar = 1;             // a stretch that repeats at a shorter period inside (down to this) is bars
constexpr double kMinRepeats = 3;         // the stretch must fit at least this many times
constexpr double kExactDb = 2.0;          // mean band difference under which two hops are the same audio
constexpr float kFineDb = 1.5f;           // mean fine band difference under which two hops are the same samples
constexpr float kFineRange = 30;          // fine bands this far below a hop's loudest one do not count
constexpr double kExactShare = 0.7;       // share of the sounding hops that must be the same samples too
constexpr std::size_t kMultiples = 4;     // multiples of the period tried for the fine comparison
constexpr std::size_t kSampleStride = 8;  // the fine comparison looks at every this many hops
constexpr double kBarExact = 0.7;         // bars repeat at least this share as exactly as the whole stretch
constexpr double kLoopShare = 0.80;       // share of hops that must be the same one period later,
constexpr double kPartShare = 0.70;       // ... and in each sixth of the file at least this share
constexpr double kPartTolerance = 0.05;   // a shorter period must match nearly as well as the longer one
constexpr double kSteadyShare = 0.80;     // at some lag inside the period at most this share may be the same samples
constexpr double kMinRoughnessDb = 1.0;   // a loop's loudness jumps by this much between hops, often enough
constexpr int kCandidates = 10;           // peaks of the loudness autocorrelation that are tried

// The hop grid does not line up with the loop: the audio one period later lies between two hops. Hops overlap
// by half, so a hop a fraction of the way to the next is close to a mix of the two. The coarse bands need the
// fraction to a quarter of a hop, the fine bands to an eighth.
constexpr float kCoarseFractions[] = {0.0f, 0.25f, 0.5f, 0.75f};
constexpr float kFineFractions[] = {0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f};

struct Match {
    double share = 0;    // of the sounding hops, how many are the same audio one lag later
    double weakest = 0;  // the lowest share in any sixth of the file
    double exact = 0;    // of the sounding hops, how many are the same samples (see exactShare)
    std::size_t lag = 0;
};
constexpr std::size_t kParts = 6;

// How far apart, in dB, the fine spectra of hop `a` and of the point a fraction `f` from hop `b` to `c` are: the
// mean difference over the bands that sound in either, those more than `range` below a's loudest band left out.
// An encoded copy of the same samples differs here by the encoder's noise, a dB or less; two stretches of noise,
// or a bar played again, by several dB, even where the coarse bands agree.
float fineDiff(const Hop& a, const Hop& b, const Hop& c, float f, float range)
{
    float top = -127;
    for (const auto v : a.fineDb) top = std::max(top, float(v));
    const float floorDb = top - range;
    float sum = 0;
    int active = 0;
    for (std::size_t k = 0; k < a.fineDb.size(); ++k) {
        const float x = float(a.fineDb[k]);
        const float y = (1 - f) * float(b.fineDb[k]) + f * float(c.fineDb[k]);
        if (std::max(x, y) <= floorDb) continue;
        ++active;
        sum += std::abs(std::max(x, floorDb) - std::max(y, floorDb));
    }
    return active ? sum / float(active) : 0;
}

// Mean coarse band difference of hop `a` and the point a fraction `f` from `b` to `c`.
float coarseDiff(const Hop& a, const Hop& b, const Hop& c, float f)
{
    float sum = 0;
    for (std::size_t k = 0; k < a.bandsDb.size(); ++k)
        sum += std::abs(float(a.bandsDb[k]) - ((1 - f) * float(b.bandsDb[k]) + f * float(c.bandsDb[k])));
    return sum / float(a.bandsDb.size());
}

// How much of the audio is alike `lag` (and a fraction) hops later. Stops early, with what it has, once
// `needed` can no longer be reached.
Match sameAudio(const std::vector<Hop>& hops, std::size_t lag, double needed)
{
    const std::size_t n = hops.size();
    Match best{0, 0, 0, lag};
    if (lag == 0 || lag + 1 >= n) return best;
    const std::size_t pairs = n - lag - 1;
    std::array<std::size_t, kParts> totals{};
    for (std::size_t t = 0; t < pairs; ++t) totals[t * kParts / pairs] += !(hops[t].silent && hops[t + lag].silent);
    std::size_t total = 0;
    for (const std::size_t count : totals) total += count;
    if (total == 0) return best;
    const auto allowedMisses = static_cast<std::size_t>(double(total) * (1 - needed)) + 1;
    for (const float f : kCoarseFractions) {
        std::array<std::size_t, kParts> same{};
        std::size_t missed = 0;
        bool gaveUp = false;
        for (std::size_t t = 0; t < pairs && !gaveUp; ++t) {
            const Hop& a = hops[t];
            const Hop& b = hops[t + lag];
            const Hop& c = hops[t + lag + 1];
            if (a.silent && b.silent) continue;
            if (coarseDiff(a, b, c, f) < float(kExactDb)) {
                ++same[t * kParts / pairs];
            } else if (++missed > allowedMisses && needed > 0) {
                gaveUp = true;
            }
        }
        std::size_t sameTotal = 0;
        double weakest = 1;
        for (std::size_t p = 0; p < kParts; ++p) {
            sameTotal += same[p];
            if (totals[p]) weakest = std::min(weakest, double(same[p]) / double(totals[p]));
        }
        const double share = double(sameTotal) / double(total);
        if (share > best.share) best = {share, gaveUp ? 0 : weakest, 0, lag};
    }
    return best;
}

// The best match among a lag and its neighbours.
Match bestAround(const std::vector<Hop>& hops, std::size_t lag, std::size_t minLag, std::size_t maxLag, double needed)
{
    Match best{0, 0, 0, lag};
    for (std::size_t l = lag > 0 ? lag - 1 : 0; l <= lag + 1; ++l) {
        if (l < minLag || l > maxLag) continue;
        const Match match = sameAudio(hops, l, needed);
        if (match.share > best.share) best = match;
    }
    return best;
}

// How much of the audio is the same samples `lag` (and a fraction) hops later: the coarse and the fine bands
// agree. A share of thousands of hops, which every eighth hop tells well enough at an eighth of the cost.
struct SameSamples {
    double share = 0;
    float fraction = 0;  // of a hop past the lag, where they agree best
};
SameSamples sameSamples(const std::vector<Hop>& hops, std::size_t lag)
{
    const std::size_t n = hops.size();
    SameSamples best;
    if (lag == 0 || lag + 1 >= n) return best;
    for (const float f : kFineFractions) {
        std::size_t total = 0, same = 0;
        for (std::size_t t = 0; t + lag + 1 < n; t += kSampleStride) {
            const Hop& a = hops[t];
            const Hop& b = hops[t + lag];
            const Hop& c = hops[t + lag + 1];
            if (a.silent && b.silent) continue;
            ++total;
            same += coarseDiff(a, b, c, f) < float(kExactDb) && fineDiff(a, b, c, f, kFineRange) < kFineDb;
        }
        if (total > 0 && double(same) / double(total) > best.share) best = {double(same) / double(total), f};
    }
    return best;
}

// How much of the audio is the same samples one period later, at the best of the period's first multiples. The
// fine bands of a point between two hops are only roughly a mix of theirs, and that is enough to blur cymbals and
// hiss; a multiple of the period falls nearer a hop (three periods of 5 s fall on one, where one falls a third
// of the way), and a copy repeats at every multiple. Only multiples below `below` count, and the search stops
// once `enough` is reached.
double exactShare(const std::vector<Hop>& hops, std::size_t lag, double enough, std::size_t below = SIZE_MAX)
{
    const std::size_t n = hops.size();
    if (lag < 2) return 0;
    // Where between the hops the period ends, from the lag that agrees best in the fine bands.
    double period = 0, best = 0;
    for (std::size_t l = lag - 1; l <= lag + 1; ++l) {
        const SameSamples same = sameSamples(hops, l);
        if (same.share >= best) {
            best = same.share;
            period = double(l) + double(same.fraction);
        }
    }
    for (std::size_t k = 2; k <= kMultiples && best < enough; ++k) {
        const auto multiple = std::size_t(std::lround(double(k) * period));
        if (multiple + 1 >= below || multiple + std::max(lag, n / 4) > n) break;
        for (std::size_t l = multiple - 1; l <= multiple + 1 && best < enough; ++l)
            best = std::max(best, sameSamples(hops, l).share);
    }
    return best;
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

// Candidate periods: peaks of the loudness curve's autocorrelation, computed through the FFT, strongest first.
std::vector<std::size_t> candidatePeriods(const std::vector<Hop>& hops, std::size_t minLag, std::size_t maxLag)
{
    const std::size_t n = hops.size();
    std::size_t size = 1;
    while (size < 2 * n) size <<= 1;
    double mean = 0;
    for (const Hop& h : hops) mean += std::max(h.energyDb, -100.0f);
    mean /= double(n);
    std::vector<std::complex<float>> curve(size);
    for (std::size_t t = 0; t < n; ++t) curve[t] = float(std::max(hops[t].energyDb, -100.0f) - mean);
    fft(curve, false);
    for (auto& c : curve) c = std::norm(c);
    fft(curve, true);
    const float zero = curve[0].real();
    if (zero <= 0) return {};
    const auto normalised = [&](std::size_t lag) { return curve[lag].real() / float(n - lag); };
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

std::optional<Loop> findLoop(const std::vector<Hop>& hops, double hopSeconds, const std::function<bool()>& stopped)
{
    const std::size_t n = hops.size();
    if (hopSeconds <= 0 || double(n) * hopSeconds < kMinSeconds) return std::nullopt;
    const auto minLag = std::size_t(kMinPeriod / hopSeconds);
    const auto maxLag = std::size_t(double(n) / kMinRepeats);
    if (minLag >= maxLag) return std::nullopt;

    for (const std::size_t candidate : candidatePeriods(hops, minLag, maxLag)) {
        if (stopped && stopped()) return std::nullopt;
        Match match = bestAround(hops, candidate, minLag, maxLag, kLoopShare);
        // A song's bars played again, or a slow pulse over noise, can match in the coarse bands; an encoded copy
        // of the same samples matches in the fine ones too.
        if (match.share < kLoopShare || match.weakest < kPartShare) continue;
        match.exact = exactShare(hops, match.lag, 1);
        if (match.exact < kExactShare) continue;
        // The autocorrelation may peak at a multiple of the period: report the shortest stretch that repeats,
        // going down by the largest part that is a copy in its own right, and again from there. Bars inside the
        // stretch may match in the coarse bands too, and a copy matches in the fine ones only where the part is
        // a whole number of periods: its multiples are looked at only inside the stretch, where a bar's
        // multiples do not reach the period. A part that matches less well in the coarse bands than the whole
        // may still be the period: the encoder treats each pass of a short loop a little differently (frames
        // fall elsewhere in it), so a multiple may match better.
        for (bool shorter = true; shorter;) {
            shorter = false;
            for (std::size_t parts = 2; match.lag / parts >= minLag && !shorter; ++parts) {
                const Match part = bestAround(hops, (match.lag + parts / 2) / parts, minLag, maxLag, kLoopShare);
                const bool asWell = part.share >= match.share - kPartTolerance;
                if (!(asWell || part.share >= kLoopShare) || part.weakest < kPartShare) continue;
                const double exact = exactShare(hops, part.lag, 1, match.lag - 1);
                if (exact < kExactShare) continue;
                match = part;
                match.exact = exact;
                shorter = true;
            }
        }
        // Music built from one bar repeated exactly (tracker and dance music) matches at the period and at a
        // fraction of it, as exactly: that is the song's own bars, which the minimum period leaves alone. A band's
        // bars repeat in the coarse bands only, and a loop of its recording is still a loop.
        bool bars = false;
        for (std::size_t parts = 2; !bars; ++parts) {
            const std::size_t barLag = (match.lag + parts / 2) / parts;
            if (double(barLag) * hopSeconds < kMinBar) break;
            const Match bar = bestAround(hops, barLag, 1, maxLag, kLoopShare);
            bars = bar.share >= match.share - kPartTolerance && bar.weakest >= kPartShare &&
                   exactShare(hops, bar.lag, kBarExact * match.exact, match.lag - 1) >= kBarExact * match.exact;
        }
        if (bars) continue;
        // A steady sound is the same at every lag, to the fine bands; a loop of music is not, somewhere inside
        // its period (a band's dense sound can match in the coarse bands at any lag).
        double steady = 1;
        for (const double part : {0.15, 0.3, 0.45, 0.6, 0.7, 0.85}) {
            const auto control = std::max<std::size_t>(1, std::size_t(std::lround(double(match.lag) * part)));
            steady = std::min(steady, sameSamples(hops, control).share);
        }
        if (steady > kSteadyShare) continue;
        // A drone or pad swelling at its own slow rate repeats its samples exactly when its rates line up, but
        // its loudness moves smoothly from hop to hop; a stretch of music has onsets (notes, beats, syllables)
        // somewhere. Such a smooth sound is a texture made that way, not a copied stretch of music.
        if (loudnessRoughness(hops) < kMinRoughnessDb) continue;
        return Loop{double(match.lag) * hopSeconds, double(n) / double(match.lag), match.share};
    }
    return std::nullopt;
}

}  // namespace quindle
