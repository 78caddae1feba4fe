#pragma once

namespace harbrook {

// The windows are laid out for Tahoma 8.25 pt. Debian ships a metric-compatible Tahoma with Wine's
// fonts (package fonts-wine) without registering it with fontconfig, so it is loaded here when the
// system has no Tahoma of its own; without either, Qt substitutes its closest font.
void loadTahoma();

}  // namespace harbrook
