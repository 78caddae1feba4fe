#pragma once

#include "platform/Platform.h"

#include <filesystem>
#include <optional>

namespace harbrook {

// The folder of the running program, as the system reports it (bytes intact).
[[nodiscard]] std::filesystem::path programFolder();

// The help page "help.html": beside the program (a build tree, or a program unpacked anywhere),
// else in the shared data folder of an installed program (<prefix>/share/harbrook beside
// <prefix>/bin). Never the current or the loaded folder, where a downloaded page could pose as it.
// Only an ordinary file counts; a folder of that name does not.
[[nodiscard]] std::optional<std::filesystem::path> findHelpPage(const std::filesystem::path& programFolder);

// Help > Help (F1): opens the help page with the default application, or says it is missing.
void mnuHLP_Click(Platform& platform, const std::filesystem::path& folder = programFolder());

}  // namespace harbrook
