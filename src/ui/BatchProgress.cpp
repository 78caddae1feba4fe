#include "ui/BatchProgress.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <atomic>
#include <deque>
#include <thread>

namespace harbrook {
namespace {

using namespace std::chrono_literals;

// How long the window system may take to map the progress window before the work starts anyway.
constexpr int kMapWithinMs = 1000;
constexpr int kRefreshMs = 50;
constexpr int kBarSteps = 1000;
constexpr qint64 kRateWindowMs = 3000;
constexpr qint64 kRateAfterMs = 500;
constexpr int kNameWidth = 420;

// What the worker tells the window; written by the worker, read by the window's timer.
struct BatchState {
    std::atomic<std::size_t> current{0};  // the item in hand
    std::atomic<std::size_t> finished{0};
    std::atomic<std::int64_t> bytesOfFinished{0};
    std::atomic<std::int64_t> bytesOfCurrent{0};
    std::atomic<bool> cancelled{false};

    [[nodiscard]] std::int64_t bytesDone() const { return bytesOfFinished.load() + bytesOfCurrent.load(); }
};

QString megabytes(std::int64_t bytes)
{
    return QLocale().toString(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

// Bytes per second over the last few seconds, so a slow file does not weigh on the rate forever.
class RateMeter {
public:
    void sample(qint64 ms, std::int64_t bytes)
    {
        m_samples.emplace_back(ms, bytes);
        while (m_samples.size() > 2 && ms - m_samples[1].first >= kRateWindowMs) m_samples.pop_front();
    }
    // Nothing until the samples span long enough to mean something.
    [[nodiscard]] std::optional<double> bytesPerSecond() const
    {
        if (m_samples.size() < 2) return std::nullopt;
        const qint64 span = m_samples.back().first - m_samples.front().first;
        if (span < kRateAfterMs) return std::nullopt;
        return static_cast<double>(m_samples.back().second - m_samples.front().second) * 1000.0 /
               static_cast<double>(span);
    }

private:
    std::deque<std::pair<qint64, std::int64_t>> m_samples;
};

// The progress window. Cancel, Escape and the close box all end in reject(), which asks the batch
// to stop; the window stays, saying so, until the batch has stopped.
class ProgressWindow : public QDialog {
public:
    ProgressWindow(QWidget* parent, const QString& title, std::atomic<bool>& cancelled)
        : QDialog(parent), m_cancelled(cancelled)
    {
        setObjectName(QStringLiteral("batchProgress"));
        setWindowTitle(title);
        auto* const layout = new QVBoxLayout(this);
        for (QLabel* label : {m_name, m_counts}) layout->addWidget(label);
        m_bar->setRange(0, kBarSteps);
        m_bar->setMinimumWidth(kNameWidth);
        layout->addWidget(m_bar);
        layout->addWidget(m_pace);
        auto* const buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
        m_cancel = buttons->button(QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
        setFixedSize(sizeHint());
    }

    void reject() override
    {
        m_cancelled.store(true);
        m_cancel->setEnabled(false);
        m_pace->setText(QStringLiteral("Stopping..."));
    }

    void showProgress(const QString& name, std::size_t finished, std::size_t files, std::int64_t bytes,
                      std::int64_t totalBytes, std::optional<double> rate)
    {
        m_name->setText(fontMetrics().elidedText(name, Qt::ElideMiddle, kNameWidth));
        m_counts->setText(QStringLiteral("%1 of %2 files, %3 of %4 MB")
                              .arg(finished)
                              .arg(files)
                              .arg(megabytes(bytes), megabytes(totalBytes)));
        const double share = totalBytes > 0 ? static_cast<double>(bytes) / static_cast<double>(totalBytes)
                                            : static_cast<double>(finished) / static_cast<double>(files);
        m_bar->setValue(static_cast<int>(std::min(share, 1.0) * kBarSteps));
        if (m_cancelled.load()) return;
        if (!rate || *rate <= 0) {
            m_pace->setText(QString());
            return;
        }
        const auto left = std::chrono::seconds(
            static_cast<std::int64_t>(static_cast<double>(std::max<std::int64_t>(totalBytes - bytes, 0)) / *rate));
        m_pace->setText(
            QStringLiteral("%1 MB/s, %2").arg(megabytes(static_cast<std::int64_t>(*rate)), timeLeftText(left)));
    }

private:
    std::atomic<bool>& m_cancelled;
    QLabel* m_name = new QLabel(this);
    QLabel* m_counts = new QLabel(this);
    QProgressBar* m_bar = new QProgressBar(this);
    QLabel* m_pace = new QLabel(this);
    QPushButton* m_cancel = nullptr;
};

// The widget a user event is for: X11 delivers mouse, key and close events to a window's QWindow
// first, and Qt passes them on to the widget from there.
QWidget* widgetOf(QObject* target)
{
    if (auto* widget = qobject_cast<QWidget*>(target)) return widget;
    if (auto* window = qobject_cast<QWindow*>(target)) {
        for (QWidget* topLevel : QApplication::topLevelWidgets()) {
            if (topLevel->windowHandle() == window) return topLevel;
        }
    }
    return nullptr;
}

bool isUserInput(QEvent::Type type)
{
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Close:
            return true;
        default:
            return false;
    }
}

// Holds back user input and window closing everywhere but in the progress window. Closing the
// main window cancels the batch instead, and is remembered so it can happen when the batch is over.
class InputBlocker : public QObject {
public:
    InputBlocker(QWidget* mainWindow, std::atomic<bool>& cancelled) : m_main(mainWindow), m_cancelled(cancelled) {}

    QPointer<QWidget> allowed;
    bool closeRequested = false;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!isUserInput(event->type())) return false;
        QWidget* const widget = widgetOf(watched);
        if (allowed && widget != nullptr && (widget == allowed || allowed->isAncestorOf(widget))) return false;
        if (event->type() == QEvent::Close && m_main && widget == m_main) {
            closeRequested = true;
            m_cancelled.store(true);
        }
        event->ignore();
        return true;
    }

private:
    QPointer<QWidget> m_main;
    std::atomic<bool>& m_cancelled;
};

void runItems(const std::vector<BatchItem>& items, const BatchWork& work, BatchState& state)
{
    for (std::size_t index = 0; index < items.size() && !state.cancelled.load(); ++index) {
        state.current.store(index);
        const std::int64_t size = std::max<std::int64_t>(items[index].size, 0);
        const auto started = std::chrono::steady_clock::now();
        work(index, [&](std::int64_t bytes) {
            state.bytesOfCurrent.store(std::clamp<std::int64_t>(bytes, 0, size));
            return !state.cancelled.load() || nearlyDone(bytes, size, std::chrono::steady_clock::now() - started);
        });
        state.bytesOfCurrent.store(0);
        state.bytesOfFinished += size;
        state.finished.store(index + 1);
    }
}

}  // namespace

bool nearlyDone(std::int64_t bytesDone, std::int64_t bytesTotal, std::chrono::nanoseconds elapsed)
{
    const std::int64_t left = bytesTotal - bytesDone;
    if (left <= 0) return true;
    if (bytesDone <= 0) return false;
    // left / (done / elapsed) < 0.5 s, without dividing by a pace of zero.
    return static_cast<double>(left) * static_cast<double>(elapsed.count()) <
           static_cast<double>(bytesDone) * static_cast<double>(std::chrono::nanoseconds(500ms).count());
}

QString timeLeftText(std::chrono::seconds left)
{
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(left);
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(left - hours);
    const auto seconds = left - hours - minutes;
    if (hours.count() > 0) return QStringLiteral("about %1 h %2 min left").arg(hours.count()).arg(minutes.count());
    if (minutes.count() > 0) return QStringLiteral("about %1 min %2 s left").arg(minutes.count()).arg(seconds.count());
    return QStringLiteral("about %1 s left").arg(std::max<std::int64_t>(seconds.count(), 1));
}

void runBatchWithProgress(QWidget* parent, const QString& title, const std::vector<BatchItem>& items,
                          const BatchWork& work)
{
    if (items.empty()) return;
    std::int64_t totalBytes = 0;
    for (const BatchItem& item : items) totalBytes += std::max<std::int64_t>(item.size, 0);

    BatchState state;
    QWidget* const mainWindow = parent != nullptr ? parent->window() : nullptr;
    InputBlocker blocker(mainWindow, state.cancelled);
    qApp->installEventFilter(&blocker);

    // The window is up and drawn, with the first file's name, before the work starts: a window
    // mapped while the disk is busy would stay blank and see-through until its first paint.
    auto window = std::make_unique<ProgressWindow>(parent, title, state.cancelled);
    blocker.allowed = window.get();
    window->showProgress(items.front().name, 0, items.size(), 0, totalBytes, std::nullopt);
    window->show();
    window->activateWindow();
    QElapsedTimer mapping;
    mapping.start();
    while (!window->windowHandle()->isExposed() && mapping.elapsed() < kMapWithinMs) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    window->repaint();

    QEventLoop loop;
    std::thread worker([&] {
        runItems(items, work, state);
        // Queued, so it lands in the loop even when the loop has not started yet.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });

    QElapsedTimer clock;
    clock.start();
    RateMeter rate;
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        const std::int64_t bytes = state.bytesDone();
        rate.sample(clock.elapsed(), bytes);
        const std::size_t index = std::min(state.current.load(), items.size() - 1);
        window->showProgress(items[index].name, state.finished.load(), items.size(), bytes, totalBytes,
                             rate.bytesPerSecond());
    });
    refresh.start(kRefreshMs);
    loop.exec();
    refresh.stop();
    worker.join();
    window.reset();
    qApp->removeEventFilter(&blocker);

    // The close comes back once the caller's own work after the batch (its rescan) is done.
    if (blocker.closeRequested && mainWindow != nullptr) {
        QMetaObject::invokeMethod(
            mainWindow, [mainWindow] { mainWindow->close(); }, Qt::QueuedConnection);
    }
}

}  // namespace harbrook
