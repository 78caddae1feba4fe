/*
 * Moves files into a quarantine folder and back, keeping each file's absolute origin in a record
 * of the same name under a hidden subfolder. quarantineFile writes the record before the move;
 * quarantinedFiles pairs records with regular files; restoreFile moves a file back and then drops
 * its record.
 */
#include "Quarantine.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "FreeName.h"
#include "model/FileOperations.h"

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

fs::path recordsFolder(const fs::path& quarantine)
{
    // A record shares its file's name, so one is found from the other by swapping folders.
    return quarantine / ".quindle-origins";
}

// Written beside and renamed into place, so a record is whole or absent.
std::error_code writeRecord(const fs::path& record, const fs::path& origin)
{
    const fs::path temporary = record.native() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << origin.native();
        if (!out.flush()) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return std::make_error_code(std::errc::io_error);
        }
    }
    std::error_code error;
    fs::rename(temporary, record, error);
    if (error) fs::remove(temporary, error);
    return error;
}

}  // namespace

std::error_code quarantineFile(const fs::path& file, const fs::path& quarantine, fs::path& movedTo)
{
    std::error_code error;
    fs::create_directories(recordsFolder(quarantine), error);
    if (error) return error;
    // Absolute and normalized, so the file can go back whatever the working directory is later.
    const fs::path origin = fs::absolute(file, error).lexically_normal();
    if (error) return error;
    // At most 100 names are tried; after that, the last move's error is returned.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path name = freeName(quarantine, file.filename());
        const fs::path record = recordsFolder(quarantine) / name;
        if ((error = writeRecord(record, origin))) return error;
        error = harbrook::fileops::MoveFile(file, quarantine / name);
        if (!error) {
            movedTo = quarantine / name;
            return {};
        }
        // A failed move leaves no record for a file that never arrived.
        std::error_code ignored;
        fs::remove(record, ignored);
        // Taken in the meantime by someone else: the next free name.
        if (error != std::errc::file_exists) return error;
    }
    return error;
}

std::vector<QuarantinedFile> quarantinedFiles(const fs::path& quarantine)
{
    std::vector<QuarantinedFile> found;
    std::error_code ec;
    for (fs::directory_iterator it(recordsFolder(quarantine), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const fs::path file = quarantine / it->path().filename();
        std::error_code typeError;
        // A record whose file is gone or is not a regular file (a link or a folder) is skipped.
        if (!fs::is_regular_file(fs::symlink_status(file, typeError))) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string origin((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only a record holding an absolute path counts.
        if (origin.empty() || origin.front() != '/') continue;
        found.push_back({file, origin});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
    return found;
}

std::error_code restoreFile(const QuarantinedFile& item, fs::path& restoredTo)
{
    const fs::path folder = item.origin.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The free name is looked for again on each try, so a name taken between that check and
        // the move is retried.
        const fs::path target = folder / freeName(folder, item.origin.filename());
        error = harbrook::fileops::MoveFile(item.file, target);
        if (!error) {
            restoredTo = target;
            std::error_code ignored;
            // Dropped only after the move succeeded; a record left behind has no file and is
            // skipped in later listings.
            fs::remove(recordsFolder(item.file.parent_path()) / item.file.filename(), ignored);
            return {};
        }
        if (error != std::errc::file_exists) return error;
    }
    return error;
}

}  // namespace quindle::window
