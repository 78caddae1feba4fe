#include "window/SpectrogramView.h"

#include <QPainter>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "window/ScanJob.h"
#include "window/SpectrogramImage.h"

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

// The spectra kept for going back; each is about 3 MB.
constexpr std::size_t kKeep = 6;
// Computed once per file whatever the view's width; the picture is drawn from them at any size.
constexpr int kColumns = 800;

}  // namespace

struct SpectrogramView::Request {
    fs::path path;
    std::uint64_t size = 0;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    bool done = false;
    std::shared_ptr<const Spectrogram> spectrogram;
    std::string error;
};

SpectrogramView::SpectrogramView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(240, 120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_poll.setInterval(20);
    connect(&m_poll, &QTimer::timeout, this, &SpectrogramView::collect);
}

SpectrogramView::~SpectrogramView()
{
    abandonRequest();
}

void SpectrogramView::abandonRequest()
{
    if (m_request) m_request->stop = true;
    m_request.reset();
    m_poll.stop();
}

void SpectrogramView::showFile(const fs::path& path, std::uint64_t size, double cutHz)
{
    // The same row again (its details were refreshed): the request under way goes on.
    if (m_request && m_request->path == path && m_request->size == size) {
        m_cutHz = cutHz;
        return;
    }
    abandonRequest();
    m_file = path;
    m_cutHz = cutHz;
    for (auto kept = m_kept.begin(); kept != m_kept.end(); ++kept) {
        if (kept->path != path || kept->size != size) continue;
        const Kept found = *kept;
        m_kept.erase(kept);
        m_kept.push_front(found);
        return show(found.spectrogram);
    }
    m_shown.reset();
    m_message = tr("Drawing the spectrum...");
    update();

    auto request = std::make_shared<Request>();
    request->path = path;
    request->size = size;
    m_request = request;
    std::thread([request, counted = std::make_shared<const CountedWorker>()] {
        SpectrogramOptions options;
        options.columns = kColumns;
        options.stop = &request->stop;
        auto spectrogram = std::make_shared<Spectrogram>();
        std::string error;
        const bool drawn = spectrogramOfFile(request->path, options, *spectrogram, error);
        const std::lock_guard lock(request->mutex);
        if (drawn) request->spectrogram = std::move(spectrogram);
        request->error = std::move(error);
        request->done = true;
    }).detach();
    m_poll.start();
}

void SpectrogramView::showMessage(const QString& message)
{
    abandonRequest();
    m_file.clear();
    m_shown.reset();
    m_message = message;
    update();
}

void SpectrogramView::reset()
{
    m_kept.clear();
    showMessage(QString());
}

void SpectrogramView::collect()
{
    if (!m_request) return m_poll.stop();
    {
        const std::lock_guard lock(m_request->mutex);
        if (!m_request->done) return;
    }
    m_poll.stop();
    const std::shared_ptr<Request> request = std::move(m_request);
    if (!request->spectrogram) {
        m_message = tr("No spectrum: %1").arg(QString::fromStdString(request->error));
        return update();
    }
    m_kept.push_front({request->path, request->size, request->spectrogram});
    if (m_kept.size() > kKeep) m_kept.pop_back();
    show(request->spectrogram);
}

void SpectrogramView::show(std::shared_ptr<const Spectrogram> spectrogram)
{
    m_shown = std::move(spectrogram);
    m_message.clear();
    m_image = QImage();
    update();
    emit pictureShown();
}

QImage SpectrogramView::picture()
{
    if (!m_shown) return {};
    if (m_image.size() != size()) m_image = spectrogramImage(*m_shown, size(), m_cutHz);
    return m_image;
}

void SpectrogramView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_shown) return painter.drawImage(0, 0, picture());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_message);
}

}  // namespace quindle::window
