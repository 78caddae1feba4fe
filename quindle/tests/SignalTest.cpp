// The signal pieces under the spectrum and the decoy detectors of a short file: the power spectrum against a
// plain DFT, and the quarter-rate filter's response and its independence from how the decoder cuts its output.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "FullRateDecoder.h"
#include "PowerSpectrum.h"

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
