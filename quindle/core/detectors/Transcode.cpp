#include "core/detectors/Transcode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/decode/FullRateDecoder.h"
#include "core/mpeg/FrameChain.h"
#include "core/mpeg/MpegHeader.h"
#include "core/report/FindingKinds.h"
#include "core/signal/PowerSpectrum.h"

namespace quindle {

namespace {

// How the cut is told from a natural roll-off; the figures these were set on are in quindle/README.md.
constexpr double kBandBelowHz = 1000;      // the band below a candidate cut, ...
constexpr double kBandAboveHz = 1000;      // ... the band above it, ...
constexpr double kTransitionHz = 250;      // ... and the gap left out on either side: a brick wall falls within 500 Hz
constexpr double kMinDropDb = 30;          // a cut falls this far from the band below to the band above
constexpr double kComesBackDb = 10;        // nothing higher up rises this far above the band just above the cut
constexpr double kMaxBelowLoudestDb = 80;  // the band below the cut still sounds, within this of the loudest band
constexpr double kStretchDropDb = 20;      // a stretch shows the cut when it falls this far there ...
constexpr double kStretchWithinHz = 400;   // ... within this of the whole file's cut
constexpr double kMinStableShare = 0.7;    // the cut shows in this share of the stretches that sound
constexpr double kMarginHz = 1500;         // the cut lies this far below the low-pass the file's encoder uses
constexpr double kLowestCutHz = 4000;      // cuts are looked for from here up

// A stage at a lower sample rate, resampled up by a filter that leaks, leaves a faint mirror image of the music
// below its Nyquist frequency N above it: sound at N - d comes back at N + d. Above a cut at C the image starts
// at the wall's own mirror, 2N - C (the gap between is empty), and it stays far below the music.
constexpr std::array<double, 3> kLowerStageNyquistHz{16000, 12000, 11025};  // 32, 24 and 22.05 kHz stages
constexpr double kImageEdgeHz = 400;  // the image starts no lower than this below the wall's mirror
constexpr double kImageBelowDb = 20;  // and stays this far below the band just under the cut

constexpr std::size_t kFftSize = 2048;
constexpr double kStretchSeconds = 2.0;
constexpr int kMinStretches = 6;
constexpr int kMaxStretches = 12;
constexpr double kQuietBlockRms = 0.001;  // blocks below -60 dBFS say little about the high end
// A stream is measured while it is decoded when its stretches, with the frames decoded before each, would
// cover this share of it.
constexpr double kStreamedShare = 0.4;
constexpr double kStretchLeadSeconds = 0.2;
constexpr std::size_t kStreamedBlockStep = 4;

// The start of lame 3.100's transition band (`lame --verbose`) by bit rate, for CBR and ABR: the lowest of what it
// uses at 32, 44.1 and 48 kHz (they differ by up to 650 Hz, as the filter snaps to the polyphase bands). Mono
// files get half again as much bandwidth at a bit rate (up to 20.1 kHz).
using RateTable = std::array<std::pair<double, double>, 13>;
constexpr RateTable kLameStereoLowpass{{{32, 5157},
                                        {40, 6579},
                                        {48, 7161},
                                        {56, 9484},
                                        {64, 10847},
                                        {80, 12981},
                                        {96, 14903},
                                        {112, 15115},
                                        {128, 16452},
                                        {160, 17226},
                                        {192, 18671},
                                        {224, 19383},
                                        {320, 20094}}};
constexpr RateTable kLameMonoLowpass{{{32, 7871},
                                      {40, 10136},
                                      {48, 10847},
                                      {56, 14903},
                                      {64, 16452},
                                      {80, 20094},
                                      {96, 20094},
                                      {112, 20094},
                                      {128, 20094},
                                      {160, 20094},
                                      {192, 20094},
                                      {224, 20094},
                                      {320, 20094}}};

// lame 3.100's VBR qualities -V 9 .. -V 1 (ffmpeg's -q:a): the low-pass each uses (the lowest over 32, 44.1 and
// 48 kHz; -V 0 uses none) and the highest average bit rate it reaches: 1.3 times what it gave on dense music
// (a busy tracker module: 90, 109, 114, 131, 151, 179, 203, 223 and 256 kbit/s in stereo). A VBR stream without a
// record may have been made at any quality that reaches its bit rate.
struct VbrQuality {
    double lowpassHz;
    double highestKbit;
};
constexpr std::array<VbrQuality, 9> kLameVbrQualities{{{7161, 130},
                                                       {14903, 160},
                                                       {15115, 165},
                                                       {16452, 170},
                                                       {16452, 200},
                                                       {17226, 235},
                                                       {17960, 265},
                                                       {18000, 290},
                                                       {19383, 335}}};

// shine has no low-pass, but at low bit rates it runs out of bits for the high bands and stops at a wall of its
// own, lower than lame's: 4.6 kHz at 32 kbit/s in stereo, 6.3 at 40, 6.8 at 48, 8.0 at 56. This many hertz per
// kbit/s and channel lies below all of those.
constexpr double kShineHzPerKbitAndChannel = 250;
// The bit rate of every frame looked at matches the stream's average within this share: a constant bit rate.
constexpr double kConstantRateTolerance = 0.02;

// Layer III codes the spectrum in scale factor bands; the last one (sfb21) has no scale factor of its own, and
// lame's VBR and ABR modes leave it out where what it holds is quiet against the masking threshold. Music whose
// top end is faint (tracker modules of 8-bit samples) then stops at a wall where the band starts: the file's own
// encoder at work, not an earlier one. The band starts at line 418 of 576 at 44.1 kHz, 384 at 48 kHz and 550 at
// 32 kHz, near 16.0 kHz for the first two. The level falls to halfway a little below the band's start.
constexpr double kOwnTopBandBelowHz = 300;  // a cut from this far below the band's start ...
constexpr double kOwnTopBandAboveHz = 100;  // ... to this far above it is taken for the band left out

bool atOwnTopBand(double cutHz, double sampleRate)
{
    const double line = sampleRate == 44100 ? 418 : sampleRate == 48000 ? 384 : sampleRate == 32000 ? 550 : 0;
    const double bandStartHz = line / 576 * sampleRate / 2;
    return line > 0 && cutHz >= bandStartHz - kOwnTopBandBelowHz && cutHz <= bandStartHz + kOwnTopBandAboveHz;
}

// Speech synthesisers and many spoken-word recordings work at 8, 11.025, 12, 16, 22.05 or 24 kHz; resampled up
// for a 44.1 kHz file, such a recording stops at a wall just under its own Nyquist frequency, where the
// resampler's filter closes (sox and ffmpeg: 95-99% of it), though no lossy encoder ever touched it. In a file of
// a modest bit rate (a podcast, an audiobook) that is an honest recording; at a high bit rate the file claims more
// than it holds whatever the reason, and is judged as any other.
constexpr std::array<double, 6> kRecordingNyquistHz{4000, 5512.5, 6000, 8000, 11025, 12000};
constexpr double kResamplerFromShare = 0.9;   // the wall lies from this share of that Nyquist frequency up to it
constexpr double kModestKbitPerChannel = 66;  // 64 kbit/s a channel or less (with a little for the tag frame)

bool resampledRecording(double cutHz, double kbitPerSecond, bool mono)
{
    if (kbitPerSecond / (mono ? 1 : 2) > kModestKbitPerChannel) return false;
    return std::any_of(kRecordingNyquistHz.begin(), kRecordingNyquistHz.end(),
                       [&](double nyquist) { return cutHz >= kResamplerFromShare * nyquist && cutHz <= nyquist; });
}

// Whether the file's own making explains a wall at `cutHz`: its encoder's low-pass (less the margin), the top band
// its VBR or ABR encoder left out, or the resampling of a low-rate recording in a file of a modest bit rate.
bool madeByTheFileItself(double cutHz, const BandLimit& limit, const EncodingGuess& encoding, double sampleRate)
{
    return cutHz > limit.expectedHz - kMarginHz || (!limit.constantBitRate && atOwnTopBand(cutHz, sampleRate)) ||
           resampledRecording(cutHz, limit.kbitPerSecond, encoding.mono);
}

double interpolate(const RateTable& table, double kbit)
{
    if (kbit <= table.front().first) return table.front().second;
    for (std::size_t i = 1; i < table.size(); ++i) {
        const auto [rate, hz] = table[i];
        const auto [lowerRate, lowerHz] = table[i - 1];
        if (kbit <= rate) return lowerHz + (hz - lowerHz) * (kbit - lowerRate) / (rate - lowerRate);
    }
    return table.back().second;
}

double meanDb(std::span<const float> db, double binHz, double fromHz, double toHz)
{
    const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil(fromHz / binHz)));
    const auto last = std::min(db.size() - 1, static_cast<std::size_t>(std::floor(toHz / binHz)));
    if (last < first) return -140;
    double sum = 0;
    for (std::size_t k = first; k <= last; ++k) sum += db[k];
    return sum / double(last - first + 1);
}

