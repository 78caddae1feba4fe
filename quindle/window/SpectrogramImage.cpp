/*
 * Draws a spectrogram matrix into a picture of a given size, with kHz, time and dB scales around
 * it. The plot is what is left of the size after margins measured from the scale font, so a caller
 * can ask spectrogramPlotArea first and compute one matrix column per plot pixel. spectrogramImage
 * paints the matrix pixel by pixel, then opens a painter for the scales, the colour bar and, when
 * it falls strictly between 0 and Nyquist, the cut line. Colours are relative to the loudest value
 * in the matrix, so each file's scale tops out at its own peak. pngBytes encodes the picture in
 * memory.
 */
#include "window/SpectrogramImage.h"

#include "window/ClockText.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quindle::window {

namespace {

const QColor kBackground(0x20, 0x20, 0x24);
const QColor kNoAudio(0x38, 0x38, 0x3c);  // columns the decoded audio never reached
const QColor kText(0xd8, 0xd8, 0xd8);
const QColor kCutColour = QColor::fromRgb(kCutMarkColour);

// The same font measures the margins and draws the labels, so the labels fit the room left for
// them.
QFont scaleFont()
{
    QFont font;
    font.setPixelSize(11);
    return font;
}

struct Margins {
    int left, top, right, bottom;
};

// The colour bar right of the plot: a gap, the bar, its ticks and the dB labels.
constexpr int kBarGap = 8;
constexpr int kBarWidth = 10;
constexpr int kBarTick = 3;

// Room for the widest dB label expected, "-100", plus 2 pixels.
int colourBarLabelWidth(const QFontMetrics& metrics)
{
    return metrics.horizontalAdvance(QStringLiteral("-100")) + 2;
}

// Left fits a two-digit kHz label and its tick. Top fits one text line for the "kHz" and "dB"
// headings. Right fits the colour bar and its labels, or half a time label if that is wider, since
// the last time label is centred on the plot's right edge. Bottom fits the ticks and time labels.
Margins marginsFor(const QFontMetrics& metrics)
{
    const int tick = 4;
    const int right = kBarGap + kBarWidth + kBarTick + 2 + colourBarLabelWidth(metrics);
    return {metrics.horizontalAdvance(QStringLiteral("24")) + tick + 6, metrics.height() + 2,
            std::max(right, metrics.horizontalAdvance(QStringLiteral("0:00")) / 2 + 2), metrics.height() + tick + 4};
}

QRect colourBarFor(const QRect& plot)
{
    // QRect::right() is the last pixel inside the plot, hence the + 1 before the gap.
    return QRect(plot.right() + 1 + kBarGap, plot.top(), kBarWidth, plot.height());
}

// The smallest step of the list whose marks lie at least `minimumPixels` apart; the last one otherwise.
template <std::size_t N>
double stepFor(const std::array<double, N>& steps, double pixelsPerUnit, double minimumPixels)
{
    // With steps {2, 5, 10}, 20 pixels per unit and a minimum of 15 pixels, 2 × 20 = 40 ≥ 15, so 2
    // is returned.
    for (const double step : steps)
        if (step * pixelsPerUnit >= minimumPixels) return step;
    return steps.back();
}

// The matrix rows a picture row shows, from the highest frequency at the top. A picture row that spans several
// matrix rows shows the loudest of them, so that a narrow tone never drops out of a small picture.
std::vector<std::pair<int, int>> rowRanges(const Spectrogram& s, int height)
{
    std::vector<std::pair<int, int>> ranges(std::size_t(std::max(height, 0)));
    // With 1025 rows and a height of 300, perPixel ≈ 3.42, and the bottom picture row covers
    // matrix rows 0 to 3. When the picture is taller than the matrix, neighbouring picture rows
    // repeat the same matrix row, and the clamps keep last ≥ first.
    const double perPixel = double(s.rows) / height;
    for (int y = 0; y < height; ++y) {
        const int fromTop = height - 1 - y;  // picture row counted from 0 Hz
        const int first = std::clamp(int(std::floor(fromTop * perPixel)), 0, s.rows - 1);
        const int last = std::clamp(int(std::ceil((fromTop + 1) * perPixel)) - 1, first, s.rows - 1);
        ranges[std::size_t(y)] = {first, last};
    }
    return ranges;
}

float loudest(const Spectrogram& s)
{
    // An all-NaN matrix yields -1000.
    float top = -1000;
    for (const float value : s.db)
        if (!std::isnan(value)) top = std::max(top, value);
    return top;
}

void drawSpectrum(QImage& image, const QRect& plot, const Spectrogram& s)
{
    const std::vector<std::pair<int, int>> ranges = rowRanges(s, plot.height());
    const double top = loudest(s);
    const QRgb empty = kNoAudio.rgb();
    for (int x = 0; x < plot.width(); ++x) {
        // The 64-bit product keeps x × columns from overflowing. When columns equals the plot
        // width, as the command arranges, each pixel is its own column.
        const int column = std::min(s.columns - 1, int(std::int64_t(x) * s.columns / plot.width()));
        // A NaN in row 0 marks a column the audio never reached, so the whole column is painted
        // kNoAudio.
        const bool hasAudio = !std::isnan(s.at(column, 0));
        for (int y = 0; y < plot.height(); ++y) {
            QRgb colour = empty;
            if (hasAudio) {
                float value = -1000;
                const auto [first, last] = ranges[std::size_t(y)];
                for (int row = first; row <= last; ++row) value = std::max(value, s.at(column, row));
                // The loudest value maps to 1 and one that is kRangeDb quieter maps to 0. Anything
                // quieter is clamped to the darkest colour by loudnessColour.
                colour = loudnessColour((value - (top - kRangeDb)) / kRangeDb);
            }
            // Format_RGB32 stores one QRgb per pixel. The spectrum is written before the painter
            // opens, so the scales and the cut are drawn over it.
            reinterpret_cast<QRgb*>(image.scanLine(plot.top() + y))[plot.left() + x] = colour;
        }
    }
}

void drawFrequencyScale(QPainter& painter, const QRect& plot, const Spectrogram& s)
{
    const QFontMetrics metrics = painter.fontMetrics();
    const double nyquistKhz = s.nyquistHz() / 1000;
    // Dividing height − 1 puts 0 kHz on plot.bottom() and Nyquist exactly on plot.top(). For a
    // 22.05 kHz Nyquist and a 300-pixel plot that is about 13.6 pixels per kHz, so a 2 kHz step
    // gives about 27 pixels between marks.
    const double pixelsPerKhz = (plot.height() - 1) / nyquistKhz;
    const double step = stepFor(std::array{2.0, 5.0, 10.0}, pixelsPerKhz, metrics.height() + 4);
    // The tolerance keeps a mark that lands exactly on Nyquist from being lost to rounding.
    for (double khz = 0; khz <= nyquistKhz + 1e-9; khz += step) {
        const int y = plot.bottom() - int(std::lround(khz * pixelsPerKhz));
        painter.drawLine(plot.left() - 4, y, plot.left() - 1, y);
        const QRect label(0, y - metrics.height() / 2, plot.left() - 6, metrics.height());
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, QString::number(int(khz)));
    }
    painter.drawText(QRect(0, 0, plot.left() + 40, plot.top()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("kHz"));
}

void drawTimeScale(QPainter& painter, const QRect& plot, double seconds)
{
    // A zero or negative duration would divide by zero below.
    if (seconds <= 0) return;
    const QFontMetrics metrics = painter.fontMetrics();
    const double pixelsPerSecond = (plot.width() - 1) / seconds;
    const double minimum = metrics.horizontalAdvance(QStringLiteral("00:00")) + 16;
    const double step = stepFor(std::array{1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0,
                                           3600.0, 7200.0, 18000.0, 36000.0},
                                pixelsPerSecond, minimum);
    for (double at = 0; at <= seconds + 1e-9; at += step) {
        const int x = plot.left() + int(std::lround(at * pixelsPerSecond));
        painter.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 4);
        const QString text = clockText(at);
        const int width = metrics.horizontalAdvance(text);
        painter.drawText(QRect(x - width / 2 - 1, plot.bottom() + 5, width + 2, metrics.height()), Qt::AlignCenter,
                         text);
    }
}

