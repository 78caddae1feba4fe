#include "app/StartupExit.h"

#include "app/Settings.h"
#include "dialogs/FolderChooser.h"

#include <dirent.h>

namespace harbrook {

// MB_YESNO | MB_ICONINFORMATION, Yes as default.
constexpr int kSaveQuestionStyle = 4 + 64;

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

bool StartupExit::canBeListed(const std::filesystem::path& folder)
{
    // Every folder lists at least its own "." entry, so a folder that opens and yields an entry
    // is present; one that cannot be examined counts as missing.
    DIR* const dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    const bool listed = readdir(dir) != nullptr;
    closedir(dir);
    return listed;
}

void StartupExit::LoadStartupFolder()
{
    const std::optional<std::filesystem::path> remembered = readRememberedFolder(m_platform);
    if (remembered && canBeListed(*remembered)) {
        m_model.CurrentFolder = withTrailingSeparator(*remembered);
    } else {
        ChooseFolder();
    }
    m_loadFiles(m_model.CurrentFolder);
}

void StartupExit::ChooseFolder()
{
    m_model.CurrentFolder = PickFolder(m_platform, true);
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
