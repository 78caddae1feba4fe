#pragma once

#include "model/FolderModel.h"
#include "platform/Platform.h"

namespace harbrook {

// What the file commands see of the main window's file list: the cursor row, the check marks,
// and the rescan that ends every command that changes the folder.
class FileListPort {
public:
    virtual ~FileListPort() = default;

    [[nodiscard]] virtual int cursorRow() const = 0;  // -1 when no row is current
    virtual void setCursorRow(int row) = 0;
    [[nodiscard]] virtual int rowCount() const = 0;
    [[nodiscard]] virtual bool isChecked(int row) const = 0;
    virtual void setAllChecked(bool checked) = 0;
    // Scans the loaded folder again into the lists.
    virtual void rescan() = 0;
};

// Everything a file command works with.
struct CommandContext {
    Platform& platform;
    FolderModel& model;
    FileListPort& list;
};

}  // namespace harbrook
