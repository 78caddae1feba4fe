#include "platform/QtPlatform.h"

#include "dialogs/SaveDialog.h"
#include "link/ScannerLink.h"
#include "model/FileEntry.h"
#include "ui/BatchProgress.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QTextEdit>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

extern char** environ;

namespace harbrook {
namespace {

QMessageBox::Icon toQtIcon(MessageBoxSpec::Icon icon)
{
    switch (icon) {
        case MessageBoxSpec::Icon::Error:
            return QMessageBox::Critical;
        case MessageBoxSpec::Icon::Question:
            return QMessageBox::Question;
        case MessageBoxSpec::Icon::Warning:
            return QMessageBox::Warning;
        case MessageBoxSpec::Icon::Information:
            return QMessageBox::Information;
        case MessageBoxSpec::Icon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// The widest a word may be and still fit on one line of a message box; the text view that shows
// longer ones is this wide.
constexpr int kTextWidth = 480;
constexpr int kTextMaxHeight = 400;

bool hasOverlongWord(const QString& text, const QFontMetrics& metrics)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList words = text.split(space, Qt::SkipEmptyParts);
    return std::any_of(words.begin(), words.end(),
                       [&](const QString& word) { return metrics.horizontalAdvance(word) > kTextWidth; });
}

// A message box wraps its text at spaces only, so a word longer than a line (a file name of 255
// bytes) runs off the box's right edge and its end, the extension, is never seen. Such a text is
// shown by a read-only text view in the label's place, wrapped inside a word where it must be,
// all of it selectable so the whole name can be copied.
void wrapOverlongWords(QMessageBox& dialog, const QString& text)
{
    auto* const label = dialog.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* const grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (label == nullptr || grid == nullptr || !hasOverlongWord(text, label->fontMetrics())) return;
    const int index = grid->indexOf(label);
    if (index < 0) return;
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);

    auto* const view = new QTextEdit(&dialog);
    view->setObjectName(QStringLiteral("messageText"));
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The OK or Yes button keeps the focus, so Enter still answers the box; a click in the text
    // gives it the focus, for the keys that select and copy.
    view->setFocusPolicy(Qt::ClickFocus);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // At a fixed width, not the widget's, which is not known before the box is laid out.
    view->setLineWrapMode(QTextEdit::FixedPixelWidth);
    view->setLineWrapColumnOrWidth(kTextWidth);
    view->setFont(label->font());
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, dialog.palette().color(QPalette::Window));
    view->setPalette(palette);
    view->document()->setDocumentMargin(0);
    view->setPlainText(text);
    const int height = static_cast<int>(std::ceil(view->document()->size().height()));
    view->setFixedSize(kTextWidth, std::min(height, kTextMaxHeight));

    grid->removeWidget(label);
    label->hide();
    grid->addWidget(view, row, column, rowSpan, columnSpan);
}

QSettings programSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Harbrook"),
                     QStringLiteral("Harbrook"));
}

}  // namespace

QtPlatform::QtPlatform() = default;

