#include "core/decode/Deep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "core/decode/Mpg123Decoder.h"
#include "core/detectors/LoopDetector.h"
#include "core/detectors/Transcode.h"
#include "core/report/FindingKinds.h"
#include "core/report/Wording.h"
#include "core/signal/AudioProfile.h"
#include "core/signal/QuarterRate.h"

namespace quindle {

namespace {

// Thresholds of the decoy detectors. They were set on real recordings (game music, spoken words, a quiet
// passage at -45 dB) so that none of them fires there, with room to spare; see quindle/README.md.
constexpr double kSilentShareAlone = 0.90;     // silence this share of the file is a decoy whatever else plays,
constexpr double kSilentAloneMinSeconds = 20;  // once it lasts this long (short silent spacer tracks are real)
constexpr double kPreviewMaxSeconds = 45;      // audible audio up to this long ...
constexpr double kPreviewSilenceFactor = 2;    // ... followed by at least twice as much silence ...
constexpr double kPreviewMinSilence = 30;      // ... and at least this much, is a padded preview
constexpr double kNoiseFlatness = 0.45;        // a hop this flat around its slope (or flatter) is noise
constexpr double kNoiseShare = 0.70;           // share of the audible audio that is noise
constexpr double kNoiseMinSeconds = 15;

void add(Report& report, Severity severity, const char* kind, std::int64_t offset, std::string message)
{
    report.findings.push_back({severity, kind, offset, std::move(message)});
}

// Why libmpg123 stopped, in words a user understands.
std::string decoderProblem(mpg123_handle* handle, int ret)
{
    switch (ret == MPG123_ERR ? mpg123_errcode(handle) : ret) {
        case MPG123_OUT_OF_SYNC:
        case MPG123_RESYNC_FAIL:
            return "it lost track of the frames";
        case MPG123_OUT_OF_MEM:
        case MPG123_NO_BUFFERS:
            return "it ran out of memory";
        default:
            return "the frame data is damaged";
    }
}

// Decodes the whole stream, feeding the decoder a piece at a time so memory stays flat. With `spectra` (a short
// stream whose transcode check would otherwise decode most of it again) the one decode runs at full rate, both
// channels mixed: the spectrum is measured from it, and the detectors get it brought down to a quarter rate.
bool decode(Bytes audio, std::size_t audioOffset, AudioProfile& profile, StreamedSpectra* spectra, Report& report,
            Interruption& interruption)
{
    Mpg123Decoder decoder(spectra ? MPG123_MONO_MIX | MPG123_FORCE_FLOAT : 0,
                          spectra ? MPG123_MONO : MPG123_MONO | MPG123_STEREO,
                          spectra ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16);
    mpg123_handle* const handle = decoder.get();
    if (!handle) {
        add(report, Severity::Info, kind::Decoder, -1, "The decoder could not be started.");
        return false;
    }
    mpg123_param(handle, MPG123_RESYNC_LIMIT, 0, 0);  // the structure check has reported junk already
    // The detectors look at nothing above 5.5 kHz, so let the decoder's synthesis filter produce a quarter of
    // the samples: every frame is still decoded in full, and the synthesis, a large part of the work, shrinks.
    const std::uint32_t rate = report.stream.sampleRate;
    if (!spectra) mpg123_param(handle, MPG123_DOWN_SAMPLE, rate >= 32000 ? 2 : rate >= 16000 ? 1 : 0, 0);
    if (!decoder.openFeed()) return false;
    QuarterRate quarterRate;
    std::vector<std::int16_t> quarter;

    bool started = false;
    long outputRate = 0;
    int channels = 0;
    int errors = 0;
    const Mpg123Decoder::Result result = decoder.decodeFed(
        audio, {.more = [&](std::size_t fed) { return !interruption.reached(Stage::Decode, audioOffset + fed); },
                .format =
                    [&](long rate, int newChannels, int) {
                        outputRate = rate;
                        channels = newChannels;
                        const long profileRate = spectra ? outputRate / 4 : outputRate;
                        if (started) {
                            profile.changeFormat(profileRate, channels);
                        } else {
                            profile.start(profileRate, channels, report.stream.seconds());
                        }
                        started = true;
                        return true;
                    },
                .samples =
                    [&](const unsigned char* pcm, std::size_t bytes) {
                        if (!started || bytes == 0) return true;
                        if (spectra) {
                            const std::span<const float> mono(reinterpret_cast<const float*>(pcm),
                                                              bytes / sizeof(float));
                            spectra->add(mono, outputRate);
                            quarter.clear();
                            quarterRate.push(mono, quarter);
                            profile.add(quarter.data(), quarter.size());
                        } else {
                            profile.add(reinterpret_cast<const std::int16_t*>(pcm),
                                        bytes / sizeof(std::int16_t) / std::size_t(channels));
                        }
                        return true;
                    }});
    if (result.end == Mpg123Decoder::End::Error) {
        // A decoding error: note where, and stop; the structure check says what is wrong in more detail.
        ++errors;
        const off_t at = mpg123_tell_stream(handle);
        const std::size_t near = audioOffset + std::size_t(at > 0 ? at : 0);
        add(report, Severity::Corrupt, kind::DecodeError, static_cast<std::int64_t>(near),
            "The decoder gave up near byte " + groupDigits(near) + ": " + decoderProblem(handle, result.error) + ".");
    }
    profile.finish();
    report.decodedSeconds = profile.seconds();
    return started && errors == 0;
}

void detectSilence(const AudioProfile& profile, Report& report)
{
    const auto& hops = profile.hops();
    if (hops.empty()) return;
    const auto silent = std::count_if(hops.begin(), hops.end(), [](const Hop& h) { return h.silent; });
    const double silentSeconds = double(silent) * profile.hopSeconds();
    const double audibleSeconds = double(hops.size() - std::size_t(silent)) * profile.hopSeconds();
    const double share = double(silent) / double(hops.size());
    if (share >= kSilentShareAlone && silentSeconds >= kSilentAloneMinSeconds) {
        add(report, Severity::Fake, kind::Silence, -1,
            minutesSeconds(silentSeconds) + " of the " + minutesSeconds(silentSeconds + audibleSeconds) +
                " of audio is digital silence.");
        return;
    }
    if (audibleSeconds <= kPreviewMaxSeconds && silentSeconds >= kPreviewMinSilence &&
        silentSeconds >= kPreviewSilenceFactor * audibleSeconds) {
        add(report, Severity::Fake, kind::Silence, -1,
            "Only " + minutesSeconds(audibleSeconds) + " of sound, padded with " + minutesSeconds(silentSeconds) +
                " of digital silence: a preview made to look like a whole song.");
    }
}

void detectLoop(const AudioProfile& profile, Report& report, Interruption& interruption)
{
    const auto loop = findLoop(profile.hops(), profile.hopSeconds(), profile.signal(), profile.signalRate(),
                               [&] { return interruption.now(); });
    if (!loop) return;
    char period[32];
    std::snprintf(period, sizeof period, loop->periodSeconds < 10 ? "%.1f" : "%.0f", loop->periodSeconds);
    add(report, Severity::Fake, kind::Loop, -1,
        std::string("The same ") + period + "-second stretch repeats " + std::to_string(std::lround(loop->repeats)) +
            " times (" + std::to_string(std::lround(loop->share * 100)) + "% alike): a looped decoy.");
}

void detectNoise(const AudioProfile& profile, Report& report)
{
    // Flatness is measured on some hops only; the share among those stands for all the sounding audio.
    const auto& hops = profile.hops();
    std::size_t sounding = 0, measured = 0, noisy = 0, firstNoisy = hops.size();
    for (std::size_t t = 0; t < hops.size(); ++t) {
        if (hops[t].silent) continue;
        ++sounding;
        if (hops[t].flatness < 0) continue;
        ++measured;
        if (hops[t].flatness >= kNoiseFlatness) {
            ++noisy;
            if (firstNoisy == hops.size()) firstNoisy = t;
        }
    }
    if (measured == 0) return;
    const double share = double(noisy) / double(measured);
    const double noisySeconds = share * double(sounding) * profile.hopSeconds();
    if (share < kNoiseShare || noisySeconds < kNoiseMinSeconds) return;
    const double opening = double(firstNoisy) * profile.hopSeconds();
    add(report, Severity::Fake, kind::Noise, -1,
        (opening >= 2 ? "After an opening of " + minutesSeconds(opening) + ", " : std::string()) +
            minutesSeconds(noisySeconds) + " of the audio is noise, not music or speech.");
}

}  // namespace

void examineDecodedAudio(Bytes audio, std::size_t audioOffset, Report& report, Interruption& interruption)
{
    AudioProfile profile;
    std::optional<StreamedSpectra> spectra;
    if (measuresWhileDecoding(report.stream)) spectra.emplace(report.stream.seconds());
    const bool clean = decode(audio, audioOffset, profile, spectra ? &*spectra : nullptr, report, interruption);
    if (interruption.now()) return;
    if (report.stream.seconds() > 0 && report.decodedSeconds < 0.5 * report.stream.seconds() && clean) {
        add(report, Severity::Corrupt, kind::ShortAudio, -1,
            "Only " + minutesSeconds(report.decodedSeconds) + " of the " + minutesSeconds(report.stream.seconds()) +
                " of audio could be decoded.");
    }
    detectSilence(profile, report);
    detectLoop(profile, report, interruption);
    detectNoise(profile, report);
    if (clean) detectTranscode(audio, report, interruption, spectra ? &*spectra : nullptr);
}

}  // namespace quindle
