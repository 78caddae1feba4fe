/*
 * decodeMono feeds an encoded buffer to mpg123 in 64 KiB chunks and hands each decoded mono float
 * frame, with its sample rate, to the sink; it returns how many samples it passed. QuarterRate
 * cuts such samples to a quarter of their rate through two half-band Halver stages into 16-bit
 * values.
 */
#include "FullRateDecoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Mpg123Decoder.h"

namespace quindle {

std::size_t decodeMono(Bytes bytes, const MonoSink& sink, int skipFrames)
{
    Mpg123Decoder decoder(MPG123_MONO_MIX | MPG123_FORCE_FLOAT, MPG123_MONO, MPG123_ENC_FLOAT_32);
    mpg123_handle* const handle = decoder.get();
    if (!decoder.openFeed()) return 0;

    constexpr std::size_t kChunk = 64 * 1024;
    std::size_t fed = 0;
    std::size_t passed = 0;
    long rate = 0;
    int decodedFrames = 0;
    for (;;) {
        unsigned char* pcm = nullptr;
        std::size_t size = 0;
        off_t frameNumber = 0;
        const int ret = mpg123_decode_frame(handle, &frameNumber, &pcm, &size);
        if (ret == MPG123_NEED_MORE) {
            // Once every byte is fed, a further request for more input ends decoding.
            if (fed >= bytes.size()) break;
            const std::size_t chunk = std::min(kChunk, bytes.size() - fed);
            mpg123_feed(handle, bytes.data() + fed, chunk);
            fed += chunk;
            continue;
        }
        if (ret == MPG123_NEW_FORMAT) {
            int channels = 0, encoding = 0;
            mpg123_getformat(handle, &rate, &channels, &encoding);
            // Samples are read as 32-bit floats below, so any other format stops decoding.
            if (channels != 1 || encoding != MPG123_ENC_FLOAT_32) break;
            continue;
        }
        if (ret != MPG123_OK) break;
        // Every decoded frame counts toward skipFrames, including empty ones and those before a
        // rate is known.
        if (decodedFrames++ < skipFrames || size == 0 || rate == 0) continue;
        const std::span<const float> samples(reinterpret_cast<const float*>(pcm), size / sizeof(float));
        passed += samples.size();
        if (!sink(samples, rate)) break;
    }
    return passed;
}

}  // namespace quindle

namespace quindle {

namespace {

// A half-band low-pass with a Kaiser window (beta 5, about 50 dB down in the stop band).
template <std::size_t Taps>
std::array<float, Taps> halfBand()
{
    // With Taps % 4 == 3 the middle, (Taps − 1)/2, is odd, so the end taps fall on odd offsets
    // where the sinc is nonzero; 7 taps give middle 3.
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
        // Cut-off at a quarter of the sample rate: every even nonzero offset gives zero and the
        // centre gives 1/2.
        const double sinc = n == 0 ? 0.5 : std::sin(std::numbers::pi * n / 2) / (std::numbers::pi * n);
        const double r = n / middle;
        const double window = besselI0(kBeta * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(kBeta);
        taps[i] = float(sinc * window);
        total += taps[i];
    }
    for (float& tap : taps) tap = float(tap / total);  // unity gain at 0 Hz
    return taps;
}

}  // namespace

template <std::size_t Taps>
bool QuarterRate::Halver<Taps>::push(float sample, const std::array<float, Taps>& taps, float& out)
{
    // Each sample goes in twice, Taps apart, so the Taps newest samples lie contiguous from next
    // without wrapping.
    history[next] = history[next + Taps] = sample;
    next = (next + 1) % Taps;
    odd = !odd;
    if (odd) return false;
    // The filter is symmetric, its middle tap is 1/2 and every other one from the middle is zero.
    const float* const run = history.data() + next;  // oldest first
    constexpr std::size_t kMiddle = (Taps - 1) / 2;
    float sum = taps[kMiddle] * run[kMiddle];
    // Even i pairs the mirrored nonzero taps; with 7 taps, 0 with 6 and 2 with 4, plus the middle
    // 3.
    for (std::size_t i = 0; i < kMiddle; i += 2) sum += taps[i] * (run[i] + run[Taps - 1 - i]);
    out = sum;
    return true;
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
    const auto& a = firstTaps();
    const auto& b = secondTaps();
    for (const float sample : samples) {
        float half = 0, quarter = 0;
        // The second stage sees only the first's outputs, so one sample comes out per four in.
        if (!first_.push(sample, a, half) || !second_.push(half, b, quarter)) continue;
        // Scaled to 16-bit full scale and clamped, so +1.0 becomes 32767 rather than overflowing,
        // then rounded.
        out.push_back(static_cast<std::int16_t>(std::lround(std::clamp(quarter * 32768.0f, -32768.0f, 32767.0f))));
    }
}

}  // namespace quindle
