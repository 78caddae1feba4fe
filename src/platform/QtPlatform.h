#pragma once

#include "platform/Platform.h"

#include <QPointer>
#include <QWidget>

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
    std::filesystem::path chooseFolder(const QString& title) override;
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
    QPointer<QWidget> m_parent;
};

// Starts a program without a shell and without waiting for it; arguments pass as raw bytes.
// A program named without a "/" is looked up on PATH. It gets this program's environment with the
// "NAME=value" entries of `environment` added or put in place of those of the same name.
bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {});

}  // namespace harbrook
