#pragma once

#include "platform/Platform.h"

#include <deque>
#include <map>
#include <stdexcept>

namespace harbrook::test {

// A scripted platform: every dialog is recorded, and answered from the queue the test filled.
// A dialog the test did not script is a test failure (ScriptExhausted is thrown), so a
// forgotten answer can never loop or hang.
class FakePlatform : public Platform {
public:
    struct ScriptExhausted : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    struct StartedProgram {
        std::filesystem::path program;
        std::vector<std::string> arguments;
    };
    struct SaveDialogRequest {
        QString title;
        QString filter;
        std::filesystem::path initialFolder;
        QString defaultName;
    };

    // Answers, consumed in order.
    std::deque<MessageAnswer> messageAnswers;
    std::deque<std::optional<QString>> inputAnswers;
    std::deque<std::filesystem::path> folderAnswers;  // an empty path is Cancel
    std::deque<std::filesystem::path> saveAnswers;    // an empty path is Cancel
    bool scannerOpen = false;                         // what raiseScanner() finds
    bool openSucceeds = true;
    bool startSucceeds = true;
    bool settingsReadable = true;
    std::optional<std::size_t> cancelBatchAfter;   // the user presses Cancel after this many items
    std::optional<std::size_t> cancelBatchDuring;  // ... or while this item is in hand

    // What was shown or done.
    std::vector<MessageBoxSpec> messages;
    std::vector<QString> inputPrompts;
    std::vector<QString> folderTitles;
    std::vector<std::filesystem::path> folderStarts;  // where each folder chooser started
    std::vector<SaveDialogRequest> saveDialogs;
    std::vector<std::filesystem::path> openedFiles;
    std::vector<QString> openedUrls;
    std::vector<StartedProgram> started;
    std::vector<QString> batchTitles;
    int beeps = 0;
    int raises = 0;
    std::vector<std::filesystem::path> raisedFolders;  // the folder each raise asked the scanner to show
    std::map<QString, QVariant> settings;

    MessageAnswer messageBox(const MessageBoxSpec& box) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title, const QString& defaultText) override;
    void beep() override { ++beeps; }
    std::filesystem::path chooseFolder(const QString& title, const std::filesystem::path& startFolder) override;
    std::filesystem::path saveFileDialog(const QString& title, const QString& filter,
                                         const std::filesystem::path& initialFolder,
                                         const QString& defaultName) override;
    bool openFile(const std::filesystem::path& file) override;
    bool openUrl(const QString& url) override;
    bool startProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments) override;
    bool raiseScanner(const std::filesystem::path& folder) override;
    void runBatch(const QString& title, const std::vector<BatchItem>& items, const BatchWork& work) override;
    std::optional<QVariant> readSetting(const QString& key) override;
    bool writeSetting(const QString& key, const QVariant& value) override;
};

}  // namespace harbrook::test
