#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace harbrook {

// One file of the loaded folder. The name is kept as the raw bytes the file system gave, so a name
// that is not valid UTF-8 still reaches the right file; `Name` is only its display form.
struct FileEntry {
    QString Name;              // display form of the name, also the row text
    std::int64_t Size = 0;     // bytes; 64-bit, so downloads of 2 GiB and more show their true size
    double DateCreated = 0.0;  // days since 1899-12-30, time of day as the fraction
    std::string RawName;       // the name's bytes exactly as stored on disk
    bool IsBackup = false;     // extension "backup" (any case)
    std::shared_ptr<const std::filesystem::path> Folder;  // shared by every entry of one scan

    // The full path, joined on demand: a path object per entry would double the scan's memory.
    [[nodiscard]] std::filesystem::path Path() const
    {
        return Folder ? *Folder / RawName : std::filesystem::path(RawName);
    }
};

using FileEntries = std::vector<FileEntry>;

// Converts between the date numbers of FileEntry::DateCreated and Unix time.
[[nodiscard]] double dateFromUnixTime(std::int64_t seconds, std::uint32_t nanoseconds = 0);
[[nodiscard]] std::int64_t unixTimeFromDate(double date);

// Display form of raw name bytes: UTF-8 where valid, U+FFFD for each invalid sequence.
[[nodiscard]] QString displayName(const std::string& rawBytes);

}  // namespace harbrook