// The colour map with the loudness each colour stands for, in dB of full scale: the loudest value in the picture
// at the top, kRangeDb below it at the bottom, labels on the multiples of 10 or 20 dB between.
void drawColourBar(QPainter& painter, const QRect& plot, double topDb)
{
    const QRect bar = colourBarFor(plot);
    for (int y = bar.top(); y <= bar.bottom(); ++y) {
        // Runs from 0 at the bottom pixel to 1 at the top. A one-pixel bar takes the top colour.
        const double level = bar.height() > 1 ? double(bar.bottom() - y) / (bar.height() - 1) : 1.0;
        painter.fillRect(QRect(bar.left(), y, bar.width(), 1), QColor::fromRgb(loudnessColour(level)));
    }
    const QFontMetrics metrics = painter.fontMetrics();
    const double pixelsPerDb = (bar.height() - 1) / kRangeDb;
    const double step = stepFor(std::array{10.0, 20.0, 30.0}, pixelsPerDb, metrics.height() + 2);
    const double bottomDb = topDb - kRangeDb;
    // Labels start at the first multiple of step at or above bottomDb. If bottomDb were -122 and
    // the step 20, the first label would be -120.
    for (double db = std::ceil(bottomDb / step) * step; db <= topDb + 1e-9; db += step) {
        const int y = bar.bottom() - int(std::lround((db - bottomDb) * pixelsPerDb));
        painter.drawLine(bar.right() + 1, y, bar.right() + kBarTick, y);
        const QRect label(bar.right() + kBarTick + 2, y - metrics.height() / 2, colourBarLabelWidth(metrics),
                          metrics.height());
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, QString::number(int(std::lround(db))));
    }
    painter.drawText(QRect(bar.left(), 0, colourBarLabelWidth(metrics) + kBarWidth, plot.top()),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("dB"));
}

