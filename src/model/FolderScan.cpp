#include "model/FolderScan.h"

#include "model/NameOrder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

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
    // Compared in place: the scan asks this of every file, and a copy per name would show.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QStringView extension = dot < 0 ? QStringView(name) : QStringView(name).mid(dot + 1);
    const bool backup = extension.compare(u"backup", Qt::CaseInsensitive) == 0;
    if (isBackup != nullptr) *isBackup = backup;
    return backup || extension.compare(u"dat", Qt::CaseInsensitive) == 0;
}

namespace {

// One share of the folder's names, examined, split and sorted by one thread.
struct SortedShare {
    NameSortedEntries files;
    NameSortedEntries partials;
};

SortedShare examineShare(int dirFd, std::vector<std::string>& names, std::size_t begin, std::size_t end,
                         const std::shared_ptr<const std::filesystem::path>& folder)
{
    FileEntries files;
    FileEntries partials;
    for (std::size_t index = begin; index < end; ++index) {
        struct statx details {};
        // A FIFO or device behind a link would hang or harm a later copy, so only regular
        // targets are kept; a dangling link, or a file gone since it was listed, fails here.
        if (statx(dirFd, names[index].c_str(), AT_STATX_SYNC_AS_STAT,
                  STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME, &details) != 0 ||
            !S_ISREG(details.stx_mode)) {
            continue;
        }
        FileEntry entry;
        entry.RawName = std::move(names[index]);
        entry.Name = displayName(entry.RawName);
        entry.Size = static_cast<std::int64_t>(details.stx_size);
        entry.DateCreated = creationDate(details);
        entry.Folder = folder;
        bool backup = false;
        if (isPartialName(entry.Name, &backup)) {
            entry.IsBackup = backup;
            partials.push_back(std::move(entry));
        } else {
            files.push_back(std::move(entry));
        }
    }
    return {sortedByName(std::move(files)), sortedByName(std::move(partials))};
}

// Below this many names a second thread costs more than it saves.
constexpr std::size_t kNamesWorthASecondThread = 2000;

}  // namespace

FolderContents scanFolder(const std::filesystem::path& folder, std::error_code& error)
{
    error.clear();
    FolderContents contents;
    const DirHandle dir(opendir(folder.c_str()));
    // Without search permission the names can be listed but no file examined: the folder is as
    // unreadable as one that does not open.
    if (!dir || access(folder.c_str(), X_OK) != 0) {
        error.assign(errno, std::generic_category());
        return contents;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* item = readdir(dir.get());
        if (item == nullptr) {
            // A listing cut short by a read error would look complete: say so, and keep what was read.
            if (errno != 0) error.assign(errno, std::generic_category());
            break;
        }
        const char* rawName = item->d_name;
        if (std::strcmp(rawName, ".") == 0 || std::strcmp(rawName, "..") == 0) continue;
        if (maybeRegular(item->d_type)) names.emplace_back(rawName);
    }

    // Examining each file is most of the work, so large folders are shared between two threads.
    const int dirFd = dirfd(dir.get());
    const auto sharedFolder = std::make_shared<const std::filesystem::path>(folder);
    const std::size_t half = names.size() >= kNamesWorthASecondThread ? names.size() / 2 : names.size();
    std::future<SortedShare> second = std::async(std::launch::deferred, [] { return SortedShare{}; });
    if (half < names.size()) {
        second = std::async(std::launch::async, examineShare, dirFd, std::ref(names), half, names.size(),
                            std::cref(sharedFolder));
    }
    SortedShare first = examineShare(dirFd, names, 0, half, sharedFolder);
    SortedShare rest = second.get();
    contents.files = mergeByName(std::move(first.files), std::move(rest.files));
    contents.partials = mergeByName(std::move(first.partials), std::move(rest.partials));
    return contents;
}

}  // namespace harbrook
