#pragma once

#include "model/FolderModel.h"
#include "platform/Platform.h"

#include <functional>
#include <optional>
#include <string>

namespace harbrook {

// The three commands on the incomplete downloads (`PartialList`) of the loaded folder. Each asks
// first; No ends it before anything is touched. Otherwise it walks `PartialList`, going on past a
// file that fails, calls `rescan` (which must scan `CurrentFolder` again), shows its closing notice
// and then, only when a file failed, one error box naming each failed file and the reason.

// Copies every incomplete download to "<name>.BACKUP" beside it, replacing an earlier backup only
// with a complete copy.
void cmbBackup_Click(Platform& platform, const FolderModel& model, const std::function<void()>& rescan);

// Copies every backup over the file it was made from; the backup stays.
void cmdRestoreBackup_Click(Platform& platform, const FolderModel& model, const std::function<void()>& rescan);

// Deletes every backup, read-only ones included.
void cmdDelBackup_Click(Platform& platform, const FolderModel& model, const std::function<void()>& rescan);

// The raw name a backup restores to: its name less ".BACKUP" (any case). Nothing for a name that
// would leave no file name ("backup", ".backup", "..backup"), so a restore never aims at a folder.
[[nodiscard]] std::optional<std::string> restoreTargetName(const std::string& backupRawName);

}  // namespace harbrook
