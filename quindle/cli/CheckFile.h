#pragma once
// Checking one file and the line it gets: one path for `--check` and `--watch`, so that both give a file the same
// verdict and the same words.

#include <string>

#include "core/check/Analyzer.h"

namespace quindle {

struct FileOutcome {
    bool readable = false;
    std::string error;  // why the file could not be checked, when not readable
    Report report;
};

// Checks the file at `path`. A path already known to be unreadable (`knownError` not empty, a folder that could
// not be listed) is not opened: its outcome carries that error.
FileOutcome checkOneFile(const std::string& path, const std::string& knownError, const Options& options);

// The file's line of results: text, or a JSON object with `json`.
std::string outcomeLine(const std::string& path, const FileOutcome& outcome, bool json);

// OK, and readable: what keeps the exit status 0.
bool outcomeOk(const FileOutcome& outcome);

}  // namespace quindle
