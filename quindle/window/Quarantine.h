#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace quindle::window {

// Moves a file into the quarantine folder (made when missing) and remembers where it came from. A
// name already in use there gets a free one ("name (2).mp3"); nothing is ever replaced. The
// origin is kept beside the file, in the hidden folder ".quindle-origins", so the file can go back
// even after the scanner was closed. `movedTo` receives the file's new path.
std::error_code quarantineFile(const std::filesystem::path& file, const std::filesystem::path& quarantine,
                               std::filesystem::path& movedTo);

struct QuarantinedFile {
    std::filesystem::path file;    // in the quarantine folder
    std::filesystem::path origin;  // where it was when it was moved there
};

// The files in the quarantine folder whose origin is known, by name.
std::vector<QuarantinedFile> quarantinedFiles(const std::filesystem::path& quarantine);

// Puts a file back where it came from (its folder is made again when it is gone). When that name
// is taken by now, the file gets a free one beside it. `restoredTo` receives the path it got.
std::error_code restoreFile(const QuarantinedFile& item, std::filesystem::path& restoredTo);

}  // namespace quindle::window
