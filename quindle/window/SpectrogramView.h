#pragma once
// The details pane's spectrum picture of the current file. Decoding a whole file takes a noticeable fraction of a
// second, so the spectrum is computed on a worker thread while the window goes on answering; a newer file
// supersedes an older request at once (its stop flag ends the decoding), and the last few spectra are kept, so
// going back to a file shows it without waiting.

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/signal/Spectrogram.h"
#include "window/BackgroundWork.h"

namespace quindle::window {

class SpectrogramView : public QWidget {
    Q_OBJECT
public:
    explicit SpectrogramView(QWidget* parent = nullptr);
    ~SpectrogramView() override;

    // Shows the file's spectrum (of `size` bytes, as checked at `checkedAt`), marking `cutHz` when above 0: from the
    // cache at once, else "Drawing the spectrum..." until the worker is done. A file rewritten at the same size (a
    // download made at full size, then filled in) has a newer check, so its kept spectrum is not shown for it.
    void showFile(const std::filesystem::path& path, std::uint64_t size, std::int64_t checkedAt, double cutHz);
    // Shows no picture, only `message` (may be empty); a request under way is abandoned.
    void showMessage(const QString& message);
    // Also forgets the kept spectra: the files may have changed since (a new scan).
    void reset();

    [[nodiscard]] bool hasPicture() const { return m_shown != nullptr; }
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] const std::filesystem::path& file() const { return m_file; }
    // The picture as painted at the view's current size; null without one.
    [[nodiscard]] QImage picture();

signals:
    void pictureShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] QSize sizeHint() const override { return {480, 160}; }

private:
    struct Kept {
        std::filesystem::path path;
        std::uint64_t size = 0;
        std::int64_t checkedAt = 0;
        std::shared_ptr<const Spectrogram> spectrogram;

        [[nodiscard]] bool isOf(const std::filesystem::path& file, std::uint64_t bytes, std::int64_t checked) const
        {
            return path == file && size == bytes && checkedAt == checked;
        }
    };
    void abandonRequest();
    void drawn(const Kept& kept, const std::string& error);
    void show(std::shared_ptr<const Spectrogram> spectrogram);

    BackgroundWork m_work{this};
    std::optional<Kept> m_request;  // the file being drawn, while it is
    std::deque<Kept> m_kept;        // most recent first
    std::filesystem::path m_file;
    double m_cutHz = 0;
    std::shared_ptr<const Spectrogram> m_shown;
    QString m_message;
    QImage m_image;  // m_shown drawn at the view's size, redrawn when that changes
};

}  // namespace quindle::window
