#include "Transcode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "FullRateDecoder.h"
#include "MpegHeader.h"
#include "PowerSpectrum.h"

namespace quindle {

namespace {

// How the cut is told from a natural roll-off; the figures these were set on are in quindle/README.md.
constexpr double kBandBelowHz = 1000;      // the band below a candidate cut, ...
constexpr double kBandAboveHz = 1000;      // ... the band above it, ...
constexpr double kTransitionHz = 250;      // ... and the gap left out on either side: a brick wall falls within 500 Hz
constexpr double kMinDropDb = 30;          // a cut falls this far from the band below to the band above
constexpr double kComesBackDb = 10;        // nothing higher up rises this far above the band just above the cut
constexpr double kMaxBelowLoudestDb = 60;  // the band below the cut still sounds, within this of the loudest band
constexpr double kStretchDropDb = 20;      // a stretch shows the cut when it falls this far there ...
constexpr double kStretchWithinHz = 400;   // ... within this of the whole file's cut
constexpr double kMinStableShare = 0.7;    // the cut shows in this share of the stretches that sound
constexpr double kMarginHz = 1500;         // the cut lies this far below the low-pass the file's encoder uses
constexpr double kLowestCutHz = 4000;      // cuts are looked for from here up

constexpr std::size_t kFftSize = 2048;
constexpr double kStretchSeconds = 2.0;
constexpr int kMinStretches = 6;
constexpr int kMaxStretches = 12;
constexpr double kQuietBlockRms = 0.001;  // blocks below -60 dBFS say little about the high end

// LAME 3.100's low-pass for stereo at 44.1 kHz by bit rate: the start of its transition band.
constexpr std::array<std::pair<double, double>, 12> kLameLowpass{{{32, 5484},
                                                                  {48, 7557},
                                                                  {64, 10935},
                                                                  {80, 13548},
                                                                  {96, 15097},
                                                                  {112, 15115},
                                                                  {128, 16538},
                                                                  {160, 17249},
                                                                  {192, 18671},
                                                                  {224, 19383},
                                                                  {256, 19383},
                                                                  {320, 20094}}};

double meanDb(std::span<const float> db, double binHz, double fromHz, double toHz)
{
    const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil(fromHz / binHz)));
    const auto last = std::min(db.size() - 1, static_cast<std::size_t>(std::floor(toHz / binHz)));
    if (last < first) return -140;
    double sum = 0;
    for (std::size_t k = first; k <= last; ++k) sum += db[k];
    return sum / double(last - first + 1);
}

// One stretch's blocks, summed as power.
struct Stretch {
    std::vector<double> power = std::vector<double>(kFftSize / 2 + 1, 0.0);
    int blocks = 0;
};

std::vector<float> toDb(const std::vector<double>& power, int blocks)
{
    std::vector<float> db(power.size());
    for (std::size_t k = 0; k < power.size(); ++k) db[k] = powerToDb(float(power[k] / std::max(blocks, 1)));
    return db;
}

// Decodes `stretch` bytes at full rate and sums the power spectra of its sounding blocks.
Stretch measureStretch(Bytes bytes, double seconds, long& sampleRate, PowerSpectrum& fft)
{
    Stretch stretch;
    std::vector<float> block;
    block.reserve(kFftSize);
    std::vector<float> power(fft.bins());
    std::size_t wanted = 0;
    std::size_t taken = 0;
    decodeMono(
        bytes,
        [&](std::span<const float> samples, long rate) {
            sampleRate = rate;
            if (wanted == 0) wanted = static_cast<std::size_t>(seconds * double(rate));
            for (const float sample : samples) {
                block.push_back(sample);
                if (block.size() < kFftSize) continue;
                double energy = 0;
                for (const float s : block) energy += double(s) * s;
                if (std::sqrt(energy / kFftSize) >= kQuietBlockRms) {
                    fft.compute(block, power);
                    for (std::size_t k = 0; k < power.size(); ++k) stretch.power[k] += power[k];
                    ++stretch.blocks;
                }
                block.clear();
            }
            taken += samples.size();
            return taken < wanted;
        },
        2);
    return stretch;
}

