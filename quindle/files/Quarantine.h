#pragma once
// The Quarantine folder: files taken out of a download folder, each with a record of where it came from, so
// that it can go back even after the scanner was closed. No Qt: the window and the command line share it.
//
// The folder is `FOLDER/Quarantine`, the records are in `FOLDER/Quarantine/.quindle-origins`, one file per
// quarantined file under the same name, holding the original's full path. A download folder comes from
// strangers, so whatever it holds is not trusted: the Quarantine folder and its records folder are opened
// without following links and must be real folders of this user, and a record only ever sends a file back
// into FOLDER's own tree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "files/AtFolder.h"

namespace quindle {

// The Quarantine folder of `folder`: where files checked there are put away.
std::filesystem::path quarantineFolder(const std::filesystem::path& folder);

// Whether `folder` is a Quarantine folder that Quindle filled: named so and holding Quindle's records of where
// its files came from (a folder the user named "Quarantine" for music of their own is not one).
bool isQuindleQuarantine(const std::filesystem::path& folder);

// Which file a name stood for when it was read: a file put in its place since is another one.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Moves a file into the quarantine folder (made when missing) and records where it came from. A name in use
// there (by a file or by a record) gets a free one ("name (2).mp3"); nothing is ever replaced. The record
// claims its name atomically, is flushed to disk with its folder before the file moves, and only a record this
// call wrote is ever removed again. With `expected`, only that file is moved: one that took its name meanwhile
// (a second repair's result) stays, or goes back, and the call fails with ReplacedMeanwhile. `movedTo`
// receives the file's new path.
std::error_code quarantineFile(const std::filesystem::path& file, const std::filesystem::path& quarantine,
                               std::filesystem::path& movedTo, const std::optional<FileIdentity>& expected = {});

struct QuarantinedFile {
    std::filesystem::path file;    // in the quarantine folder
    std::filesystem::path origin;  // where it was when it was moved there, as recorded
    std::error_code refusal;       // why it may not go back there; empty when it may
};

// The files in the quarantine folder that have a record, by name. `error` tells why the folder could not be
// read (a missing folder is no error, only empty).
std::vector<QuarantinedFile> quarantinedFiles(const std::filesystem::path& quarantine, std::error_code& error);

// Where a recorded origin goes back to, relative to `folder` (the folder the Quarantine folder belongs to):
// the origin made lexically normal must lie inside `folder` (by its path as given or its real path), and not in
// the Quarantine folder itself. Anything else is refused.
std::error_code placeInFolder(const std::filesystem::path& folder, const std::filesystem::path& origin,
                              std::filesystem::path& relative);

// Puts a quarantined file back where it came from, inside the folder its Quarantine folder belongs to (missing
// folders on the way are made again; a link on the way is refused). When that name is taken by now, the file
// gets a free one beside it. `restoredTo` receives the path it got, that folder joined with its place there.
std::error_code restoreFile(const QuarantinedFile& item, std::filesystem::path& restoredTo);

}  // namespace quindle
