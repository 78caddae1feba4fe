#include "core/signal/Spectrogram.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/check/Analyzer.h"
#include "core/decode/FullRateDecoder.h"
#include "core/input/MappedFile.h"
#include "core/signal/PowerSpectrum.h"

namespace quindle {

namespace {

// Where the blocks of each column start, in samples, in the order the decoder reaches them. Each column gets
// as many blocks as fit into its share of the stream (at least one, at most the cap), placed at the centres of
// equal parts of it; a block may reach into the neighbouring columns when a column is shorter than a block.
class BlockPlan {
public:
    BlockPlan(std::uint64_t totalSamples, int columns, std::size_t blockSize, int cap)
        : total_(totalSamples), columns_(columns), blockSize_(blockSize), cap_(cap)
    {
        enterColumn(0);
    }

    bool done() const { return column_ >= columns_; }
    int column() const { return column_; }
    std::uint64_t start() const { return start_; }

    void next()
    {
        if (++block_ < blocks_) return place();
        enterColumn(column_ + 1);
    }

private:
    std::uint64_t columnBegin(int column) const { return total_ * std::uint64_t(column) / std::uint64_t(columns_); }

    void enterColumn(int column)
    {
        column_ = column;
        if (done()) return;
        begin_ = columnBegin(column);
        span_ = columnBegin(column + 1) - begin_;
        blocks_ = int(std::clamp<std::uint64_t>(span_ / blockSize_, 1, std::uint64_t(cap_)));
        block_ = 0;
        place();
    }

    void place()
    {
        const std::uint64_t centre = begin_ + span_ * std::uint64_t(2 * block_ + 1) / std::uint64_t(2 * blocks_);
        const std::uint64_t latest = total_ > blockSize_ ? total_ - blockSize_ : 0;
        start_ = std::min(centre > blockSize_ / 2 ? centre - blockSize_ / 2 : 0, latest);
    }

    std::uint64_t total_;
    int columns_;
    std::size_t blockSize_;
    int cap_;
    int column_ = 0;
    std::uint64_t begin_ = 0, span_ = 0;
    int blocks_ = 1, block_ = 0;
    std::uint64_t start_ = 0;
};

// Takes the decoded samples as they come, keeps only what the next blocks still need, and adds each block's
// power spectrum to its column.
class ColumnAccumulator {
public:
    ColumnAccumulator(std::uint64_t totalSamples, const SpectrogramOptions& options)
        : plan_(totalSamples, options.columns, options.fftSize, std::max(1, options.blocksPerColumn)),
          spectrum_(options.fftSize),
          rows_(spectrum_.bins()),
          power_(std::size_t(options.columns) * rows_, 0.0),
          blocks_(std::size_t(options.columns), 0),
          blockPower_(rows_)
    {
    }

    // False once every block is done: the rest of the stream is not needed.
    bool add(std::span<const float> samples)
    {
        held_.insert(held_.end(), samples.begin(), samples.end());
        while (!plan_.done() && plan_.start() + spectrum_.size() <= heldFrom_ + held_.size()) transformNext();
        dropUnneeded();
        return !plan_.done();
    }

    // The stream ended: blocks that begin inside the decoded audio are filled up with silence.
    void finish()
    {
        while (!plan_.done() && plan_.start() < heldFrom_ + held_.size()) {
            held_.resize(std::size_t(plan_.start() - heldFrom_) + spectrum_.size(), 0.0f);
            transformNext();
        }
    }

    void fill(Spectrogram& result) const
    {
        result.rows = int(rows_);
        result.db.assign(power_.size(), std::numeric_limits<float>::quiet_NaN());
        for (std::size_t column = 0; column < blocks_.size(); ++column) {
            if (blocks_[column] == 0) continue;
            for (std::size_t row = 0; row < rows_; ++row) {
                const std::size_t at = column * rows_ + row;
                result.db[at] = powerToDb(float(power_[at] / blocks_[column]));
            }
        }
    }

private:
    void transformNext()
    {
        spectrum_.compute(std::span(held_).subspan(std::size_t(plan_.start() - heldFrom_), spectrum_.size()),
                          blockPower_);
        const std::size_t column = std::size_t(plan_.column());
        double* target = power_.data() + column * rows_;
        for (std::size_t row = 0; row < rows_; ++row) target[row] += blockPower_[row];
        ++blocks_[column];
        plan_.next();
    }

