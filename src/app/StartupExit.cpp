#include "app/StartupExit.h"

#include "app/Settings.h"
#include "dialogs/FolderChooser.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>

namespace harbrook {

// Yes as default.
constexpr int kSaveQuestionStyle = MessageStyle::YesNo | MessageStyle::Information;
constexpr int kErrorStyle = MessageStyle::Ok | MessageStyle::Error;

void reportUnreadableFolder(Platform& platform, const std::filesystem::path& folder, std::error_code error)
{
    const QString text = QStringLiteral("The folder could not be read:\n\n") % displayName(folder.native()) % u"\n\n" %
                         QString::fromStdString(error.message()) % u'.';
    platform.messageBox(MessageBoxSpec::fromStyle(text, kErrorStyle, applicationTitle()));
}

StartupExit::StartupExit(Platform& platform, FolderModel& model, Loader loadFiles)
    : m_platform(platform), m_model(model), m_loadFiles(std::move(loadFiles))
{
}

QString StartupExit::firstSaveQuestion()
{
    return QStringLiteral(
        "Would you like to save your folder location settings so it's loaded automatically next time you start "
        "Harbrook?");
}

QString StartupExit::changedFolderQuestion()
{
    return QStringLiteral(
        "Would you like to save the location of the currently loaded folder so it will be loaded automatically "
        "next time?");
}

void StartupExit::onActivate()
{
    if (m_model.FolderLoaded || m_startupRunning) return;
    m_startupRunning = true;
    LoadStartupFolder();
    m_startupRunning = false;
}

std::error_code StartupExit::listingError(const std::filesystem::path& folder)
{
    // Every folder lists at least its own "." entry, so a folder that opens and yields an entry
    // is present. Its files can be examined only with search permission as well.
    DIR* const dir = opendir(folder.c_str());
    if (dir == nullptr) return {errno, std::generic_category()};
    errno = 0;
    const bool listed = readdir(dir) != nullptr;
    const int readError = errno;
    closedir(dir);
    if (!listed) return {readError != 0 ? readError : ENOENT, std::generic_category()};
    if (access(folder.c_str(), X_OK) != 0) return {errno, std::generic_category()};
    return {};
}

void StartupExit::LoadStartupFolder()
{
    const std::optional<std::filesystem::path> remembered = readRememberedFolder(m_platform);
    const std::error_code error = remembered ? listingError(*remembered) : std::error_code();
    if (remembered && !error) {
        m_model.CurrentFolder = withTrailingSeparator(*remembered);
    } else {
        // A folder that is gone simply leads to the chooser; one that is there but cannot be read
        // would leave the user wondering why it was not loaded.
        if (remembered && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
            reportUnreadableFolder(m_platform, *remembered, error);
        ChooseFolder();
    }
    m_loadFiles(m_model.CurrentFolder);
}

void StartupExit::ChooseFolder()
{
    m_model.CurrentFolder = PickFolder(m_platform, true, m_model);
}

void StartupExit::loadNewFolder()
{
    ChooseFolder();
    m_loadFiles(m_model.CurrentFolder);
}

void StartupExit::refresh()
{
    m_loadFiles(m_model.CurrentFolder);
}

void StartupExit::SaveSettings()
{
    if (m_model.CurrentFolder.empty()) return;  // nothing was ever loaded, so nothing to remember
    const std::optional<std::filesystem::path> remembered = readRememberedFolder(m_platform);
    QString question;
    if (!remembered) {
        question = firstSaveQuestion();
    } else if (withTrailingSeparator(*remembered).native() != m_model.CurrentFolder.native()) {
        // Folder names on Linux are case-sensitive, so the comparison is exact.
        question = changedFolderQuestion();
    } else {
        return;
    }
    const MessageBoxSpec box = MessageBoxSpec::fromStyle(question, kSaveQuestionStyle, applicationTitle());
    if (m_platform.messageBox(box) == MessageAnswer::Yes) storeRememberedFolder(m_platform, m_model.CurrentFolder);
}

}  // namespace harbrook
