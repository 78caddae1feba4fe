#include "window/WindowMain.h"

#include <QApplication>
#include <QMessageBox>
#include <QRect>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "link/ScannerLink.h"
#include "window/BackgroundWork.h"
#include "window/ScanWindow.h"

namespace quindle::window {

namespace {

// How long a second start keeps asking the open scanner to come forward. That one answers from a
// thread of its own as soon as it listens, which it does right after taking its lock; only a
// scanner that hangs fails to answer for this long.
constexpr auto kAskFor = std::chrono::seconds(5);
constexpr auto kAskAgainAfter = std::chrono::milliseconds(100);
// How long the program waits, once its window is closed, for scan workers to stop.
constexpr auto kExitGrace = std::chrono::milliseconds(700);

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

// Where the window of the program that started this one is, "x,y,width,height" in the variable below: the scanner
// opens over it. Harbrook sets it when it starts `quindle FOLDER`, which keeps that command line as it is.
constexpr const char* kOpenOverVariable = "QUINDLE_OPEN_OVER";

std::optional<QRect> takeOpenOverHint()
{
    const QByteArray value = qgetenv(kOpenOverVariable);
    // Not passed on to what the window starts (a player, a file manager) and from there to another scanner.
    qunsetenv(kOpenOverVariable);
    const QList<QByteArray> fields = value.split(',');
    if (fields.size() != 4) return std::nullopt;
    int numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = fields[i].trimmed().toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (numbers[2] <= 0 || numbers[3] <= 0) return std::nullopt;
    return QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

bool raiseOpenScanner(const std::filesystem::path& folder)
{
    const auto deadline = std::chrono::steady_clock::now() + kAskFor;
    while (true) {
        if (harbrook::askScannerToOpen(folder)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kAskAgainAfter);
    }
}

}  // namespace

void answerRequests(harbrook::ScannerBeacon& beacon, ScanWindow& window)
{
    QObject::connect(&beacon, &harbrook::ScannerBeacon::raiseRequested, &window, [&window](const QByteArray& folder) {
        if (!folder.isEmpty()) window.showFolder(std::filesystem::path(folder.toStdString()));
        window.bringForward();
    });
}

int runScannerWindow(int& argc, char** argv, const std::filesystem::path& folder)
{
    const std::optional<QRect> openOver = takeOpenOverHint();
    ScannerApplication app(argc, argv);
    harbrook::ScannerBeacon beacon;
    // An open scanner that answers is brought forward and this start scans nothing. One that
    // does not answer (hung) must not keep the user from scanning, so the window then opens anyway.
    if (!beacon.listen() && raiseOpenScanner(folder)) return 0;
    ScanWindow window(folder);
    answerRequests(beacon, window);
    window.placeOver(openOver);
    window.show();
    window.startScan();
    const int status = app.exec();
    // Closing the window abandoned the scan; its workers stop between reads. One caught in a read
    // that cannot be cut short must not keep a program without a window alive, and leaving main
    // would tear down what it still uses, so the program then ends without the usual clean-up
    // (its settings are already written).
    if (!BackgroundWork::waitForAll(kExitGrace)) std::_Exit(status);
    return status;
}

}  // namespace quindle::window
