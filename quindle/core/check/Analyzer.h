#pragma once
// The Quindle analysis core: finds corrupt and fake MP3 files. Widget-free and Qt-free, so the same
// code runs in the command line, the window, the tests and the fuzzer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

// Ordered by weight: a file's verdict is its heaviest finding. Info findings never change the verdict.
enum class Severity { Info, Suspicious, Corrupt, Fake };
enum class Verdict { Ok, Suspicious, Corrupt, Fake };

std::string_view verdictName(Verdict verdict);  // "OK", "SUSPICIOUS", "CORRUPT", "FAKE"
std::string_view severityName(Severity severity);

struct Finding {
    Severity severity = Severity::Info;
    std::string kind;     // short stable identifier for scripts, e.g. "sync-loss"
    std::int64_t offset;  // byte offset in the file the finding is about, -1 when it is about the whole file
    std::string message;  // one plain sentence
};

struct StreamSummary {
    std::string format;         // e.g. "MPEG-1 Layer III, 44100 Hz, joint stereo"; empty when no audio was found
    std::uint64_t frames = 0;   // audio frames, without a Xing/Info/VBRI frame
    std::uint64_t samples = 0;  // per channel
    std::uint32_t sampleRate = 0;
    std::uint64_t audioBegin = 0;  // first byte of the first frame
    std::uint64_t audioEnd = 0;    // one past the last byte of the last frame
    std::uint64_t audioBytes = 0;  // bytes inside frames
    bool freeFormat = false;
    bool vbrHeader = false;
    std::uint32_t encoderLowpassHz = 0;  // the low-pass the LAME tag records, 0 when there is none
    double seconds() const { return sampleRate ? double(samples) / sampleRate : 0.0; }
};

struct Report {
    Verdict verdict = Verdict::Ok;
    std::vector<Finding> findings;
    StreamSummary stream;
    std::uint64_t fileSize = 0;
    bool decoded = false;       // --deep ran
    double decodedSeconds = 0;  // audio length libmpg123 produced
    // --deep: where the audio stops, in Hz, when a finding `transcoded` says it was cut there by an earlier,
    // lower-quality encode; 0 otherwise. The spectrogram marks it.
    double transcodeCutHz = 0;
    bool stopped = false;  // Options::stop ended the check early: the report is incomplete
};

// The encoder's header frame (Xing/Info, or VBRI) at the start of the stream, with the counts it records.
struct VbrHeader {
    std::string kind;  // "Xing", "Info" or "VBRI"
    std::optional<std::uint32_t> frames;
    std::optional<std::uint32_t> bytes;
    std::size_t frameOffset = 0;
    std::size_t frameLength = 0;
    std::size_t fieldOffset = 0;  // where "Xing"/"Info" starts inside the frame; the LAME tag when there is one
    std::size_t framesField = 0;  // where the frame count is stored inside the frame, 0 when it is not
    std::size_t bytesField = 0;   // where the byte count is stored inside the frame, 0 when it is not
    bool hasLameTag = false;
    std::string encoder;
};

// Where the walk found the stream's whole frames. Filled only when asked for (Options::layout): a repair
// rebuilds the file from it, a check needs none of it.
struct FramePlace {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};
struct StreamLayout {
    std::vector<FramePlace> frames;  // in file order; the encoder's header frame first when there is one
    std::optional<VbrHeader> vbr;
};

// The places where a check looks at Options::stop: while it walks the frames, and while it decodes.
enum class Stage { Structure, Decode };

struct Options {
    bool deep = false;  // decode every frame with libmpg123 and examine the audio
    // Set from another thread (the window, when the user cancels a scan or closes it) to end a check early.
    // The check looks at it between stretches of at most 64 KiB of file and between decoded chunks, so even a
    // deep check of a huge file ends within milliseconds.
    const std::atomic<bool>* stop = nullptr;
    // Called wherever the check looks at `stop`, with the byte of the file it has reached. Tests use it to
    // change the file between the steps of a check.
    std::function<void(Stage stage, std::uint64_t offset)> checkpoint = {};
    StreamLayout* layout = nullptr;  // receives where the frames lie, when set
};

// Analyses bytes already in memory (the fuzzer and tests use this directly). A stopped check returns what it
// found so far with `stopped` set.
Report analyzeBytes(std::span<const std::uint8_t> bytes, const Options& options);

// Maps the file into memory and analyses it. On failure returns false and fills `error`; a check ended by
// Options::stop fails with the error "stopped". A file that shrinks, grows, is rewritten, replaced or removed
// while it is being checked does not fail: its report carries the single finding `changed`.
bool analyzeFile(const std::filesystem::path& path, const Options& options, Report& report, std::string& error);

}  // namespace quindle
