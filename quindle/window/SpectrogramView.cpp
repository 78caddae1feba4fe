/*
 * Drives the details pane's spectrum picture. showFile either reuses a spectrum kept in m_kept or
 * starts a worker that computes a kColumns-wide spectrogram with a stop flag, and the worker's
 * result goes to drawn(). m_request names the file being drawn, so a repeated call for that same
 * file lets the work go on, while a call for any other file abandons it first. show() swaps in the
 * spectrum and drops the cached image, which picture() rebuilds at the widget's size when the view
 * is painted.
 */
#include "window/SpectrogramView.h"

#include <QPainter>

#include <atomic>
#include <string>

#include "window/SpectrogramImage.h"

namespace fs = std::filesystem;

namespace quindle::window {

namespace {

// The spectra kept for going back; each is about 3 MB.
constexpr std::size_t kKeep = 6;
// Computed once per file whatever the view's width; the picture is drawn from them at any size.
constexpr int kColumns = 800;

}  // namespace

SpectrogramView::SpectrogramView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(240, 120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

SpectrogramView::~SpectrogramView() = default;

void SpectrogramView::abandonRequest()
{
    m_work.stop();
    m_request.reset();
}

void SpectrogramView::showFile(const fs::path& path, std::uint64_t size, std::int64_t checkedAt, double cutHz)
{
    // The same row again (its details were refreshed): the request under way goes on.
    if (m_request && m_request->isOf(path, size, checkedAt)) {
        m_cutHz = cutHz;
        return;
    }
    abandonRequest();
    m_file = path;
    m_cutHz = cutHz;
    // A hit is moved to the front, so the pop_back in drawn() always evicts the spectrum shown
    // least recently.
    for (auto kept = m_kept.begin(); kept != m_kept.end(); ++kept) {
        if (!kept->isOf(path, size, checkedAt)) continue;
        // Copied before erasing, because erase destroys the element the iterator points at.
        const Kept found = *kept;
        m_kept.erase(kept);
        m_kept.push_front(found);
        return show(found.spectrogram);
    }
    // Without a spectrum, paintEvent draws m_message, so the user sees the waiting text rather
    // than the previous file's picture.
    m_shown.reset();
    m_message = tr("Drawing the spectrum...");
    update();

    // Drawn in full (kColumns wide) whatever the view's size: the picture is made from it at any size.
    m_request = Kept{path, size, checkedAt, nullptr};
    struct Drawing {
        std::shared_ptr<const Spectrogram> spectrogram;
        std::string error;
    };
    m_work.start<Drawing>(
        [path](const std::atomic<bool>& stop) {
            SpectrogramOptions options;
            options.columns = kColumns;
            options.stop = &stop;
            auto spectrogram = std::make_shared<Spectrogram>();
            Drawing drawing;
            if (spectrogramOfFile(path, options, *spectrogram, drawing.error))
                drawing.spectrogram = std::move(spectrogram);
            return drawing;
        },
        [this, kept = *m_request](Drawing drawing) {
            drawn({kept.path, kept.size, kept.checkedAt, std::move(drawing.spectrogram)}, drawing.error);
        });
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

void SpectrogramView::drawn(const Kept& kept, const std::string& error)
{
    m_request.reset();
    // A failed or stopped decode leaves the spectrogram null; it is not kept, so showing the same
    // file again starts a new request.
    if (!kept.spectrogram) {
        m_message = tr("No spectrum: %1").arg(QString::fromStdString(error));
        return update();
    }
    m_kept.push_front(kept);
    // With kKeep at 6, a seventh spectrum evicts the oldest.
    if (m_kept.size() > kKeep) m_kept.pop_back();
    show(kept.spectrogram);
}

void SpectrogramView::show(std::shared_ptr<const Spectrogram> spectrogram)
{
    m_shown = std::move(spectrogram);
    m_message.clear();
    // A null image has size 0x0, which never matches a view of at least 240x120, so picture()
    // redraws at the next paint.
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
