/*
 * Fills the details pane for one scan result: the findings text at once, the spectrum through the
 * SpectrogramView, and the tags and cover from a background reader whose answer arrives later on
 * the window's thread. The tag reads go through one BackgroundWork with the Coalesce default, so a
 * fast run down the rows stops the older read and keeps at most one waiting. clear, reset and
 * abandon stop that reader, so a late answer is dropped.
 */
#include "window/DetailsPane.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPlainTextEdit>

#include <algorithm>
#include <climits>

#include "core/tags/TagFields.h"
#include "window/ResultModel.h"
#include "window/SpectrogramView.h"

namespace fs = std::filesystem;

namespace quindle::window {

DetailsPane::DetailsPane(QPlainTextEdit* text, QLabel* cover, QBoxLayout* layout, QObject* parent)
    : QObject(parent), m_text(text), m_cover(cover), m_spectrum(new SpectrogramView(text->parentWidget()))
{
    m_spectrum->setObjectName(QStringLiteral("spectrogramView"));
    // Index 1 places the spectrum after the layout's first item, with stretch factor 2 against the
    // other items' own factors.
    layout->insertWidget(1, m_spectrum, 2);
}

void DetailsPane::show(const ScanResult& result, const fs::path& folder)
{
    // The old cover goes at once; only a picture that decodes puts a new one back, so a file
    // without one leaves the label empty.
    m_cover->clear();
    const auto now = QDateTime::currentSecsSinceEpoch();
    m_text->setPlainText(detailsText(result, folder, now));
    // The exact time beside the rough one; a remembered result says where it came from.
    m_text->setToolTip(
        result.checkedAt > 0
            ? (result.remembered ? tr("Remembered from the check of %1") : tr("Checked %1"))
                  .arg(QLocale().toString(QDateTime::fromSecsSinceEpoch(result.checkedAt), QLocale::LongFormat))
            : QString());
    // A spectrum is drawn only for a readable file with at least one frame in its stream;
    // otherwise the view shows a message instead of a stale picture.
    if (result.readable && result.report.stream.frames > 0)
        m_spectrum->showFile(result.path, result.report.fileSize, result.checkedAt, result.report.transcodeCutHz);
    else
        m_spectrum->showMessage(tr("No MPEG audio to draw."));
    // The read ignores the stop flag, so one readTagFields call runs to its end, but its answer is
    // dropped when another row was shown meanwhile, since start stops the older request.
    m_tags.start<TagFields>(
        [path = result.path](const std::atomic<bool>&) {
            TagFields fields;
            readTagFields(path, fields);
            return fields;
        },
        [this, details = m_text->toPlainText()](const TagFields& fields) { showTags(fields, details); });
}

void DetailsPane::clear()
{
    m_cover->clear();
    // Stopping the reader keeps a late tag answer from filling a pane that shows no row.
    m_tags.stop();
    m_spectrum->showMessage(QString());
    m_text->clear();
}

void DetailsPane::reset()
{
    m_tags.stop();
    m_text->clear();
    m_cover->clear();
    // Unlike clear, the spectrum view is reset instead of being given an empty message.
    m_spectrum->reset();
}

void DetailsPane::abandon()
{
    // The text and cover stay as they are; only the tag reader and the spectrum are let go.
    m_tags.stop();
    m_spectrum->showMessage(QString());
}

// The tags go above the findings, the cover beside them.
void DetailsPane::showTags(const TagFields& fields, const QString& details)
{
    QString tags;
    const auto line = [&](const QString& caption, const std::string& value) {
        // Empty values give no line, so a file with no tags at all yields an empty string here.
        if (!value.empty()) tags += caption + u": " + QString::fromStdString(value) + u'\n';
    };
    line(tr("Artist"), fields.artist);
    line(tr("Title"), fields.title);
    line(tr("Album"), fields.album);
    line(tr("Year"), fields.year);
    // With no tag at all the text is not rewritten; a file with only a picture still changes the
    // cover.
    if (!tags.isEmpty()) m_text->setPlainText(tags + u'\n' + details);
    QImage cover;
    if (!fields.picture.empty() &&
        cover.loadFromData(fields.picture.data(), int(std::min<std::size_t>(fields.picture.size(), INT_MAX)))) {
        // The picture is scaled once to the label's size at this moment, keeping its aspect ratio.
        m_cover->setPixmap(
            QPixmap::fromImage(cover.scaled(m_cover->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
}

}  // namespace quindle::window