StretchSpectrum emptyStretch()
{
    return StretchSpectrum{std::vector<double>(kFftSize / 2 + 1, 0.0), 0};
}

std::vector<float> toDb(const std::vector<double>& power, int blocks)
{
    std::vector<float> db(power.size());
    for (std::size_t k = 0; k < power.size(); ++k) db[k] = powerToDb(float(power[k] / std::max(blocks, 1)));
    return db;
}

// Adds the power spectrum of `block` to `stretch` when the block sounds.
void measureBlock(std::span<const float> block, PowerSpectrum& fft, std::vector<float>& power, StretchSpectrum& stretch)
{
    double energy = 0;
    for (const float s : block) energy += double(s) * s;
    if (std::sqrt(energy / double(block.size())) < kQuietBlockRms) return;
    fft.compute(block, power);
    for (std::size_t k = 0; k < power.size(); ++k) stretch.power[k] += power[k];
    ++stretch.blocks;
}

// Decodes `stretch` bytes at full rate and sums the power spectra of its sounding blocks.
StretchSpectrum measureStretch(Bytes bytes, double seconds, long& sampleRate, PowerSpectrum& fft)
{
    StretchSpectrum stretch = emptyStretch();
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
                measureBlock(block, fft, power, stretch);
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
    for (std::size_t at = from; at + 4 <= audio.size(); ++at)
        if (audio[at] == 0xFF && framesChainFrom(audio, at, audio.size(), key, 0, kChain)) return at;
    return std::nullopt;
}

