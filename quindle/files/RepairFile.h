#pragma once
// Repairs a file on disk: never in place. The repaired bytes go into a new file beside the original, the
// original into the quarantine folder, and only then does the new file take the original's name.

#include <filesystem>
#include <string>

#include "core/repair/Repair.h"

namespace quindle {

enum class FileRepairStatus { Repaired, NothingToRepair, Refused, Error };

struct FileRepair {
    FileRepairStatus status = FileRepairStatus::NothingToRepair;
    std::string message;                // what was mended, why it was refused, or what failed
    std::filesystem::path quarantined;  // where the original went, when Repaired
    bool stillIncomplete = false;       // Repaired, and audio is missing that no repair brings back
};

// The repaired file is written beside the original (without a name, or under a hidden one where the file
// system cannot do that), flushed to disk and read back; the original must not have changed since it was
// read. Then the original moves into `quarantine` (with its origin recorded, so it can be restored) and the
// repaired file takes its name, never replacing a file that took the name meanwhile. A step that fails undoes
// the ones before it: the original is always either in its place or in the quarantine folder, whole.
FileRepair repairFile(const std::filesystem::path& file, const std::filesystem::path& quarantine,
                      const RepairOptions& options);

}  // namespace quindle
