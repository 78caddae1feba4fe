#pragma once
// A file's spectrogram: loudness over time and frequency, from 0 Hz to the Nyquist frequency, as a matrix of
// decibels that a picture is drawn from. The high end is what tells a real high-quality encode from a low-quality
// one blown up to a higher bit rate: the earlier encoder's low-pass cut leaves nothing above a fixed frequency.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/input/Bytes.h"

namespace quindle {

class MappedFile;

struct Spectrogram {
    int columns = 0;  // time, from the first to the last sample of the stream
    int rows = 0;     // frequency: row r is r * sampleRate / fftSize Hz, the last row the Nyquist frequency
    std::size_t fftSize = 0;
    double sampleRate = 0;
    double seconds = 0;  // the stream's length, which the columns share out
    // Mean power of the blocks in each column and row, in dB of full scale: db[column * rows + row]. A column
    // the audio never reached (a stream that stops short of its frame count) is NaN.
    std::vector<float> db;

    float at(int column, int row) const { return db[std::size_t(column) * std::size_t(rows) + std::size_t(row)]; }
    double rowHz(int row) const { return double(row) * sampleRate / double(fftSize); }
    double nyquistHz() const { return sampleRate / 2; }
};

struct SpectrogramOptions {
    int columns = 800;
    std::size_t fftSize = 2048;  // a power of two; 2048 gives 21.5 Hz rows at 44.1 kHz
    // At most this many blocks are transformed per column, spread evenly across it: enough to average out one
    // unlucky block, few enough that a long file costs little more than decoding it.
    int blocksPerColumn = 4;
    // Set from another thread to end the work early (a newer request made this one stale); looked at after
    // every decoded frame.
    const std::atomic<bool>* stop = nullptr;
    // Called after every decoded frame with the samples decoded so far. Tests change the file there.
    std::function<void(std::uint64_t samples)> checkpoint = {};
    // The mapping the bytes are read from, when they are a file's: a page of it found cut off (the file shrank)
    // ends the work, which then fails as a change of the file. spectrogramOfFile sets it.
    const MappedFile* mapping = nullptr;
};

// From a file's bytes: finds the MPEG stream with the structure check, decodes it at its own rate and fills
// `result`. False with a sentence in `error` when there is no audio to draw or the mapped file changed, or
// "stopped".
bool spectrogramOfBytes(Bytes bytes, const SpectrogramOptions& options, Spectrogram& result, std::string& error);

// Maps the file and draws from it. A file that changes or vanishes meanwhile (a download still being written)
// fails with a sentence that says so; it never crashes the caller.
bool spectrogramOfFile(const std::filesystem::path& path, const SpectrogramOptions& options, Spectrogram& result,
                       std::string& error);

}  // namespace quindle