MessageAnswer QtPlatform::messageBox(const MessageBoxSpec& box)
{
    // The texts carry CR LF line breaks; a label wants plain line feeds.
    QString text = box.text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox dialog(toQtIcon(box.icon), box.title, text, QMessageBox::NoButton, m_parent);
    wrapOverlongWords(dialog, text);
    if (box.buttons == MessageBoxSpec::Buttons::YesNo) {
        dialog.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        dialog.setDefaultButton(box.secondButtonDefault ? QMessageBox::No : QMessageBox::Yes);
        dialog.setEscapeButton(QMessageBox::No);
    } else {
        dialog.setStandardButtons(QMessageBox::Ok);
    }
    const int result = dialog.exec();
    if (box.buttons == MessageBoxSpec::Buttons::Ok) return MessageAnswer::Ok;
    return result == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

std::optional<QString> QtPlatform::inputBox(const QString& prompt, const QString& title, const QString& defaultText)
{
    bool accepted = false;
    const QString text = QInputDialog::getText(m_parent, title, prompt, QLineEdit::Normal, defaultText, &accepted);
    if (!accepted) return std::nullopt;
    return text;
}

void QtPlatform::beep()
{
    QApplication::beep();
}

std::filesystem::path QtPlatform::chooseFolder(const QString& title, const std::filesystem::path& startFolder)
{
    // Never the working folder the program happened to be started in.
    const QString start =
        startFolder.empty() ? QDir::homePath() : QFile::decodeName(QByteArray::fromStdString(startFolder.native()));
    const QString folder = QFileDialog::getExistingDirectory(m_parent, title, start);
    if (folder.isEmpty()) return {};
    return std::filesystem::path(QFile::encodeName(folder).toStdString());
}

std::filesystem::path QtPlatform::saveFileDialog(const QString& title, const QString& filter,
                                                 const std::filesystem::path& initialFolder, const QString& defaultName)
{
    return ShowSaveDialog(m_parent, title, filter, initialFolder, defaultName);
}

bool QtPlatform::openFile(const std::filesystem::path& file)
{
    // xdg-open gets the name's bytes unchanged, so a file whose name is not UTF-8 opens too.
    return openWithDesktop(file.native(), displayName(file.native()));
}

bool QtPlatform::openUrl(const QString& url)
{
    return openWithDesktop(url.toStdString(), url);
}

bool QtPlatform::openWithDesktop(const std::string& target, const QString& shownName)
{
    // xdg-open tells by its exit status whether an application took the file; it may take a while
    // (it waits for some applications), so its end is awaited on the spawn's own thread and the
    // report comes back to this one.
    const std::weak_ptr<QtPlatform*> self = m_self;
    const bool started = spawnDetached("xdg-open", {target}, {}, [self, shownName](int waitStatus) {
        if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) return;
        QMetaObject::invokeMethod(
            qApp,
            [self, shownName] {
                if (const std::shared_ptr<QtPlatform*> platform = self.lock()) {
                    (*platform)->reportNothingCouldOpen(shownName);
                }
            },
            Qt::QueuedConnection);
    });
    if (!started) reportNothingCouldOpen(shownName);
    return started;
}

void QtPlatform::reportNothingCouldOpen(const QString& shownName)
{
    messageBox(MessageBoxSpec::fromStyle(u"No application could open \"" + shownName + u"\".",
                                         MessageStyle::Ok | MessageStyle::Error, applicationTitle()));
}

bool QtPlatform::startProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    // The scanner opens its window over this one; where that is goes in its environment, so that the command line
    // stays `quindle FOLDER`.
    std::vector<std::string> environment;
    if (m_parent && m_parent->isVisible()) {
        const QRect frame = m_parent->frameGeometry();
        environment.push_back("QUINDLE_OPEN_OVER=" + std::to_string(frame.x()) + "," + std::to_string(frame.y()) + "," +
                              std::to_string(frame.width()) + "," + std::to_string(frame.height()));
    }
    return spawnDetached(program.native(), arguments, environment);
}

void QtPlatform::runBatch(const QString& title, const std::vector<BatchItem>& items, const BatchWork& work)
{
    runBatchWithProgress(m_parent, title, items, work);
}

bool QtPlatform::raiseScanner(const std::filesystem::path& folder)
{
    return askScannerToOpen(folder);
}

std::optional<QVariant> QtPlatform::readSetting(const QString& key)
{
    QSettings settings = programSettings();
    if (settings.status() != QSettings::NoError || !settings.contains(key)) return std::nullopt;
    return settings.value(key);
}

bool QtPlatform::writeSetting(const QString& key, const QVariant& value)
{
    QSettings settings = programSettings();
    settings.setValue(key, value);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, std::function<void(int waitStatus)> onExit)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // This program's environment, with the variables given put in place of any of the same name.
    const auto named = [&](const char* entry) {
        return std::any_of(environment.begin(), environment.end(), [&](const std::string& given) {
            const std::size_t name = given.find('=') + 1;
            return std::strncmp(entry, given.c_str(), name) == 0;
        });
    };
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry)
        if (!named(*entry)) envp.push_back(*entry);
    for (const std::string& given : environment) envp.push_back(const_cast<char*>(given.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    const bool lookUpOnPath = program.find('/') == std::string::npos;
    const int error = lookUpOnPath ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data())
                                   : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (error != 0) return false;
    // Reap the child whenever it ends, so no zombie stays behind; nothing waits for it otherwise.
    std::thread([pid, onExit = std::move(onExit)] {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && onExit) onExit(status);
    }).detach();
    return true;
}

}  // namespace harbrook
