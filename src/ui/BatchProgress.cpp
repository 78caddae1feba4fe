#include "ui/BatchProgress.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <thread>

namespace harbrook {
namespace {

constexpr int kShowAfterMs = 1000;
constexpr int kRefreshMs = 50;
constexpr int kBarSteps = 1000;

// Swallows user input and window closing everywhere but in the progress dialog.
class InputBlocker : public QObject {
public:
    QPointer<QWidget> allowed;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
            case QEvent::Close:
                break;
            default:
                return false;
        }
        auto* const widget = qobject_cast<QWidget*>(watched);
        if (allowed && widget != nullptr && (widget == allowed || allowed->isAncestorOf(widget))) return false;
        event->ignore();
        return true;
    }
};

QString megabytes(std::int64_t bytes)
{
    return QLocale().toString(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

}  // namespace

void runBatchWithProgress(QWidget* parent, const QString& title, const std::vector<BatchItem>& items,
                          const std::function<void(std::size_t)>& work)
{
    if (items.empty()) return;
    std::int64_t totalBytes = 0;
    for (const BatchItem& item : items) totalBytes += std::max<std::int64_t>(item.size, 0);

    std::atomic<std::size_t> started{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<std::int64_t> bytesDone{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};

    InputBlocker blocker;
    qApp->installEventFilter(&blocker);

    std::thread worker([&] {
        for (std::size_t index = 0; index < items.size() && !cancelled.load(); ++index) {
            started.store(index);
            work(index);
            bytesDone += std::max<std::int64_t>(items[index].size, 0);
            finished.store(index + 1);
        }
        done.store(true);
    });

    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProgressDialog> dialog;
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        if (done.load()) {
            loop.quit();
            return;
        }
        if (!dialog && clock.elapsed() >= kShowAfterMs) {
            dialog = std::make_unique<QProgressDialog>(parent);
            dialog->setWindowTitle(title);
            dialog->setWindowModality(Qt::WindowModal);
            dialog->setRange(0, kBarSteps);
            dialog->setMinimumDuration(0);
            dialog->setAutoClose(false);
            dialog->setAutoReset(false);
            QObject::connect(dialog.get(), &QProgressDialog::canceled, [&] { cancelled.store(true); });
            blocker.allowed = dialog.get();
            dialog->show();
        }
        if (dialog) {
            // Cancel, Escape and the close box all end up here.
            if (dialog->wasCanceled()) cancelled.store(true);
            const std::size_t index = std::min(started.load(), items.size() - 1);
            const std::int64_t bytes = bytesDone.load();
            dialog->setLabelText(title + u"\n" + items[index].name + u"\n" +
                                 QStringLiteral("%1 of %2 files, %3 of %4 MB")
                                     .arg(finished.load())
                                     .arg(items.size())
                                     .arg(megabytes(bytes), megabytes(totalBytes)));
            const double share = totalBytes > 0
                                     ? static_cast<double>(bytes) / static_cast<double>(totalBytes)
                                     : static_cast<double>(finished.load()) / static_cast<double>(items.size());
            dialog->setValue(static_cast<int>(share * kBarSteps));
            if (cancelled.load())
                dialog->setLabelText(title + u"\n" + QStringLiteral("Stopping after the current file..."));
        }
    });
    refresh.start(kRefreshMs);
    if (!done.load()) loop.exec();
    refresh.stop();
    worker.join();
    qApp->removeEventFilter(&blocker);
}

}  // namespace harbrook
