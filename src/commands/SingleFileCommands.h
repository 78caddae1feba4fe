#pragma once

#include "commands/FileListPort.h"

#include <QLocale>

namespace harbrook {

// Commands on the file under the list cursor. With no current row each of them does nothing.

void cmdOpen_Click(CommandContext& context);  // the "Open File" button
void mnuOpen_Click(CommandContext& context);  // the context menu's "Open"
void OpenEntry(CommandContext& context, int index);
// Copies the current file to a place chosen in the save dialog; an existing file there is replaced.
void cmdCopy_Click(CommandContext& context);
// Asks for a new name until it is free, renames the file within its folder, then rescans.
void cmdRename_Click(CommandContext& context);
// Asks, then deletes the current file (never a read-only one) and rescans.
void mnuDELETE_Click(CommandContext& context);
void DeleteEntry(CommandContext& context, int index);
void mnuPROPERTIES_Click(CommandContext& context, const QLocale& locale = QLocale());

// The "File Properties" text of one entry.
[[nodiscard]] QString filePropertiesText(const FileEntry& entry, const QLocale& locale);

}  // namespace harbrook
