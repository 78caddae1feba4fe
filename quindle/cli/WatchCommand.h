#pragma once
// `quindle --watch FOLDER...`: checks each MP3 file as it lands in the folders, until Ctrl+C.

#include <string>
#include <vector>

namespace quindle {

struct WatchSettings {
    bool deep = false;
    bool recursive = false;
    bool json = false;
    unsigned jobs = 0;  // files checked at once when several land together; 0: one per processor core
    std::vector<std::string> folders;
};

// Watches until SIGINT or SIGTERM, or until no watched folder is left. Exit status as `--check`'s: 0 when every
// file reported was OK, 1 when one was not (or could not be read, or a watched folder went away), 2 when the
// results could not be written.
int runWatchCommand(const WatchSettings& settings);

}  // namespace quindle
