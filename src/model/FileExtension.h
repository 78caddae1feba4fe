#pragma once

#include <QString>

namespace harbrook {

// The text after the last "." of a file name; the whole name when it has no ".", and the empty
// text when it ends with ".". Used by the scan to tell incomplete downloads from other files.
[[nodiscard]] QString FileExtension(const QString& name);

}  // namespace harbrook