// Whether the stream keeps one bit rate: the frames at a dozen places across it all have the bit rate of the
// whole stream's average. A VBR or ABR stream changes rate from frame to frame.
bool hasConstantBitRate(Bytes audio, std::uint32_t key, double kbitPerSecond)
{
    constexpr int kPlaces = 12;
    // Not from the very start, where an encoder's header frame may have a bit rate of its own (ffmpeg picks one
    // whose frame is big enough for its tag).
    for (int i = 1; i <= kPlaces; ++i) {
        const auto at = frameStartFrom(audio, audio.size() * std::size_t(i) / (kPlaces + 1), key);
        if (!at) continue;
        const auto header = parseFrameHeader(audio.data() + *at);
        if (!header ||
            std::abs(double(header->bitrate) / 1000 - kbitPerSecond) > kConstantRateTolerance * kbitPerSecond)
            return false;
    }
    return true;
}

// Whether the sound in the band from `hz` is the mirror image of the music under `cut` that a stage at a lower
// sample rate left: it starts at or above the mirror of the wall and stays far below the music.
bool isMirrorImage(double hz, double bandDb, const SpectralCut& cut)
{
    for (const double nyquist : kLowerStageNyquistHz) {
        if (cut.hz >= nyquist) continue;
        if (hz >= 2 * nyquist - cut.hz - kImageEdgeHz && bandDb <= cut.belowDb - kImageBelowDb) return true;
    }
    return false;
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
    // Nothing comes back above the cut: the rest up to the Nyquist frequency stays down, or holds only the mirror
    // image of a lower-rate stage. The look starts past the foot of the wall (an encoder's filter takes a few
    // hundred hertz to reach its floor below the halfway level), or that slope would count as sound coming back.
    for (double f = best->hz + 2 * kTransitionHz; f + 200 <= nyquist; f += 200) {
        const double band = meanDb(db, binHz, f, f + 200);
        if (band > above + kComesBackDb && !isMirrorImage(f, band, *best)) return std::nullopt;
    }
    best->loudestDb = -140;
    for (double f = 100; f + 500 <= best->hz; f += 250)
        best->loudestDb = std::max(best->loudestDb, meanDb(db, binHz, f, f + 500));
    return best;
}

