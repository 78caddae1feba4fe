#include "ui/Pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace harbrook {
namespace {

const QColor kDeepWater(0x1d, 0x4e, 0x89);
const QColor kWater(0x3a, 0x86, 0xc8);
const QColor kFoam(0xe8, 0xf4, 0xff);
const QColor kArrow(0xf2, 0xa3, 0x1b);
const QColor kArrowEdge(0x9c, 0x5d, 0x00);

QImage transparentImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A wave across `area` at the given height, as a band `thickness` thick.
QPainterPath wave(const QRectF& area, double y, double thickness)
{
    QPainterPath path;
    const double quarter = area.width() / 4;
    path.moveTo(area.left(), y);
    path.cubicTo(area.left() + quarter, y - thickness, area.left() + quarter, y + thickness, area.center().x(), y);
    path.cubicTo(area.right() - quarter, y - thickness, area.right() - quarter, y + thickness, area.right(), y);
    return path;
}

// The download arrow pointing into the basin, centred on `centreX`, from `top` to `bottom`.
QPainterPath downArrow(double centreX, double top, double bottom, double width)
{
    const double shaft = width * 0.42;
    const double headTop = top + (bottom - top) * 0.48;
    QPainterPath path;
    path.moveTo(centreX - shaft / 2, top);
    path.lineTo(centreX + shaft / 2, top);
    path.lineTo(centreX + shaft / 2, headTop);
    path.lineTo(centreX + width / 2, headTop);
    path.lineTo(centreX, bottom);
    path.lineTo(centreX - width / 2, headTop);
    path.lineTo(centreX - shaft / 2, headTop);
    path.closeSubpath();
    return path;
}

// The icon's picture in a square of side `side`, with the painter already set up.
void paintEmblem(QPainter& painter, double side)
{
    const QRectF tile(side * 0.03, side * 0.03, side * 0.94, side * 0.94);
    QLinearGradient sky(tile.topLeft(), tile.bottomLeft());
    sky.setColorAt(0, kWater.lighter(135));
    sky.setColorAt(1, kDeepWater);
    painter.setPen(QPen(kDeepWater.darker(140), std::max(1.0, side / 24)));
    painter.setBrush(sky);
    painter.drawRoundedRect(tile, side * 0.18, side * 0.18);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kFoam, std::max(1.0, side / 14), Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(wave(tile.adjusted(side * 0.1, 0, -side * 0.1, 0), side * 0.72, side * 0.12));
    painter.setPen(QPen(kFoam.darker(115), std::max(1.0, side / 18), Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(wave(tile.adjusted(side * 0.18, 0, -side * 0.18, 0), side * 0.85, side * 0.08));

    painter.setPen(QPen(kArrowEdge, std::max(1.0, side / 28)));
    painter.setBrush(kArrow);
    painter.drawPath(downArrow(side / 2, side * 0.14, side * 0.64, side * 0.5));
}

}  // namespace

QImage drawAppIcon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, size > 16);
    paintEmblem(painter, size);
    return image;
}

QImage drawProductPicture()
{
    // The emblem on a white ground with a soft shadow, so it sits on the About window's white band.
    QImage image(74, 73, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawRoundedRect(QRectF(8, 8, 62, 62), 11, 11);
    painter.translate(4, 3);
    paintEmblem(painter, 64);
    return image;
}

QImage drawLinkPointer()
{
    // A hand with the index finger up; its tip is the hot spot. Hard edges keep the colours few.
    QImage image = transparentImage(32, 32);
    QPainter painter(&image);
    QPainterPath hand;
    hand.moveTo(11.5, 4.5);
    hand.quadTo(13, 1.5, 14.5, 4.5);  // fingertip, hot spot at (13, 4)
    hand.lineTo(14.5, 12.5);
    hand.quadTo(16, 10.5, 17.5, 12.5);
    hand.lineTo(17.5, 13.5);
    hand.quadTo(19, 11.5, 20.5, 13.5);
    hand.lineTo(20.5, 14.5);
    hand.quadTo(22, 12.5, 23.5, 14.5);
    hand.lineTo(23.5, 21.5);
    hand.quadTo(23.5, 27.5, 19.5, 28.5);
    hand.lineTo(13.5, 28.5);
    hand.lineTo(7.5, 20.5);
    hand.quadTo(6.5, 17.5, 9, 17.5);
    hand.lineTo(11.5, 19.5);
    hand.closeSubpath();
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawPath(hand);
    painter.drawLine(QPointF(17.5, 13.5), QPointF(17.5, 18.5));
    painter.drawLine(QPointF(20.5, 14.5), QPointF(20.5, 18.5));
    return image;
}

}  // namespace harbrook
