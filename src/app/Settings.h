#pragma once

#include "platform/Platform.h"

#include <filesystem>
#include <optional>

namespace harbrook {

// The one remembered setting: the loaded folder, under section "Settings", key "Dir".
// A folder whose name is valid UTF-8 is stored as text; any other is stored as its bytes, so
// a folder with an old-style 8-bit name is remembered exactly too.
[[nodiscard]] std::optional<std::filesystem::path> readRememberedFolder(Platform& platform);
bool storeRememberedFolder(Platform& platform, const std::filesystem::path& folder);

inline QString rememberedFolderKey()
{
    return QStringLiteral("Settings/Dir");
}

}  // namespace harbrook
