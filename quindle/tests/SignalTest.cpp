// The signal pieces under the spectrum and the decoy detectors: the power spectrum and the FFT against a plain DFT,
// the quarter-rate filter's response and its independence from how the decoder cuts its output, and the same for
// the detectors' picture of the audio.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "core/signal/AudioProfile.h"
#include "core/signal/PowerSpectrum.h"
#include "core/signal/QuarterRate.h"

namespace quindle {
namespace {

std::vector<float> tone(double hz, double rate, std::size_t count, double amplitude, double phase = 0)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate + phase));
    return samples;
}

TEST(PowerSpectrumTest, MatchesAPlainDftOfTheWindowedBlock)
{
    for (const std::size_t size : {16u, 256u, 2048u}) {
        SCOPED_TRACE(size);
        // Two tones and a slope, so that every bin holds something and a misplaced twiddle shows.
        std::vector<float> block = tone(double(size) / 5.3, double(size), size, 0.6);
        const std::vector<float> second = tone(double(size) / 2.7, double(size), size, 0.01, 1.0);
        for (std::size_t i = 0; i < size; ++i) block[i] += second[i] + 0.2f * float(i) / float(size);
        PowerSpectrum spectrum(size);
        std::vector<float> power(spectrum.bins());
        spectrum.compute(block, power);

        double windowSum = 0;
        std::vector<double> windowed(size);
        for (std::size_t i = 0; i < size; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(size));
            windowSum += hann;
            windowed[i] = hann * block[i];
        }
        double loudest = 0;
        std::vector<double> expected(size / 2 + 1);
        for (std::size_t k = 0; k <= size / 2; ++k) {
            std::complex<double> sum;
            for (std::size_t i = 0; i < size; ++i)
                sum += windowed[i] * std::polar(1.0, -2 * std::numbers::pi * double(k * i % size) / double(size));
            expected[k] = std::norm(sum) * 4 / (windowSum * windowSum);
            loudest = std::max(loudest, expected[k]);
        }
        for (std::size_t k = 0; k <= size / 2; ++k) EXPECT_NEAR(power[k], expected[k], 1e-5 * loudest) << "bin " << k;
    }
}

TEST(FftTest, MatchesAPlainDftBothWays)
{
    for (const std::size_t size : {1u, 2u, 4u, 8u, 64u, 1024u}) {
        for (const bool inverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << size << (inverse ? " inverse" : " forward"));
            std::vector<std::complex<float>> data(size);
            for (std::size_t i = 0; i < size; ++i)
                data[i] = {float(std::sin(0.7 * double(i)) + 0.1), float(std::cos(1.9 * double(i * i % 17)))};
            std::vector<std::complex<double>> expected(size);
            for (std::size_t k = 0; k < size; ++k)
                for (std::size_t i = 0; i < size; ++i)
                    expected[k] +=
                        std::complex<double>(data[i]) *
                        std::polar(1.0, (inverse ? 2 : -2) * std::numbers::pi * double(k * i % size) / double(size));
            fft(data, inverse);
            for (std::size_t k = 0; k < size; ++k) {
                EXPECT_NEAR(data[k].real(), expected[k].real(), 1e-4 * double(size)) << "bin " << k;
                EXPECT_NEAR(data[k].imag(), expected[k].imag(), 1e-4 * double(size)) << "bin " << k;
            }
        }
    }
}

struct Layout {
    const char* name;
    long rate;
    int channels;
    std::size_t repeats;  // each 11 kHz sample held for this many frames
};

// `mono` (at 11025 Hz) laid out as `layout` says, fed `piece` frames at a time.
std::vector<Hop> profileOf(const std::vector<std::int16_t>& mono, const Layout& layout, std::size_t piece)
{
    std::vector<std::int16_t> samples;
    for (const std::int16_t value : mono)
        samples.insert(samples.end(), layout.repeats * std::size_t(layout.channels), value);
    AudioProfile profile;
    profile.start(layout.rate, layout.channels);
    const std::size_t frames = samples.size() / std::size_t(layout.channels);
    for (std::size_t at = 0; at < frames; at += piece)
        profile.add(samples.data() + at * std::size_t(layout.channels), std::min(piece, frames - at));
    profile.finish();
    return profile.hops();
}

void expectSameHops(const std::vector<Hop>& actual, const std::vector<Hop>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t t = 0; t < actual.size(); ++t) {
        EXPECT_EQ(actual[t].energyDb, expected[t].energyDb) << "hop " << t;
        EXPECT_EQ(actual[t].bandsDb, expected[t].bandsDb) << "hop " << t;
        EXPECT_EQ(actual[t].fineDb, expected[t].fineDb) << "hop " << t;
        EXPECT_EQ(actual[t].flatness, expected[t].flatness) << "hop " << t;
        EXPECT_EQ(actual[t].silent, expected[t].silent) << "hop " << t;
    }
}

