#pragma once

#include "commands/FileListPort.h"

namespace harbrook {

// Commands on every check-marked row: confirmation first, then the nothing-marked message, then
// (move and copy) the folder chooser once; each marked file in row order, a failing one skipped;
// then the rescan and, only when a file failed, one error box: how many of how many files failed,
// and the first few names with their reasons.
void cmdDeleteSel_Click(CommandContext& context);
void cmdMoveSel_Click(CommandContext& context);
void cmdCopySel_Click(CommandContext& context);

// Marks, or unmarks, every row and puts the cursor on the first. An empty list is left as it is.
void SelectAllItems(FileListPort& list);
void SelectNoItems(FileListPort& list);

}  // namespace harbrook
