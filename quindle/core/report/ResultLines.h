#pragma once
// How one file's report is written: a line of text for people, or a JSON object per line for scripts.

#include <cstdint>
#include <string>

#include "core/report/Report.h"

namespace quindle {

// "CORRUPT  music/a.mp3 - Lost sync: ... ; The last frame ..."
std::string textLine(const std::string& path, const Report& report);

// "ERROR      music/a.mp3 - Permission denied." for a file that could not be checked.
std::string textErrorLine(const std::string& path, const std::string& reason);

// "REPAIRED   music/a.mp3 - Removed ...": a status in the verdict column, the name escaped, a sentence.
std::string statusLine(const std::string& status, const std::string& path, const std::string& sentence);
std::string jsonErrorLine(const std::string& path, const std::string& reason);

// A file name as a terminal may show it, escaped the way `ls -b` does: control characters (a newline, an escape
// sequence that would clear the screen) as \n or \033, bytes that are not UTF-8 in octal, a backslash doubled.
std::string displayName(const std::string& bytes);

// {"path":..., "verdict":..., "findings":[{"kind":..., "offset":..., "message":..., "severity":...}], ...}
// Bytes of the path that are not UTF-8 are written as the lone surrogates U+DC80..U+DCFF, the way Python's
// "surrogateescape" reads them back, so that a script can still open the file.
std::string jsonLine(const std::string& path, const Report& report);

std::string jsonString(const std::string& bytes);

// Seconds since 1970 as ISO 8601 in UTC: "2026-12-13T15:04:05Z".
std::string isoTimeUtc(std::int64_t seconds);

// A JSON object of jsonLine or jsonErrorLine with "checkedAt" added as its last member.
std::string withCheckedAt(const std::string& jsonObject, std::int64_t seconds);

// The exit status when the results could not be written (a full disk, a closed pipe): a script must not take
// silence for "all OK".
constexpr int kExitNotWritten = 2;

// Writes one line of results and pushes it out at once, so that a script reading along sees each file as it is
// done. False, with errno set, when it could not be written.
bool printLine(const std::string& line);

// Says on stderr that the results could not be written, and gives the exit status for it.
int notWritten(int error);

}  // namespace quindle