TEST(AudioProfileTest, TheHopsDoNotDependOnTheLayoutOrHowTheInputIsSplit)
{
    // A tone, quiet noise and a stretch of silence, so that every field of a hop has something to show. Both
    // channels alike, or each sample held for four frames at four times the rate, mix and decimate to the same
    // values exactly: the faster paths for one and two channels must agree with the general one to the bit.
    std::vector<std::int16_t> mono(11025 * 3);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double sound =
            9000 * std::sin(2 * std::numbers::pi * 700 * double(i) / 11025) + double(int(noise >> 20) - 2048);
        mono[i] = i > 11025 && i < 2 * 11025 ? std::int16_t{0} : static_cast<std::int16_t>(sound);
    }
    const Layout reference{"mono", 11025, 1, 1};
    const auto expected = profileOf(mono, reference, mono.size());
    ASSERT_GT(expected.size(), 100u);
    const Layout layouts[] = {reference,
                              {"stereo", 11025, 2, 1},
                              {"mono at 44.1 kHz", 44100, 1, 4},
                              {"stereo at 44.1 kHz", 44100, 2, 4},
                              {"stereo at 22.05 kHz", 22050, 2, 2}};
    // Single frames, odd pieces, exactly a hop, the decoder's frames at a quarter rate and at full rate.
    for (const Layout& layout : layouts)
        for (const std::size_t piece : {1u, 7u, 256u, 288u, 1000u, 1152u}) {
            SCOPED_TRACE(testing::Message() << layout.name << ", pieces of " << piece);
            expectSameHops(profileOf(mono, layout, piece), expected);
        }
}

TEST(AudioProfileTest, ASampleCountsInTheHopItArrivesIn)
{
    // Hop h is analysed when decimated sample 512 + 256·h arrives and speaks for the samples since the one
    // before: one loud sample in silence makes exactly its own hop audible, whatever its sign.
    struct Case {
        std::size_t at;
        std::int16_t value;
        std::size_t audibleHop;
    };
    const Case cases[] = {{0, 100, 0},      {511, -100, 0}, {512, 100, 1},
                          {767, -32768, 1}, {768, 9, 2},    {5000, 32767, (5000 - 512) / 256 + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " at " << c.at);
        std::vector<std::int16_t> mono(8000, 0);
        mono[c.at] = c.value;
        for (const Layout& layout : {Layout{"mono", 11025, 1, 1}, Layout{"stereo", 11025, 2, 1}}) {
            const auto hops = profileOf(mono, layout, 1000);
            for (std::size_t t = 0; t < hops.size(); ++t)
                EXPECT_EQ(hops[t].silent, t != c.audibleHop) << layout.name << ", hop " << t;
        }
    }
}

std::vector<std::int16_t> quarterRate(std::span<const float> input, std::size_t piece)
{
    QuarterRate filter;
    std::vector<std::int16_t> out;
    for (std::size_t at = 0; at < input.size(); at += piece)
        filter.push(input.subspan(at, std::min(piece, input.size() - at)), out);
    return out;
}

TEST(QuarterRateTest, TheOutputDoesNotDependOnHowTheInputIsSplit)
{
    std::vector<float> input = tone(440, 44100, 20000, 0.5);
    const std::vector<float> high = tone(9000, 44100, input.size(), 0.3, 0.5);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] += high[i];
    const auto whole = quarterRate(input, input.size());
    EXPECT_EQ(whole.size(), input.size() / 4);
    // The decoder's frames (1152 and 576 samples), odd pieces, and pieces shorter than the filters.
    for (const std::size_t piece : {1u, 3u, 7u, 576u, 1152u, 1153u})
        EXPECT_EQ(quarterRate(input, piece), whole) << "pieces of " << piece;
}

double rmsAfterSettling(const std::vector<std::int16_t>& samples)
{
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = 100; i < samples.size(); ++i, ++count) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count)) / 32768;
}

TEST(QuarterRateTest, KeepsTheDetectorsBandAndRemovesWhatWouldFoldIntoIt)
{
    struct Case {
        double hz;
        double minGainDb, maxGainDb;
    };
    // At 44.1 kHz the quarter rate's Nyquist frequency is 5.5 kHz: up to 4.5 kHz passes, and 7-16 kHz, which
    // would fold down onto 0-4 kHz, is gone.
    const Case cases[] = {{100, -0.1, 0.1},  {1000, -0.1, 0.1},  {4000, -0.5, 0.1}, {7000, -200, -40},
                          {9000, -200, -40}, {12000, -200, -40}, {16000, -200, -40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        const auto out = quarterRate(tone(c.hz, 44100, 44100, 0.5), 1152);
        const double gainDb = 20 * std::log10(std::max(rmsAfterSettling(out), 1e-10) / (0.5 / std::sqrt(2.0)));
        EXPECT_GE(gainDb, c.minGainDb);
        EXPECT_LE(gainDb, c.maxGainDb);
    }
}

TEST(QuarterRateTest, FullScaleIsClampedAndRoundedToSixteenBits)
{
    struct Case {
        float level;
        std::int16_t expected;
    };
    const Case cases[] = {{1.5f, 32767},         {1.0f, 32767},           {-1.0f, -32768},
                          {-2.0f, -32768},       {0.5f, 16384},           {100.3f / 32768, 100},
                          {100.7f / 32768, 101}, {-100.7f / 32768, -101}, {0.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const std::vector<float> level(4000, c.level);
        const auto out = quarterRate(level, 1152);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), c.expected);  // the filters pass a steady level unchanged, within float rounding
    }
}

}  // namespace
}  // namespace quindle
