#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace harbrook {

// The classic message-box style numbers: a sum of one button set, at most one icon and, for two
// buttons, which one is the default. Callers name them; the numbers are written only here.
namespace MessageStyle {
constexpr int Ok = 0;
constexpr int YesNo = 4;
constexpr int Error = 16;
constexpr int Question = 32;
constexpr int Warning = 48;
constexpr int Information = 64;
constexpr int SecondButtonDefault = 256;  // No is the default of a Yes/No box

// The bits of each part of a style.
constexpr int ButtonsPart = 0x7;
constexpr int IconPart = 0x70;
constexpr int DefaultButtonPart = 0x300;
}  // namespace MessageStyle

// What a message box looks like. The MessageStyle numbers map onto it through fromStyle().
struct MessageBoxSpec {
    enum class Buttons { Ok, YesNo };
    enum class Icon { None, Error, Question, Warning, Information };

    QString text;
    QString title;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
    bool secondButtonDefault = false;  // No is the default of a Yes/No box

    static MessageBoxSpec fromStyle(const QString& text, int style, const QString& title);
    bool operator==(const MessageBoxSpec&) const = default;
};

enum class MessageAnswer { Ok, Yes, No };

// One file of a batch of file operations, as a progress display names it.
struct BatchItem {
    QString name;
    std::int64_t size = 0;
};

// Told by the work on one item, while it runs, how many of the item's bytes are done. The answer
// false means the user cancelled: the work should abandon the item, leaving it undone.
using BatchItemProgress = std::function<bool(std::int64_t bytesDone)>;
using BatchWork = std::function<void(std::size_t index, const BatchItemProgress& progress)>;

// The application title that every message box without a title of its own carries.
inline QString applicationTitle()
{
    return QStringLiteral("Harbrook");
}

// Everything the program takes from the desktop, behind one seam: the program uses the Qt
// implementation, the tests a scripted one that records what was shown and answers as told.
class Platform {
public:
    virtual ~Platform() = default;

    virtual MessageAnswer messageBox(const MessageBoxSpec& box) = 0;
    // The text typed, or nothing when the user cancelled.
    virtual std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                            const QString& defaultText) = 0;
    virtual void beep() = 0;

    // The folder picked, or an empty path when the user cancelled. The chooser starts in
    // `startFolder` (empty: the user's home folder).
    virtual std::filesystem::path chooseFolder(const QString& title, const std::filesystem::path& startFolder) = 0;
    // The file name picked (not checked for existence), or an empty path when cancelled. The
    // dialog starts in `initialFolder` (empty: the user's home folder).
    virtual std::filesystem::path saveFileDialog(const QString& title, const QString& filter,
                                                 const std::filesystem::path& initialFolder,
                                                 const QString& defaultName) = 0;

    // Opens a file, or a web address, with the user's default application.
    virtual bool openFile(const std::filesystem::path& file) = 0;
    virtual bool openUrl(const QString& url) = 0;
    // Starts a program directly (no shell); each argument reaches it as one argument, bytes intact.
    virtual bool startProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments) = 0;
    // Brings an open scanner window forward, switched to `folder` when it shows another; false when none is
    // open.
    virtual bool raiseScanner(const std::filesystem::path& folder) = 0;

    // Runs `work` for each item in order, one after another. A batch that takes long may show its
    // progress and let the user cancel it; cancelling stops the item in hand (through its
    // progress answer) and runs no further one. Meanwhile no other command can start. The plain
    // form runs them all.
    virtual void runBatch(const QString& title, const std::vector<BatchItem>& items, const BatchWork& work);

    // The per-user settings store; an absent or unreadable value is nothing.
    virtual std::optional<QVariant> readSetting(const QString& key) = 0;
    virtual bool writeSetting(const QString& key, const QVariant& value) = 0;
};

}  // namespace harbrook
