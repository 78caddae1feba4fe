// The part of quindle that needs Qt's GUI libraries: the scanner window and the spectrum picture. The quindle
// command line carries this program inside itself and runs it from memory (see cli/CarriedWindow.h) with
//
//   NAME --window FOLDER
//   NAME --spectrogram FILE OUT.png
//
// after it has read and checked the user's arguments; this program is never installed on its own.

#include <sys/prctl.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "window/SpectrogramCommand.h"
#include "window/WindowMain.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;

int run(int argc, char** argv)
{
    // Qt reads options of its own (-style, -reverse, ...) from its arguments; a folder or file named like one
    // must stay a path, so Qt is given the program's name only.
    int qtArgc = 1;
    if (argc == 3 && std::strcmp(argv[1], "--window") == 0)
        return quindle::window::runScannerWindow(qtArgc, argv, std::filesystem::path(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "--spectrogram") == 0)
        return quindle::writeSpectrogramPicture(qtArgc, argv, argv[2], argv[3]);
    std::fputs("quindle: the window program is started by quindle only\n", stderr);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    // Run from a memory file, the process would be listed under that file's number: it goes by quindle's name.
    ::prctl(PR_SET_NAME, "quindle", 0, 0, 0);
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quindle: %s\n", e.what());
    } catch (...) {
        std::fputs("quindle: an unexpected error\n", stderr);
    }
    return kExitFailed;
}
