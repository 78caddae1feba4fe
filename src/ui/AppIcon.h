#pragma once

#include <QIcon>

namespace harbrook {

// The program's icon, shared by every window.
[[nodiscard]] QIcon appIcon();

}  // namespace harbrook