// The first frame at or after `from` that starts a chain of three frames of the stream that `key` names. A
// stretch is decoded from a real frame: started anywhere, the decoder may take bytes inside a frame for a
// header and put out a burst of noise across the whole spectrum, the very thing the check looks for.
std::optional<std::size_t> frameStartFrom(Bytes audio, std::size_t from, std::uint32_t key)
{
    constexpr int kChain = 3;
    for (std::size_t at = from; at + 4 <= audio.size(); ++at) {
        if (audio[at] != 0xFF) continue;
        std::size_t next = at;
        int chained = 0;
        while (chained < kChain && next + 4 <= audio.size()) {
            const auto header = parseFrameHeader(audio.data() + next);
            if (!header || header->length == 0 || header->streamKey() != key) break;
            next += header->length;
            ++chained;
        }
        if (chained == kChain || (chained > 0 && next >= audio.size())) return at;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SpectralCut> findSteepestCut(std::span<const float> db, double binHz, double fromHz, double toHz)
{
    const double nyquist = binHz * double(db.size() - 1);
    toHz = std::min(toHz, nyquist - kTransitionHz - 200);
    std::optional<SpectralCut> best;
    for (double f = fromHz; f <= toHz; f += binHz) {
        const double below = meanDb(db, binHz, f - kTransitionHz - kBandBelowHz, f - kTransitionHz);
        const double above = meanDb(db, binHz, f + kTransitionHz, std::min(f + kTransitionHz + kBandAboveHz, nyquist));
        if (!best || below - above > best->dropDb) best = SpectralCut{f, below - above, below, 0};
    }
    if (!best) return std::nullopt;
    // Where the level crosses halfway, searched down from the top of the transition.
    const double above = best->belowDb - best->dropDb;
    const double halfway = (best->belowDb + above) / 2;
    for (double f = best->hz + kTransitionHz; f >= best->hz - kTransitionHz; f -= binHz) {
        if (meanDb(db, binHz, f - binHz, f + binHz) >= halfway) {
            best->hz = f;
            break;
        }
    }
    // Nothing comes back above the cut: the rest up to the Nyquist frequency stays down. The look starts past
    // the foot of the wall (an encoder's filter takes a few hundred hertz to reach its floor below the halfway
    // level), or that slope would count as sound coming back.
    for (double f = best->hz + 2 * kTransitionHz; f + 200 <= nyquist; f += 200)
        if (meanDb(db, binHz, f, f + 200) > above + kComesBackDb) return std::nullopt;
    best->loudestDb = -140;
    for (double f = 100; f + 500 <= best->hz; f += 250)
        best->loudestDb = std::max(best->loudestDb, meanDb(db, binHz, f, f + 500));
    return best;
}

double encoderLowpassHz(double kbitPerSecond)
{
    if (kbitPerSecond <= kLameLowpass.front().first) return kLameLowpass.front().second;
    for (std::size_t i = 1; i < kLameLowpass.size(); ++i) {
        const auto [rate, hz] = kLameLowpass[i];
        const auto [lowerRate, lowerHz] = kLameLowpass[i - 1];
        if (kbitPerSecond <= rate) return lowerHz + (hz - lowerHz) * (kbitPerSecond - lowerRate) / (rate - lowerRate);
    }
    return kLameLowpass.back().second;
}

std::optional<BandLimit> measureBandLimit(Bytes audio, const StreamSummary& stream, Interruption& interruption)
{
    const double seconds = stream.seconds();
    // The low-passes below are Layer III's; Layer II encoders leave out high subbands by their own rules.
    const bool layer3 = stream.format.find("Layer III") != std::string::npos;
    if (!layer3 || stream.sampleRate < 32000 || seconds < 2 * kStretchSeconds || audio.empty()) return std::nullopt;
    BandLimit limit;
    const bool mono = stream.format.find("mono") != std::string::npos;
    limit.kbitPerSecond = double(stream.audioBytes) * 8 / seconds / 1000 * (mono ? 2 : 1);

    // Stretches spread evenly over the file, decoded from a little before their start so that the decoder has
    // found its frames and filled its bit reservoir when the stretch begins.
    const auto first = audio.size() >= 4 ? parseFrameHeader(audio.data()) : std::nullopt;
    if (!first || first->length == 0) return std::nullopt;  // free format: no frame lengths to chain by
    const std::uint32_t key = first->streamKey();
    const int count = std::clamp(int(seconds / 15), kMinStretches, kMaxStretches);
    const double bytesPerSecond = double(audio.size()) / seconds;
    const auto stretchBytes = static_cast<std::size_t>(bytesPerSecond * (kStretchSeconds + 0.2)) + 4096;
    PowerSpectrum fft(kFftSize);
    std::vector<Stretch> stretches;
    Stretch whole;
    long sampleRate = 0;
    for (int i = 0; i < count; ++i) {
        if (interruption.now()) return std::nullopt;
        const double centre = double(audio.size()) * (i + 0.5) / count;
        const auto from =
            frameStartFrom(audio, static_cast<std::size_t>(std::max(0.0, centre - double(stretchBytes) / 2)), key);
        if (!from) continue;
        Stretch stretch = measureStretch(audio.subspan(*from, std::min(stretchBytes, audio.size() - *from)),
                                         kStretchSeconds, sampleRate, fft);
        if (stretch.blocks == 0) continue;
        for (std::size_t k = 0; k < whole.power.size(); ++k) whole.power[k] += stretch.power[k];
        whole.blocks += stretch.blocks;
        stretches.push_back(std::move(stretch));
    }
    limit.stretches = int(stretches.size());
    if (sampleRate == 0) return limit;
    const double nyquist = double(sampleRate) / 2;
    const double binHz = double(sampleRate) / kFftSize;
    // The file's own encoder: the low-pass its LAME tag records, else what LAME uses at the file's bit rate.
    // A cut at or above either is the file's own; none lies above the Nyquist frequency.
    limit.expectedHz = std::min(encoderLowpassHz(limit.kbitPerSecond), 0.94 * nyquist);
    if (stream.encoderLowpassHz > 0) limit.expectedHz = std::min<double>(limit.expectedHz, stream.encoderLowpassHz);
    if (stretches.size() < 3) return limit;
    limit.cut = findSteepestCut(toDb(whole.power, whole.blocks), binHz, kLowestCutHz, nyquist);
    if (!limit.cut) return limit;
    for (const Stretch& stretch : stretches) {
        const auto own = findSteepestCut(toDb(stretch.power, stretch.blocks), binHz, limit.cut->hz - kStretchWithinHz,
                                         limit.cut->hz + kStretchWithinHz);
        if (own && own->dropDb >= kStretchDropDb) ++limit.showingCut;
    }
    const SpectralCut& cut = *limit.cut;
    limit.transcoded = cut.dropDb >= kMinDropDb && cut.loudestDb - cut.belowDb <= kMaxBelowLoudestDb &&
                       double(limit.showingCut) >= kMinStableShare * double(limit.stretches) &&
                       cut.hz <= limit.expectedHz - kMarginHz;
    return limit;
}

void detectTranscode(Bytes audio, Report& report, Interruption& interruption)
{
    const auto limit = measureBandLimit(audio, report.stream, interruption);
    if (!limit || !limit->transcoded) return;
    const double cutHz = limit->cut->hz;
    // The earlier encode's bit rate: the one whose low-pass lies nearest the cut.
    const auto nearest = std::min_element(kLameLowpass.begin(), kLameLowpass.end(), [&](auto a, auto b) {
        return std::abs(a.second - cutHz) < std::abs(b.second - cutHz);
    });
    const bool mono = report.stream.format.find("mono") != std::string::npos;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Probably re-encoded from a lower-quality source: nothing above %.1f kHz, the sharp cut of a %.0f "
                  "kbit/s encode, in a file of %.0f kbit/s.",
                  cutHz / 1000, nearest->first / (mono ? 2 : 1), limit->kbitPerSecond / (mono ? 2 : 1));
    report.findings.push_back({Severity::Suspicious, "transcoded", -1, text});
    report.transcodeCutHz = cutHz;
}

}  // namespace quindle
