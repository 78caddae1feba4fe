#include "app/frmMain.h"
#include "platform/QtPlatform.h"
#include "ui/AppFont.h"

#include <QApplication>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: harbrook [--help | --version]\n"
    "\n"
    "Harbrook tidies up a peer-to-peer download folder: it lists the folder's files with a check box on\n"
    "every row, opens, copies, renames, moves and deletes them, writes a list of them as text, HTML or\n"
    "XML, and starts Quindle, a scanner for corrupt and fake MP3 files. It works through its window and\n"
    "reads no folder from the command line; at the first start it asks for one.\n"
    "\n"
    "  -h, --help     print this text and exit\n"
    "      --version  print the version and exit\n";

// Status of a wrong command line, as command-line programs use it.
constexpr int kUsageError = 2;

// --help and --version are answered before Qt starts, so they work without a display. Returns the
// exit status when one of them was given; every other argument is left to Qt.
std::optional<int> answerInformationOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::fputs("Harbrook " PROJECT_VERSION "\n", stdout);
            return 0;
        }
    }
    return std::nullopt;
}

// What Qt says while it connects to the display is held back. When it cannot connect, its fatal
// message would abort the program with a core dump: one line is printed and the program ends
// instead. When it can, the held messages go on to Qt's own handler as they would have.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<HeldMessage> heldMessages;
QtMessageHandler qtHandler = nullptr;

void holdStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        // The first warning names the cause ("could not connect to display"); the fatal message
        // that follows only repeats that no platform plugin started.
        const auto warning = std::find_if(heldMessages.begin(), heldMessages.end(),
                                          [](const HeldMessage& held) { return held.type != QtDebugMsg; });
        const QString reason = warning != heldMessages.end() ? warning->text : message;
        std::fprintf(stderr, "harbrook: cannot open the window: %s\n", qPrintable(reason.section(u'\n', 0, 0)));
        std::fflush(stderr);
        std::_Exit(kUsageError);
    }
    heldMessages.push_back({type, QByteArray(context.category), message});
}

void releaseStartupMessages()
{
    qInstallMessageHandler(qtHandler);
    for (const HeldMessage& held : heldMessages) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
        qtHandler(held.type, context, held.text);
    }
    heldMessages.clear();
}

// Harbrook takes no folder or option but --help and --version; Qt has taken its own (-display,
// -session and the like) out of the arguments by the time this looks.
bool rejectLeftoverArguments(const QStringList& arguments)
{
    if (arguments.size() <= 1) return false;
    std::fprintf(stderr, "harbrook: unexpected argument '%s'\n\n%s", qPrintable(arguments.at(1)), kUsage);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> status = answerInformationOption(argc, argv)) return *status;

    qtHandler = qInstallMessageHandler(holdStartupMessage);
    QApplication app(argc, argv);
    releaseStartupMessages();
    if (rejectLeftoverArguments(QCoreApplication::arguments())) return kUsageError;
    QApplication::setOrganizationName(QStringLiteral("Harbrook"));
    QApplication::setApplicationName(QStringLiteral("Harbrook"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    // Lets the desktop match the window to its menu entry (named after the project's address) and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.harbrook"));

    harbrook::loadTahoma();
    harbrook::QtPlatform platform;
    harbrook::frmMain window(platform);
    platform.setDialogParent(&window);

    // Centred on the screen when it first opens.
    const QRect screen = window.screen()->availableGeometry();
    window.move(screen.center() - window.rect().center());
    window.show();
    window.activateWindow();
    return QApplication::exec();
}
