#pragma once

#include <QImage>

namespace harbrook {

// Harbrook's own pictures, drawn with shapes only (no text), so they need no font and look the
// same on every machine. The installed icon files are written from the same drawing.

// The program's icon: a harbour basin with a download arrow, `size` pixels square.
[[nodiscard]] QImage drawAppIcon(int size);

// The About window's product picture, 74 x 73 pixels.
[[nodiscard]] QImage drawProductPicture();

// The About window's link pointer: a pointing hand, 32 x 32, in a handful of colours.
[[nodiscard]] QImage drawLinkPointer();
constexpr int kLinkPointerHotX = 13;
constexpr int kLinkPointerHotY = 4;

}  // namespace harbrook
