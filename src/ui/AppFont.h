#pragma once

#include <QFont>

namespace harbrook {

// The windows are laid out for Tahoma 8.25 pt. Debian ships a metric-compatible Tahoma with Wine's
// fonts (package fonts-wine) without registering it with fontconfig, so it is loaded here when the
// system has no Tahoma of its own; without either, Qt substitutes its closest font.
void loadTahoma();

// A bold caption font of `pointSize` that really looks bold. The bold face of Wine's Tahoma draws
// strokes as thin as its regular face at small sizes (only the letters spread out), so DejaVu Sans
// Bold, which every Debian desktop has, takes its place; Tahoma bold when DejaVu Sans is missing.
[[nodiscard]] QFont boldCaptionFont(double pointSize);

}  // namespace harbrook
