#pragma once
// What a repair could not bring back, kept beside the original in the Quarantine folder: when a file missing
// audio at its start or end is mended and nothing left in it can show that (no encoder's record of the whole
// length), a record in `Quarantine/.quindle-missing` says what is missing, tied to the repaired audio. A later
// check of that audio, under any name and with or without remembered results, finds the record in the
// Quarantine folder of the file's folder or of any folder above it, and the file reads INCOMPLETE instead of OK.
// Nothing is written into the user's file beyond the repair itself.

#include <filesystem>
#include <string>
#include <system_error>

#include "core/repair/Repair.h"

namespace quindle {

// Writes the record into `quarantine` (made when missing, with the rules of the Quarantine folder: a real folder
// of this user, never followed through a link), whole or not at all, flushed to disk. `file` is the repaired
// file's path, kept only to be read by people.
std::error_code recordMissingAudio(const std::filesystem::path& quarantine, const std::filesystem::path& file,
                                   const AudioFingerprint& fingerprint, const std::string& missing);

// Adds to `report` (of the file at `path`, just checked) the finding `repaired-missing` when a record matches its
// audio. Reads nothing when no Quarantine folder on the way up holds records, or the report already tells
// missing audio or damage.
void addRecordedMissingAudio(const std::filesystem::path& path, Report& report);

}  // namespace quindle
