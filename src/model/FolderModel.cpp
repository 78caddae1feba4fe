/*
 * Holds the loaded folder's file lists, refilled from a folder scan, and remembers for each dialog
 * the folder last chosen in it.
 */
#include "model/FolderModel.h"

#include "model/FolderScan.h"

namespace harbrook {

std::error_code FolderModel::LoadFiles(const std::filesystem::path& folder)
{
    std::error_code error;
    FolderContents contents = scanFolder(folder, error);
    FileList = std::move(contents.files);
    PartialList = std::move(contents.partials);
    // The lists take whatever the scan returned even on error; only an error-free scan sets
    // FolderLoaded.
    if (!error) FolderLoaded = true;
    return error;
}

std::filesystem::path FolderModel::dialogFolder(FolderDialog dialog) const
{
    const std::filesystem::path& last = m_lastChosen.at(static_cast<std::size_t>(dialog));
    return last.empty() ? CurrentFolder : last;
}

void FolderModel::rememberDialogFolder(FolderDialog dialog, const std::filesystem::path& folder)
{
    m_lastChosen.at(static_cast<std::size_t>(dialog)) = folder;
}

std::filesystem::path withTrailingSeparator(const std::filesystem::path& folder)
{
    std::string text = folder.native();
    // "/a" becomes "/a/", "/a/" stays as it is, and an empty path becomes "/".
    if (text.empty() || text.back() != '/') text.push_back('/');
    return text;
}

}  // namespace harbrook
