// The spectrogram matrix: a tone lands in its row, an earlier encoder's low-pass cut shows as a wall, and files
// without audio, stopped requests and files that change underneath end with a sentence, never a crash.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>

#include "core/signal/Spectrogram.h"
#include "tests/TestFiles.h"

namespace quindle::test {
namespace {

namespace fs = std::filesystem;

class SpectrogramTest : public ::testing::Test {
protected:
    // Made once: a 5 kHz tone, and noise that went through a 128 kbit/s encode (lame cuts it at about 17 kHz)
    // before it was encoded again at 320 kbit/s, the way an upscaled download is made.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(Corpus::get().ok()) << Corpus::get().error();
        folder_ = Corpus::get().folder() / "spectrogram";
        fs::create_directories(folder_);
        const std::string in = "cd '" + folder_.string() + "' && ";
        ASSERT_TRUE(run(in + "sox -n -r 44100 -c 2 tone.wav synth 20 sine 5000 vol 0.5 2>/dev/null && "
                             "lame --quiet -b 320 tone.wav tone.mp3"));
        ASSERT_TRUE(run(in + "sox -n -r 44100 -c 2 noise.wav synth 20 whitenoise vol 0.5 2>/dev/null && "
                             "lame --quiet -b 128 noise.wav low.mp3 && lame --quiet --decode low.mp3 low.wav && "
                             "lame --quiet -b 320 low.wav upscaled.mp3 && lame --quiet -b 320 noise.wav full.mp3"));
    }

    static Spectrogram draw(const fs::path& file, SpectrogramOptions options = {})
    {
        Spectrogram result;
        std::string error;
        EXPECT_TRUE(spectrogramOfFile(file, options, result, error)) << error;
        return result;
    }

    // Mean level of the rows between two frequencies, over every column.
    static double meanDb(const Spectrogram& s, double fromHz, double toHz)
    {
        double sum = 0;
        int count = 0;
        for (int column = 0; column < s.columns; ++column)
            for (int row = 0; row < s.rows; ++row)
                if (s.rowHz(row) >= fromHz && s.rowHz(row) <= toHz) sum += s.at(column, row), ++count;
        return count ? sum / count : -1000;
    }

    static inline fs::path folder_;
};

TEST_F(SpectrogramTest, AToneIsLoudestInItsOwnRowInEveryColumn)
{
    SpectrogramOptions options;
    options.columns = 300;
    const Spectrogram s = draw(folder_ / "tone.mp3", options);
    ASSERT_EQ(s.columns, 300);
    EXPECT_EQ(s.rows, 1025);
    EXPECT_EQ(s.sampleRate, 44100);
    EXPECT_NEAR(s.seconds, 20.0, 0.1);
    EXPECT_NEAR(s.rowHz(s.rows - 1), s.nyquistHz(), 1e-9);
    for (int column = 0; column < s.columns; ++column) {
        int loudest = 0;
        for (int row = 1; row < s.rows; ++row)
            if (s.at(column, row) > s.at(column, loudest)) loudest = row;
        ASSERT_NEAR(s.rowHz(loudest), 5000.0, s.rowHz(1)) << "column " << column;
        // Full scale is 0 dB: half of it mixed from two equal channels is about -6 dB. The last column holds the
        // encoder's padding, which the decoder leaves out.
        if (column + 1 < s.columns) {
            ASSERT_NEAR(s.at(column, loudest), -6.0, 3.0) << "column " << column;
        }
    }
}

// Noise encoded once at 320 kbit/s reaches 19 kHz and more; the same noise upscaled from 128 kbit/s stops dead
// at the first encoder's low-pass.
TEST_F(SpectrogramTest, AnUpscaledFileShowsTheEarlierEncodersCut)
{
    for (const int columns : {1, 64, 1000}) {
        SpectrogramOptions options;
        options.columns = columns;
        const Spectrogram full = draw(folder_ / "full.mp3", options);
        const Spectrogram upscaled = draw(folder_ / "upscaled.mp3", options);
        const double fullBand = meanDb(full, 8000, 15000);
        EXPECT_GT(meanDb(full, 18000, 19000), fullBand - 15) << columns;
        EXPECT_NEAR(meanDb(upscaled, 8000, 15000), fullBand, 3) << columns;
        EXPECT_LT(meanDb(upscaled, 18000, 19000), fullBand - 40) << columns;
    }
}

// More columns than blocks of audio, and a clip shorter than one block: every column still has something.
TEST_F(SpectrogramTest, ShortStreamsFillEveryColumn)
{
    SpectrogramOptions options;
    options.columns = 2000;
    options.blocksPerColumn = 1;
    const fs::path clip = folder_ / "clip.mp3";
    ASSERT_TRUE(run("cd '" + folder_.string() +
                    "' && sox tone.wav clip.wav trim 0 0.03 && "
                    "lame --quiet -b 320 clip.wav clip.mp3"));
    for (const fs::path& file : {folder_ / "tone.mp3", clip}) {
        const Spectrogram s = draw(file, options);
        for (int column = 0; column < s.columns; ++column) ASSERT_FALSE(std::isnan(s.at(column, 0))) << column;
    }
}

TEST_F(SpectrogramTest, FilesWithoutAudioStoppedRequestsAndChangingFilesFailWithAReason)
{
    Spectrogram s;
    std::string error;
    EXPECT_FALSE(spectrogramOfFile(Corpus::get().path("tone.wav"), {}, s, error));
    EXPECT_EQ(error, "There is no MPEG audio in this file to draw.");
    EXPECT_FALSE(spectrogramOfFile(folder_ / "missing.mp3", {}, s, error));
    EXPECT_EQ(error, "No such file or directory");

    std::atomic<bool> stop{true};
    SpectrogramOptions stopped;
    stopped.stop = &stop;
    EXPECT_FALSE(spectrogramOfFile(folder_ / "tone.mp3", stopped, s, error));
    EXPECT_EQ(error, "stopped");

    // Cut short in the middle of decoding: the pages past the new end vanish from the map.
    const fs::path file = folder_ / "shrinking.mp3";
    fs::copy_file(folder_ / "tone.mp3", file, fs::copy_options::overwrite_existing);
    SpectrogramOptions shrinking;
    shrinking.checkpoint = [&](std::uint64_t samples) {
        if (samples > 44100 * 5) {
            ASSERT_EQ(truncate(file.c_str(), 10000), 0);
        }
    };
    EXPECT_FALSE(spectrogramOfFile(file, shrinking, s, error));
    EXPECT_EQ(error.rfind("The file changed while its spectrum was being drawn: it shrank from ", 0), 0u) << error;

    fs::copy_file(folder_ / "tone.mp3", file, fs::copy_options::overwrite_existing);
    SpectrogramOptions vanishing;
    vanishing.checkpoint = [&](std::uint64_t) { fs::remove(file); };
    EXPECT_FALSE(spectrogramOfFile(file, vanishing, s, error));
    EXPECT_EQ(error.rfind("The file changed while its spectrum was being drawn: ", 0), 0u) << error;
}

}  // namespace
}  // namespace quindle::test
