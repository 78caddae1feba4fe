#include "WindowMain.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

#include "ScanWindow.h"
#include "scanner/ScannerLink.h"

namespace quindle::window {

namespace {

// An exception escaping an event handler would end the program and lose the results on screen;
// it is shown instead and the window goes on.
class ScannerApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            QMessageBox::warning(nullptr, QStringLiteral("Quindle 2.0"), QString::fromLocal8Bit(e.what()));
        } catch (...) {
            QMessageBox::warning(nullptr, QStringLiteral("Quindle 2.0"), QStringLiteral("An unexpected error."));
        }
        return false;
    }
};

}  // namespace

int runScannerWindow(int& argc, char** argv, const std::filesystem::path& folder)
{
    ScannerApplication app(argc, argv);
    harbrook::ScannerBeacon beacon;
    // An open scanner that answers is brought forward and this start scans nothing. One that
    // does not answer (hung) must not keep the user from scanning, so the window then opens anyway.
    if (!beacon.listen() && harbrook::askScannerToRaise()) return 0;
    ScanWindow window(folder);
    QObject::connect(&beacon, &harbrook::ScannerBeacon::raiseRequested, &window, &ScanWindow::bringForward);
    window.show();
    window.startScan();
    return app.exec();
}

}  // namespace quindle::window
