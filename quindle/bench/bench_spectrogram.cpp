// The spectrum picture of a 5-minute 320 kbit/s file: decoding it at full rate and averaging its spectra into
// the picture's columns (what the details pane, the report and `quindle --spectrogram` wait for), and drawing
// the picture from that. The file is made once with sox and lame in a temporary folder.

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/signal/Spectrogram.h"
#include "window/SpectrogramImage.h"

namespace {

namespace fs = std::filesystem;

const fs::path& fiveMinuteFile()
{
    static QTemporaryDir folder;
    static const fs::path file = [] {
        const fs::path made = fs::path(folder.path().toStdString()) / "five.mp3";
        const std::string command = "cd '" + folder.path().toStdString() +
                                    "' && sox -n -r 44100 -c 2 five.wav synth 300 pinknoise synth 300 sine mix 440 "
                                    "vol 0.3 2>/dev/null && lame --quiet -b 320 five.wav five.mp3 && rm five.wav";
        if (std::system(command.c_str()) != 0) std::abort();
        return made;
    }();
    return file;
}

void computeFiveMinutes(benchmark::State& state)
{
    quindle::SpectrogramOptions options;
    options.columns = int(state.range(0));
    for (auto _ : state) {
        quindle::Spectrogram spectrogram;
        std::string error;
        if (!quindle::spectrogramOfFile(fiveMinuteFile(), options, spectrogram, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(spectrogram.db.data());
    }
}
// The details pane's columns, and the command line's 1000-pixel picture.
BENCHMARK(computeFiveMinutes)->Arg(800)->Arg(952)->Unit(benchmark::kMillisecond)->UseRealTime();

void drawPicture(benchmark::State& state)
{
    quindle::SpectrogramOptions options;
    const QSize size(1000, 400);
    options.columns = quindle::window::spectrogramPlotArea(size).width();
    quindle::Spectrogram spectrogram;
    std::string error;
    if (!quindle::spectrogramOfFile(fiveMinuteFile(), options, spectrogram, error)) state.SkipWithError(error.c_str());
    for (auto _ : state) {
        const QImage image = quindle::window::spectrogramImage(spectrogram, size, 16000);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(drawPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    fiveMinuteFile();  // made before the clock starts
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