double expectedLowpassHz(const EncodingGuess& encoding, double sampleRate)
{
    // Never above what the sample rate carries, nor up against the Nyquist frequency.
    const double ceiling = 0.94 * sampleRate / 2;
    // LAME records the low-pass it applied, whatever the mode: for VBR the one the quality setting chose, which
    // the average bit rate of sparse music says nothing about.
    if (encoding.taggedLowpassHz > 0) return std::min(encoding.taggedLowpassHz, ceiling);
    const double kbit = encoding.kbitPerSecond;
    const double channels = encoding.mono ? 1 : 2;
    double lowest = std::min(interpolate(encoding.mono ? kLameMonoLowpass : kLameStereoLowpass, kbit),
                             kShineHzPerKbitAndChannel * kbit / channels);
    if (!encoding.constantBitRate) {
        // VBR: any quality that reaches this bit rate (the highest reach -V 0, which has no low-pass).
        for (const VbrQuality& quality : kLameVbrQualities)
            if (kbit <= quality.highestKbit) lowest = std::min(lowest, quality.lowpassHz);
    }
    return std::min(lowest, ceiling);
}

bool checksTranscode(const StreamSummary& stream)
{
    // The low-passes are Layer III's; Layer II encoders leave out high subbands by their own rules.
    return stream.layer == 3 && stream.sampleRate >= 32000 && stream.seconds() >= 2 * kStretchSeconds &&
           !stream.freeFormat;
}

bool measuresWhileDecoding(const StreamSummary& stream)
{
    return checksTranscode(stream) &&
           kMinStretches * (kStretchSeconds + kStretchLeadSeconds) >= kStreamedShare * stream.seconds();
}

StreamedSpectra::StreamedSpectra(double seconds)
    : seconds_(seconds), stretches_(kMinStretches, emptyStretch()), power_(kFftSize / 2 + 1), fft_(kFftSize)
{
    block_.reserve(kFftSize);
}

void StreamedSpectra::add(std::span<const float> mono, long sampleRate)
{
    if (rate_ == 0) rate_ = sampleRate;
    mixedRates_ = mixedRates_ || sampleRate != rate_;
    if (mixedRates_ || seconds_ <= 0) return;  // two streams joined: the spectrum of one would say little
    while (!mono.empty()) {
        // One block in four: a short file's stretches have blocks to spare (a wall shows in every block), and the
        // transform costs more than decoding them. The others are only counted.
        const bool measured = blocksSeen_ % kStreamedBlockStep == 0;
        const std::size_t take = std::min(kFftSize - filled_, mono.size());
        if (measured) block_.insert(block_.end(), mono.begin(), mono.begin() + std::ptrdiff_t(take));
        filled_ += take;
        mono = mono.subspan(take);
        if (filled_ < kFftSize) break;
        if (measured) {
            const double startSeconds = double(blocksSeen_ * kFftSize) / double(rate_);
            const auto index = std::min(stretches_.size() - 1,
                                        static_cast<std::size_t>(startSeconds / seconds_ * double(stretches_.size())));
            measureBlock(block_, fft_, power_, stretches_[index]);
            block_.clear();
        }
        ++blocksSeen_;
        filled_ = 0;
    }
}