    // Erasing from the front copies what is left, so it waits until most of the buffer can go.
    void dropUnneeded()
    {
        const std::uint64_t keepFrom = plan_.done() ? heldFrom_ + held_.size() : plan_.start();
        const std::size_t unneeded = std::size_t(std::min<std::uint64_t>(keepFrom - heldFrom_, held_.size()));
        if (unneeded < 65536 && unneeded < held_.size()) return;
        held_.erase(held_.begin(), held_.begin() + std::ptrdiff_t(unneeded));
        heldFrom_ += unneeded;
    }

    BlockPlan plan_;
    PowerSpectrum spectrum_;
    std::size_t rows_;
    std::vector<double> power_;
    std::vector<int> blocks_;
    std::vector<float> blockPower_;
    std::vector<float> held_;
    std::uint64_t heldFrom_ = 0;  // the stream's sample that held_[0] is
};

bool validOptions(const SpectrogramOptions& options)
{
    const std::size_t size = options.fftSize;
    return options.columns > 0 && size >= 16 && (size & (size - 1)) == 0;
}

}  // namespace

bool spectrogramOfBytes(Bytes bytes, const SpectrogramOptions& options, Spectrogram& result, std::string& error)
{
    if (!validOptions(options)) {
        error = "the picture has no room";
        return false;
    }
    const auto changed = [&] { return options.mapping && options.mapping->cutShort(); };
    constexpr char kChanged[] = "The file changed while its spectrum was being drawn.";
    Options structureOnly;
    structureOnly.stop = options.stop;
    structureOnly.mapping = options.mapping;
    const Report report = analyzeBytes(bytes, structureOnly);
    if (report.endedEarly != EndedEarly::No) {
        error = report.stopped() ? "stopped" : kChanged;
        return false;
    }
    const StreamSummary& stream = report.stream;
    if (stream.frames == 0 || stream.samples == 0 || stream.audioEnd <= stream.audioBegin ||
        stream.audioEnd > bytes.size()) {
        error = "There is no MPEG audio in this file to draw.";
        return false;
    }

    ColumnAccumulator columns(stream.samples, options);
    bool stopped = false;
    bool cutShort = false;
    long rate = 0;
    std::uint64_t passed = 0;
    const Bytes audio = bytes.subspan(stream.audioBegin, stream.audioEnd - stream.audioBegin);
    const std::size_t decoded = decodeMono(audio, [&](std::span<const float> samples, long sampleRate) {
        stopped = options.stop && options.stop->load(std::memory_order_relaxed);
        cutShort = changed();
        if (stopped || cutShort) return false;
        rate = sampleRate;
        passed += samples.size();
        if (options.checkpoint) options.checkpoint(passed);
        return columns.add(samples);
    });
    if (stopped || cutShort) {
        error = stopped ? "stopped" : kChanged;
        return false;
    }
    if (decoded == 0 || rate <= 0) {
        error = "The audio could not be decoded.";
        return false;
    }
    columns.finish();
    result = Spectrogram{};
    result.columns = options.columns;
    result.fftSize = options.fftSize;
    result.sampleRate = double(rate);
    result.seconds = double(stream.samples) / double(rate);
    columns.fill(result);
    return true;
}

bool spectrogramOfFile(const std::filesystem::path& path, const SpectrogramOptions& options, Spectrogram& result,
                       std::string& error)
{
    MappedFile file;
    if (!file.open(path, error)) return false;
    Spectrogram drawn;
    SpectrogramOptions reading = options;
    reading.mapping = &file;
    const bool ok = spectrogramOfBytes(file.bytes(), reading, drawn, error);
    // A page cut off stops the decoding at once; any change means that what was drawn is not the file.
    if (const std::string change = file.changeSinceOpened(path); !change.empty()) {
        error = "The file changed while its spectrum was being drawn: " + change + ".";
        return false;
    }
    if (!ok) return false;
    result = std::move(drawn);
    return true;
}

}  // namespace quindle
