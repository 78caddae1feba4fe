#pragma once
// The Quindle analysis core: finds corrupt and fake MP3 files. Widget-free and Qt-free, so the same
// code runs in the command line, the window, the tests and the fuzzer.

#include <sys/stat.h>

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

#include "core/mpeg/VbrHeader.h"
#include "core/report/Report.h"

namespace quindle {

class MappedFile;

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
    // The mapping the bytes are read from, when they are a file's: a page of it found cut off (the file shrank)
    // ends the check at its next look, as a change of the file. Bytes in memory have none.
    const MappedFile* mapping = nullptr;
    // analyzeFile: receives the status (fstat) of the very descriptor the check read, when set. A remembered
    // result is tied to it, so that it stands for the bytes that were checked, not for a later look at the name.
    struct stat* checkedStatus = nullptr;
};

// Analyses bytes already in memory (the fuzzer and tests use this directly), or a file's mapped bytes with
// Options::mapping. A check that ends early returns what it found so far, with `endedEarly` saying why.
Report analyzeBytes(std::span<const std::uint8_t> bytes, const Options& options);

// Maps the file into memory and analyses it. On failure returns false and fills `error`; a check ended by
// Options::stop fails with the error "stopped". A file that shrinks, grows, is rewritten, replaced or removed
// while it is being checked does not fail: its report carries the single finding `changed`, and `endedEarly`
// is FileChanged.
bool analyzeFile(const std::filesystem::path& path, const Options& options, Report& report, std::string& error);

}  // namespace quindle
