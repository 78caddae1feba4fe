#pragma once

#include <QString>

#include <filesystem>

class QWidget;

namespace harbrook {

// Asks where to save a file, modal to `parent`. `filter` is a description and its patterns
// separated by one NUL ("Text Files (*.txt)", NUL, "*.txt"); a plain Qt filter also works.
// The dialog starts in `initialFolder` (empty: the user's home folder) with `defaultName` in the name box,
// adds no extension to a typed name and asks nothing about overwriting: the caller decides. A
// suggestion longer than a file name may be is cut to fit, keeping its extension, since the dialog
// would refuse it without a word.
// Returns the chosen path, or an empty path when the user cancelled.
[[nodiscard]] std::filesystem::path ShowSaveDialog(QWidget* parent, const QString& title, const QString& filter,
                                                   const std::filesystem::path& initialFolder,
                                                   const QString& defaultName);

// `name` cut to fit a file name of at most `maxBytes` bytes in the file-system encoding: the end of
// the stem goes, whole characters at a time, and the extension stays. A name that fits is returned
// unchanged; so is one whose extension alone would not fit, cut from the end instead.
[[nodiscard]] QString fittingFileName(const QString& name, qsizetype maxBytes);

// The Qt name filter for a description and its patterns: the patterns separated by spaces in the
// parentheses Qt reads, and "*.*" as "*", since Linux names need no dot.
[[nodiscard]] QString qtNameFilter(const QString& filter);

}  // namespace harbrook
