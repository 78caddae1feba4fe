#include "model/FolderScan.h"

#include "model/FileExtension.h"
#include "model/NameOrder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace harbrook {
namespace {

// Closes the directory stream however the scan ends.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool maybeRegular(unsigned char type)
{
    // Links are followed below; unknown types need a stat to tell.
    return type == DT_REG || type == DT_LNK || type == DT_UNKNOWN;
}

double creationDate(const struct statx& details)
{
    // Not every file system records a birth time; the modification time is the next best.
    const struct statx_timestamp& stamp = (details.stx_mask & STATX_BTIME) != 0 ? details.stx_btime : details.stx_mtime;
    return dateFromUnixTime(stamp.tv_sec, stamp.tv_nsec);
}

}  // namespace

bool isPartialName(const QString& name, bool* isBackup)
{
    const QString extension = FileExtension(name).toLower();
    const bool backup = extension == u"backup";
    if (isBackup != nullptr) *isBackup = backup;
    return backup || extension == u"dat";
}

FolderContents scanFolder(const std::filesystem::path& folder, std::error_code& error)
{
    error.clear();
    FolderContents contents;
    const DirHandle dir(opendir(folder.c_str()));
    if (!dir) {
        error.assign(errno, std::generic_category());
        return contents;
    }
    const int dirFd = dirfd(dir.get());
    const auto sharedFolder = std::make_shared<const std::filesystem::path>(folder);

    while (const dirent* item = readdir(dir.get())) {
        const char* rawName = item->d_name;
        if (std::strcmp(rawName, ".") == 0 || std::strcmp(rawName, "..") == 0) continue;
        if (!maybeRegular(item->d_type)) continue;

        struct statx details {};
        // A FIFO or device behind a link would hang or harm a later copy, so only regular
        // targets are kept; a dangling link fails here and is left out.
        if (statx(dirFd, rawName, AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME,
                  &details) != 0) {
            continue;
        }
        if (!S_ISREG(details.stx_mode)) continue;

        FileEntry entry;
        entry.RawName = rawName;
        entry.Name = displayName(entry.RawName);
        entry.Size = static_cast<std::int64_t>(details.stx_size);
        entry.DateCreated = creationDate(details);
        entry.Folder = sharedFolder;
        bool backup = false;
        if (isPartialName(entry.Name, &backup)) {
            entry.IsBackup = backup;
            contents.partials.push_back(std::move(entry));
        } else {
            contents.files.push_back(std::move(entry));
        }
    }
    sortByName(contents.files);
    sortByName(contents.partials);
    return contents;
}

}  // namespace harbrook
