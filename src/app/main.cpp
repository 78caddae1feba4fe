#include "app/frmMain.h"
#include "platform/QtPlatform.h"
#include "ui/AppFont.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>
#include <optional>
#include <string_view>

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

}  // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> status = answerInformationOption(argc, argv)) return *status;

    QApplication app(argc, argv);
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
