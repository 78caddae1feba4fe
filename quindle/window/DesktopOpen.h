#pragma once

#include <filesystem>
#include <string>

namespace quindle::window {

// Opens a file or folder with the desktop's default application (xdg-open). The path goes to the
// program as one argument of raw bytes, with no shell in between, so names with blanks, quotes or
// bytes that are not UTF-8 arrive intact. False with a message when xdg-open cannot be started.
bool openWithDefaultApplication(const std::filesystem::path& path, std::string& error);

}  // namespace quindle::window
