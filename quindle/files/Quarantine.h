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

// The repaired file a repair put in the original's place, as it was when it took that place. Restoring the
// original undoes the repair only while that very file holds the name, unchanged: same file (device and inode),
// size and modification time.
struct RepairedCopy {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  // nanoseconds since 1970
    bool operator==(const RepairedCopy&) const = default;
};

// Moves a file into the quarantine folder (made when missing) and records where it came from. A name in use
// there (by a file or by a record) gets a free one ("name (2).mp3"); nothing is ever replaced. The record
// claims its name atomically, is flushed to disk with its folder before the file moves, and only a record this
// call wrote is ever removed again. With `expected`, only that file is moved: one that took its name meanwhile
// (a second repair's result) stays, or goes back, and the call fails with ReplacedMeanwhile. With `repairedCopy`
// the record also says that the file is the original of a repair and which file takes its place. `movedTo`
// receives the file's new path.
std::error_code quarantineFile(const std::filesystem::path& file, const std::filesystem::path& quarantine,
                               std::filesystem::path& movedTo, const std::optional<FileIdentity>& expected = {},
                               const std::optional<RepairedCopy>& repairedCopy = {});

struct QuarantinedFile {
    std::filesystem::path file;                // in the quarantine folder
    std::filesystem::path origin;              // where it was when it was moved there, as recorded
    std::error_code refusal;                   // why it may not go back there; empty when it may
    std::optional<RepairedCopy> repairedCopy;  // when it is the original of a repair: the file put in its place
};

// The files in the quarantine folder that have a record, by name. `error` tells why the folder could not be
// read (a missing folder is no error, only empty).
std::vector<QuarantinedFile> quarantinedFiles(const std::filesystem::path& quarantine, std::error_code& error);

// Where a recorded origin goes back to, relative to `folder` (the folder the Quarantine folder belongs to):
// the origin made lexically normal must lie inside `folder` (by its path as given or its real path), and not in
// the Quarantine folder itself. Anything else is refused.
std::error_code placeInFolder(const std::filesystem::path& folder, const std::filesystem::path& origin,
                              std::filesystem::path& relative);

// What holds a quarantined file's own place now.
enum class PlaceHeldBy {
    Nothing,              // the place is free
    RepairedCopy,         // the repaired file that took the original's place, unchanged
    ChangedRepairedCopy,  // that repaired file, changed since the repair (a tag edited, say)
    OtherFile,            // another file
};

// Restoring the original of a repair undoes the repair: the repaired file goes to the Trash and the original
// takes its own name again. Keeping both leaves the repaired file and gives the original a free name beside it.
enum class RestoreWay { Undo, KeepBoth };

// What a restore does, or would do, with one file.
struct Restore {
    std::filesystem::path place;  // its own place: the Quarantine folder's folder joined with the recorded place
    std::filesystem::path to;     // where it goes: its own place, or a free name beside it
    PlaceHeldBy heldBy = PlaceHeldBy::Nothing;
    bool repairedCopyToTrash = false;  // the repaired file at its place goes to the Trash first
};

// What restoring `item` the given way would do now; nothing is moved. A restore started later looks again.
std::error_code planRestore(const QuarantinedFile& item, RestoreWay way, Restore& plan);

// Puts a quarantined file back where it came from, inside the folder its Quarantine folder belongs to (missing
// folders on the way are made again; a link on the way is refused). The original of a repair whose repaired file
// still holds the name, unchanged, takes its place again (RestoreWay::Undo: the repaired file goes to the Trash,
// and only that file); otherwise, when that name is taken by now, the file gets a free one beside it. `done`
// says what happened.
std::error_code restoreFile(const QuarantinedFile& item, RestoreWay way, Restore& done);

// The same, the way a repair that could not finish puts its original back: `restoredTo` receives the path it got.
std::error_code restoreFile(const QuarantinedFile& item, std::filesystem::path& restoredTo);

}  // namespace quindle