std::optional<BandLimit> measureBandLimit(Bytes audio, const StreamSummary& stream, Interruption& interruption,
                                          const StreamedSpectra* streamed)
{
    const double seconds = stream.seconds();
    if (!checksTranscode(stream) || audio.size() < 4) return std::nullopt;
    const auto first = parseFrameHeader(audio.data());
    if (!first || first->length == 0) return std::nullopt;  // free format: no frame lengths to chain by
    const std::uint32_t key = first->streamKey();

    BandLimit limit;
    limit.kbitPerSecond = double(stream.audioBytes) * 8 / seconds / 1000;
    limit.constantBitRate = hasConstantBitRate(audio, key, limit.kbitPerSecond);

    std::vector<StretchSpectrum> stretches;
    long sampleRate = 0;
    if (streamed) {
        sampleRate = streamed->sampleRate();
        for (const StretchSpectrum& stretch : streamed->stretches())
            if (stretch.blocks > 0) stretches.push_back(stretch);
    } else {
        // Stretches spread evenly over the file, decoded from a little before their start so that the decoder
        // has found its frames and filled its bit reservoir when the stretch begins.
        const int count = std::clamp(int(seconds / 15), kMinStretches, kMaxStretches);
        const double bytesPerSecond = double(audio.size()) / seconds;
        const auto stretchBytes =
            static_cast<std::size_t>(bytesPerSecond * (kStretchSeconds + kStretchLeadSeconds)) + 4096;
        PowerSpectrum fft(kFftSize);
        for (int i = 0; i < count; ++i) {
            if (interruption.now()) return std::nullopt;
            const double centre = double(audio.size()) * (i + 0.5) / count;
            const auto from =
                frameStartFrom(audio, static_cast<std::size_t>(std::max(0.0, centre - double(stretchBytes) / 2)), key);
            if (!from) continue;
            StretchSpectrum stretch = measureStretch(audio.subspan(*from, std::min(stretchBytes, audio.size() - *from)),
                                                     kStretchSeconds, sampleRate, fft);
            if (stretch.blocks > 0) stretches.push_back(std::move(stretch));
        }
    }
    StretchSpectrum whole = emptyStretch();
    for (const StretchSpectrum& stretch : stretches) {
        for (std::size_t k = 0; k < whole.power.size(); ++k) whole.power[k] += stretch.power[k];
        whole.blocks += stretch.blocks;
    }
    limit.stretches = int(stretches.size());
    if (sampleRate == 0) return limit;
    const double nyquist = double(sampleRate) / 2;
    const double binHz = double(sampleRate) / kFftSize;
    const EncodingGuess encoding{limit.kbitPerSecond, stream.mono(), limit.constantBitRate,
                                 double(stream.encoderLowpassHz)};
    limit.expectedHz = expectedLowpassHz(encoding, double(sampleRate));
    if (stretches.size() < 3) return limit;
    limit.cut = findSteepestCut(toDb(whole.power, whole.blocks), binHz, kLowestCutHz, nyquist);
    if (!limit.cut) return limit;
    for (const StretchSpectrum& stretch : stretches) {
        const auto own = findSteepestCut(toDb(stretch.power, stretch.blocks), binHz, limit.cut->hz - kStretchWithinHz,
                                         limit.cut->hz + kStretchWithinHz);
        if (own && own->dropDb >= kStretchDropDb) ++limit.showingCut;
    }
    const SpectralCut& cut = *limit.cut;
    const bool wall = cut.dropDb >= kMinDropDb && cut.loudestDb - cut.belowDb <= kMaxBelowLoudestDb &&
                      double(limit.showingCut) >= kMinStableShare * double(limit.stretches);
    limit.transcoded = wall && !madeByTheFileItself(cut.hz, limit, encoding, double(sampleRate));
    return limit;
}

void detectTranscode(Bytes audio, Report& report, Interruption& interruption, const StreamedSpectra* streamed)
{
    const auto limit = measureBandLimit(audio, report.stream, interruption, streamed);
    if (!limit || !limit->transcoded) return;
    const double cutHz = limit->cut->hz;
    // The earlier encode's bit rate: the one whose low-pass (in the file's own channel mode) lies nearest the cut.
    const RateTable& table = report.stream.mono() ? kLameMonoLowpass : kLameStereoLowpass;
    const auto nearest = std::min_element(table.begin(), table.end(), [&](auto a, auto b) {
        return std::abs(a.second - cutHz) < std::abs(b.second - cutHz);
    });
    char text[256];
    std::snprintf(text, sizeof text,
                  "Probably re-encoded from a lower-quality source: nothing above %.1f kHz, the sharp cut of a %.0f "
                  "kbit/s encode, in a file of %.0f kbit/s.",
                  cutHz / 1000, nearest->first, limit->kbitPerSecond);
    report.findings.push_back({Severity::Suspicious, kind::Transcoded, -1, text});
    report.transcodeCutHz = cutHz;
}

}  // namespace quindle
