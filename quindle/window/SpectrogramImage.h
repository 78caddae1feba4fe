#pragma once
// The spectrogram as a picture: time across, 0 Hz to the Nyquist frequency up, loudness as colour, a kHz scale on
// the left, a time scale below, a colour bar with its dB scale on the right, and the frequency where an earlier
// encode cut the audio off marked. QtGui only
// (no widgets), so the command line, the report and worker threads can draw it too.

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include "core/signal/Spectrogram.h"

namespace quindle::window {

// Loudness from 0 (quietest shown) to 1 (loudest) as a colour: black through purple, red and orange to pale
// yellow, each step brighter than the one below, so the picture reads the same in grey.
QRgb loudnessColour(double level);

// Where the spectrum itself goes in a picture of `size`; the rest holds the scales. Its width is the number of
// columns worth computing for that picture.
QRect spectrogramPlotArea(QSize size);

// Where the colour bar goes in a picture of `size`: right of the plot, as tall as it, the loudest colour at the top.
// Its labels give the loudness in dB of full scale: the loudest value in the picture at the top, kRangeDb below it
// at the bottom.
QRect spectrogramColourBar(QSize size);

// The colour of the cut's line and label: cyan, which no loudness comes near.
inline constexpr QRgb kCutMarkColour = 0xff00e0ff;

// "cut at 16.0 kHz"
QString cutLabel(double cutHz);

// Draws `spectrogram` into a picture of `size`; a `cutHz` above 0 and below the Nyquist frequency is marked by
// a line across with cutLabel() beside it. The loudest value in the picture is the top of the colour map, and
// the map covers kRangeDb below it.
inline constexpr double kRangeDb = 90;
QImage spectrogramImage(const Spectrogram& spectrogram, QSize size, double cutHz);

// The picture as PNG bytes.
QByteArray pngBytes(const QImage& image);

}  // namespace quindle::window
