#pragma once
// Lossless repair of structural faults: the frames are kept byte for byte and only what lies around or
// between them, and the counts of the encoder's header frame, change. Qt-free, working on bytes; the file
// side (a temporary file beside the original, quarantine, the final rename) is the caller's.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/check/Analyzer.h"
#include "core/input/Bytes.h"

namespace quindle {

class MappedFile;

// What identifies a stream's audio whatever tags are put around it: its frames, their bytes and a 64-bit hash of
// them. A record of audio a repair could not bring back is tied to it, and stays with the file through tag edits
// and renames, but not to a complete copy downloaded again.
struct AudioFingerprint {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    std::uint64_t hash = 0;
    bool operator==(const AudioFingerprint&) const = default;
};
AudioFingerprint audioFingerprint(Bytes data, const Report& report);

enum class RepairStatus { Repaired, NothingToRepair, Refused };

struct RepairOptions {
    // Also decode the repaired audio and refuse a decoy (silence, loop, noise) or a transcode: a repair must not
    // make a fake look mended.
    bool deep = false;
    const std::atomic<bool>* stop = nullptr;
    // Called where the first check of the file looks at `stop`; tests change the file there.
    std::function<void(Stage stage, std::uint64_t offset)> checkpoint = {};
    // The mapping the bytes are read from, when they are a file's: once a page of it is found cut off (the file
    // shrank while it was read), the repair is refused, since what it built holds zeros where the file ended.
    const MappedFile* mapping = nullptr;
};

struct RepairResult {
    RepairStatus status = RepairStatus::NothingToRepair;
    // Repaired: what was mended, one clause per fault ("Removed 300 bytes of unknown data before the first
    // frame; ..."). Refused: why, in plain words. Nothing to repair: empty.
    std::string summary;
    std::vector<std::uint8_t> bytes;  // the repaired file, when Repaired
    // Repaired: what audio is missing, when the original showed it and nothing in the repaired file can (no
    // encoder's record of the whole length: the end of a file without a LAME tag, a start cut off with its
    // encoder's header). The caller keeps it beside the original in the Quarantine folder (files/LossRecord.h),
    // tied to `fingerprint`, so that a later check still tells it. Empty otherwise.
    std::string missing;
    AudioFingerprint fingerprint;  // of the repaired file's audio, when `missing` is set
    // Repaired: audio is missing at the start or end, told by the repaired file or by `missing`: it reads INCOMPLETE.
    bool stillIncomplete = false;
};

// Decides whether the file's faults can all be mended without touching the audio and, when they can, builds
// the repaired file and checks it again: it must come out free of every fault the repair is for.
RepairResult repairBytes(Bytes data, const RepairOptions& options);

}  // namespace quindle
