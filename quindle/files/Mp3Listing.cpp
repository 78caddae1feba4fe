/*
 * Lists the MP3 files under a folder depth first: listMp3Files starts listFolder with that folder
 * as the root used by passesOverFolder throughout, and every level appends to one shared vector,
 * its files before its subfolders.
 */
#include "files/Mp3Listing.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "files/Quarantine.h"

namespace fs = std::filesystem;

namespace quindle {

namespace {

// A null flag never stops the listing.
bool stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

void listFolder(const fs::path& folder, const fs::path& root, bool recursive, std::vector<ListedPath>& listed,
                const std::atomic<bool>* stop)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        // The folder could not be opened, so its error is reported with nothing read.
        listed.push_back({folder, ec, false});
        return;
    }
    std::vector<fs::path> mp3s, subfolders;
    for (; it != fs::directory_iterator() && !stopped(stop); it.increment(ec)) {
        // A failed step ends this folder's reading; the files found so far still follow its error
        // entry.
        if (ec) break;
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        // is_directory follows the link, so only links to folders are skipped; a dangling link
        // named .mp3 is listed.
        if (entry.is_symlink(typeError) && entry.is_directory(typeError)) continue;  // no loops through links
        if (entry.is_directory(typeError)) {
            if (recursive && !passesOverFolder(root, entry.path())) subfolders.push_back(entry.path());
        } else if (hasMp3Extension(entry.path())) {
            mp3s.push_back(entry.path());
        }
    }
    std::sort(mp3s.begin(), mp3s.end());
    std::sort(subfolders.begin(), subfolders.end());
    if (ec) listed.push_back({folder, ec, true});
    for (const fs::path& file : mp3s) listed.push_back({file, {}, false});
    for (const fs::path& sub : subfolders) listFolder(sub, root, recursive, listed, stop);
}

}  // namespace

bool passesOverFolder(const fs::path& root, const fs::path& folder)
{
    return folder == quarantineFolder(root) || isQuindleQuarantine(folder);
}

bool hasMp3Extension(const fs::path& path)
{
    std::string ext = path.extension().string();
    // Going through unsigned char keeps tolower defined for bytes above 127; "Song.MP3" gives
    // ".mp3".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".mp3";
}

std::vector<ListedPath> listMp3Files(const fs::path& folder, bool recursive, const std::atomic<bool>* stop)
{
    std::vector<ListedPath> listed;
    listFolder(folder, folder, recursive, listed, stop);
    return listed;
}

}  // namespace quindle
