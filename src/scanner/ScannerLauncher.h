#pragma once

#include "model/FolderModel.h"
#include "platform/Platform.h"

#include <QByteArray>

#include <filesystem>
#include <system_error>

namespace harbrook {

// The carried scanner program: resource id 100 of type "CUSTOM".
constexpr int kScannerResourceId = 100;

// The bytes of a carried resource of type "CUSTOM"; empty when the program carries none.
[[nodiscard]] QByteArray carriedResource(int id);

// The scanner's file name on this platform.
[[nodiscard]] const char* scannerProgramName();

// Makes `destination` hold exactly `bytes`, as a program only its owner may read, write or run.
// A file that already holds them is left alone; otherwise the bytes go to a temporary file beside
// it that replaces it in one step, so no half-written program is ever started.
[[nodiscard]] std::error_code writeProgramFile(const QByteArray& bytes, const std::filesystem::path& destination);

// Writes the carried scanner to `destination` when it is missing or differs from the carried bytes.
std::error_code ExtractResourceFile(int id, const std::filesystem::path& destination);

// The "Corrupt MP3 Scanner" button: makes sure the per-user copy of the scanner in `dataFolder`
// is the carried program, then brings an open scanner window forward on the loaded folder, or else
// starts the scanner (by its full path, no shell) with the loaded folder as its one argument.
// Failures are reported.
void cmdFake_Click(Platform& platform, const FolderModel& model, const QByteArray& carried,
                   const std::filesystem::path& dataFolder);

}  // namespace harbrook
