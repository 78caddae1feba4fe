#pragma once

#include "model/FolderModel.h"
#include "platform/Platform.h"

#include <filesystem>
#include <functional>
#include <system_error>

namespace harbrook {

// Which folder is loaded, from the main window's first activation to its closing: the start-up
// sequence (remembered folder, else the chooser until a folder is chosen), Load New Folder,
// Refresh, and the offer to remember the folder at exit.
class StartupExit {
public:
    using Loader = std::function<void(const std::filesystem::path& folder)>;

    // `loadFiles` scans a folder into the model and the window's lists.
    StartupExit(Platform& platform, FolderModel& model, Loader loadFiles);

    // The main window became active. Starts the start-up sequence until a scan has completed,
    // and never a second one while the first is still waiting for the chooser.
    void onActivate();
    void LoadStartupFolder();
    void ChooseFolder();
    void loadNewFolder();  // File > Load New Folder
    void refresh();        // File > Refresh File List
    // Offers to remember the loaded folder; stores it on Yes only.
    void SaveSettings();

    static QString firstSaveQuestion();
    static QString changedFolderQuestion();

private:
    // Why `folder` cannot be listed and its files examined; no error when it can.
    [[nodiscard]] static std::error_code listingError(const std::filesystem::path& folder);

    Platform& m_platform;
    FolderModel& m_model;
    Loader m_loadFiles;
    bool m_startupRunning = false;
};

// Tells the user, in an error box, that `folder` could not be read and why.
void reportUnreadableFolder(Platform& platform, const std::filesystem::path& folder, std::error_code error);

}  // namespace harbrook
