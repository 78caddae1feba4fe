#include "model/FolderScan.h"

#include "model/NameOrder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <future>
#include <string_view>
#include <unordered_set>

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

// What download clients call a file while they still write it: "dat" of the older peer-to-peer
// clients, "part" (Firefox, eMule, wget2 and many more), "!qB" (qBittorrent), "crdownload"
// (Chrome and its kin), "aria2" (aria2's control file), "!ut" (uTorrent), "bc!" (BitComet).
constexpr std::array<std::u16string_view, 7> kIncompleteExtensions = {u"dat",   u"part", u"!qB", u"crdownload",
                                                                      u"aria2", u"!ut",  u"bc!"};

// aria2 writes "x" itself while "x.aria2" beside it records its progress.
constexpr std::string_view kAria2Suffix = ".aria2";

bool endsWithAria2Suffix(const std::string& rawName)
{
    if (rawName.size() <= kAria2Suffix.size()) return false;
    const std::string_view tail = std::string_view(rawName).substr(rawName.size() - kAria2Suffix.size());
    return std::equal(tail.begin(), tail.end(), kAria2Suffix.begin(), kAria2Suffix.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The files aria2 is still writing: each name that has a control file beside it.
std::unordered_set<std::string> aria2Downloads(const std::vector<std::string>& rawNames)
{
    std::unordered_set<std::string> downloads;
    for (const std::string& name : rawNames) {
        if (endsWithAria2Suffix(name)) downloads.insert(name.substr(0, name.size() - kAria2Suffix.size()));
    }
    return downloads;
}

}  // namespace

bool isPartialName(const QString& name, bool* isBackup)
{
    // Compared in place: the scan asks this of every file, and a copy per name would show.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QStringView extension = dot < 0 ? QStringView(name) : QStringView(name).mid(dot + 1);
    const bool backup = extension.compare(u"backup", Qt::CaseInsensitive) == 0;
    if (isBackup != nullptr) *isBackup = backup;
    return backup ||
           std::any_of(kIncompleteExtensions.begin(), kIncompleteExtensions.end(), [&](std::u16string_view e) {
               return extension.compare(QStringView(e), Qt::CaseInsensitive) == 0;
           });
}

namespace {

// One share of the folder's names, examined, split and sorted by one thread.
struct SortedShare {
    NameSortedEntries files;
    NameSortedEntries partials;
};

SortedShare examineShare(int dirFd, std::vector<std::string>& names, std::size_t begin, std::size_t end,
                         const std::shared_ptr<const std::filesystem::path>& folder,
                         const std::unordered_set<std::string>& aria2InProgress)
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
        if (isPartialName(entry.Name, &backup) || aria2InProgress.contains(entry.RawName)) {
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
    const std::unordered_set<std::string> aria2InProgress = aria2Downloads(names);
    const int dirFd = dirfd(dir.get());
    const auto sharedFolder = std::make_shared<const std::filesystem::path>(folder);
    const std::size_t half = names.size() >= kNamesWorthASecondThread ? names.size() / 2 : names.size();
    std::future<SortedShare> second = std::async(std::launch::deferred, [] { return SortedShare{}; });
    if (half < names.size()) {
        second = std::async(std::launch::async, examineShare, dirFd, std::ref(names), half, names.size(),
                            std::cref(sharedFolder), std::cref(aria2InProgress));
    }
    SortedShare first = examineShare(dirFd, names, 0, half, sharedFolder, aria2InProgress);
    SortedShare rest = second.get();
    contents.files = mergeByName(std::move(first.files), std::move(rest.files));
    contents.partials = mergeByName(std::move(first.partials), std::move(rest.partials));
    return contents;
}

}  // namespace harbrook
