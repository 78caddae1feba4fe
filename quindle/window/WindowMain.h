#pragma once

#include <filesystem>

namespace harbrook {
class ScannerBeacon;
}

namespace quindle::window {

class ScanWindow;

// Lets requests that reach the beacon bring `window` forward, switched to the folder they name.
void answerRequests(harbrook::ScannerBeacon& beacon, ScanWindow& window);

// Opens the scanner window on `folder` and runs until it is closed. When a scanner window of this
// user is already open, asks it to come forward on `folder` instead and returns at once.
int runScannerWindow(int& argc, char** argv, const std::filesystem::path& folder);

}  // namespace quindle::window
