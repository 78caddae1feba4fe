#pragma once

#include "platform/Platform.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace harbrook {

// The real desktop: Qt dialogs, the user's default applications, QSettings.
class QtPlatform : public Platform {
public:
    QtPlatform();

    // The window that owns the dialogs (the main window once it exists).
    void setDialogParent(QWidget* parent) { m_parent = parent; }

    MessageAnswer messageBox(const MessageBoxSpec& box) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title, const QString& defaultText) override;
    void beep() override;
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

private:
    // Hands the file or address to the desktop's opener; when that says nothing could open it, the
    // user is told so in one box, later, on this thread.
    bool openWithDesktop(const std::string& target, const QString& shownName);
    void reportNothingCouldOpen(const QString& shownName);

    QPointer<QWidget> m_parent;
    // Lets an opener that ends after this platform is gone find that out instead of calling it.
    std::shared_ptr<QtPlatform*> m_self = std::make_shared<QtPlatform*>(this);
};

// Starts a program without a shell and without waiting for it; arguments pass as raw bytes.
// A program named without a "/" is looked up on PATH. It gets this program's environment with the
// "NAME=value" entries of `environment` added or put in place of those of the same name. `onExit`, when
// given, is called with the program's wait status when it ends, on a thread of its own.
bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {}, std::function<void(int waitStatus)> onExit = {});

}  // namespace harbrook
