#include "app/frmMain.h"
#include "platform/QtPlatform.h"
#include "ui/AppFont.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Harbrook"));
    QApplication::setApplicationName(QStringLiteral("Harbrook"));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("harbrook"));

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