void drawCut(QPainter& painter, const QRect& plot, double cutHz, double nyquistHz)
{
    // Uses the same scale as drawFrequencyScale, so the line meets the kHz axis at the cut's
    // frequency.
    const int y = plot.bottom() - int(std::lround(cutHz / nyquistHz * (plot.height() - 1)));
    painter.setPen(QPen(kCutColour, 2));
    painter.drawLine(plot.left(), y, plot.right(), y);
    const QString text = cutLabel(cutHz);
    const QFontMetrics metrics = painter.fontMetrics();
    QRect box(0, 0, metrics.horizontalAdvance(text) + 8, metrics.height() + 2);
    // Above the line where there is room, else below it; at the right end, where the cut is plainest.
    box.moveBottomRight(QPoint(plot.right() - 4, y - 3));
    // If the box would rise above the plot, it goes below the line instead.
    if (box.top() < plot.top()) box.moveTop(y + 3);
    // A translucent black backing keeps the label readable over bright spectrum.
    painter.fillRect(box, QColor(0, 0, 0, 190));
    painter.drawText(box, Qt::AlignCenter, text);
}

}  // namespace

QRgb loudnessColour(double level)
{
    // Nine evenly spaced stops, blended linearly between.
    static constexpr std::array<std::array<int, 3>, 9> kStops{{{0, 0, 4},
                                                               {31, 12, 72},
                                                               {85, 15, 109},
                                                               {136, 34, 106},
                                                               {186, 54, 85},
                                                               {227, 89, 51},
                                                               {249, 140, 10},
                                                               {249, 201, 50},
                                                               {252, 255, 164}}};
    // A NaN level counts as 0, and levels are clamped to [0, 1] then spread over the 8 gaps
    // between stops. At level 0.5, at = 4 and t = 0, giving stop 4 unblended. At level 1, below is
    // capped at 7 with t = 1, giving the last stop.
    const double at = std::clamp(std::isnan(level) ? 0.0 : level, 0.0, 1.0) * double(kStops.size() - 1);
    const std::size_t below = std::min(std::size_t(at), kStops.size() - 2);
    const double t = at - double(below);
    const auto blend = [&](int channel) {
        return int(std::lround(kStops[below][channel] * (1 - t) + kStops[below + 1][channel] * t));
    };
    return qRgb(blend(0), blend(1), blend(2));
}

QRect spectrogramPlotArea(QSize size)
{
    const Margins margins = marginsFor(QFontMetrics(scaleFont()));
    // Anchors the size at the top-left margin, then shrinks it by all four margins.
    return QRect(QPoint(margins.left, margins.top), size)
        .adjusted(0, 0, -margins.left - margins.right, -margins.top - margins.bottom);
}

QRect spectrogramColourBar(QSize size)
{
    return colourBarFor(spectrogramPlotArea(size));
}

QString cutLabel(double cutHz)
{
    return QStringLiteral("cut at %1 kHz").arg(cutHz / 1000, 0, 'f', 1);
}

QImage spectrogramImage(const Spectrogram& spectrogram, QSize size, double cutHz)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(kBackground);
    const QRect plot = spectrogramPlotArea(size);
    // A picture too small for a plot, or an empty matrix, comes back as plain background.
    if (plot.width() < 1 || plot.height() < 1 || spectrogram.columns < 1 || spectrogram.rows < 1) return image;
    drawSpectrum(image, plot, spectrogram);
    QPainter painter(&image);
    painter.setFont(scaleFont());
    painter.setPen(kText);
    drawFrequencyScale(painter, plot, spectrogram);
    drawTimeScale(painter, plot, spectrogram.seconds);
    drawColourBar(painter, plot, loudest(spectrogram));
    // The cut is drawn last so it sits over everything else. Cuts at or outside 0 and Nyquist have
    // no place on the axis and are skipped.
    if (cutHz > 0 && cutHz < spectrogram.nyquistHz()) drawCut(painter, plot, cutHz, spectrogram.nyquistHz());
    return image;
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // If encoding fails the array stays empty, and writeSpectrogramPicture treats an empty result
    // as a picture that could not be made.
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace quindle::window
