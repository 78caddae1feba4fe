#pragma once

#include "model/FileEntry.h"

#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <QString>

#include <filesystem>

namespace harbrook {

// The "List Format" choices.
enum class ListFormat { Text, Html, Xml };

// The three list documents. Each lists `sortedList` in its order and returns the whole document,
// lines ending in CR LF and no line break after the last line. The text and HTML documents also
// show the folder and the date; sizes are in megabytes with the locale's decimal separator.
[[nodiscard]] QString TextFileList(const FileEntries& sortedList, const std::filesystem::path& currentFolder,
                                   const QDate& date, const QLocale& locale = QLocale());
// One line of HTML. File names come from other people's downloads and the page opens in a browser,
// so markup characters are escaped and every character beyond printable ASCII, in the names, the
// folder and the size figures alike, is a numeric reference (U+FFFD for those HTML forbids): the
// page is plain ASCII on one line and shows the right names whatever encoding the browser guesses.
[[nodiscard]] QString HtmlFileList(const FileEntries& sortedList, const std::filesystem::path& currentFolder,
                                   const QDate& date, const QLocale& locale = QLocale());
// An XML document declared as ISO-8859-1: Latin-1 characters stay, every other one is a numeric
// reference, and characters XML cannot carry at all become U+FFFD, so the file always parses.
[[nodiscard]] QString XmlFileList(const FileEntries& sortedList);

// The bytes written to the list file: UTF-8 for the text document; the HTML and XML documents hold
// only characters of their declared 8-bit encoding already.
[[nodiscard]] QByteArray listFileBytes(ListFormat format, const QString& document);

}  // namespace harbrook
