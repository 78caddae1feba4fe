#pragma once

#include <filesystem>

namespace quindle::window {

// Opens the scanner window on `folder` and runs until it is closed. When a scanner window of this
// user is already open, asks it to come forward instead and returns at once.
int runScannerWindow(int& argc, char** argv, const std::filesystem::path& folder);

}  // namespace quindle::window
