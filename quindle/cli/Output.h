#pragma once
// How one file's report is written: a line of text for people, or a JSON object per line for scripts.

#include <string>

#include "Analyzer.h"

namespace quindle {

// "CORRUPT  music/a.mp3 - Lost sync: ... ; The last frame ..."
std::string textLine(const std::string& path, const Report& report);

// {"path":..., "verdict":..., "findings":[{"kind":..., "offset":..., "message":..., "severity":...}], ...}
// Bytes of the path that are not UTF-8 are written as the lone surrogates U+DC80..U+DCFF, the way Python's
// "surrogateescape" reads them back, so that a script can still open the file.
std::string jsonLine(const std::string& path, const Report& report);

std::string jsonString(const std::string& bytes);

}  // namespace quindle
