/*
 * Turns one path into a FileOutcome, which the line and the OK flag then only read.
 */
#include "cli/CheckFile.h"

#include "cli/Output.h"

namespace quindle {

FileOutcome checkOneFile(const std::string& path, const std::string& knownError, const Options& options)
{
    FileOutcome outcome;
    outcome.error = knownError;
    // The && skips analyzeFile when an error is already known, so that error stays and readable is
    // false.
    outcome.readable = outcome.error.empty() && analyzeFile(path, options, outcome.report, outcome.error);
    return outcome;
}

std::string outcomeLine(const std::string& path, const FileOutcome& outcome, bool json)
{
    if (!outcome.readable) return json ? jsonErrorLine(path, outcome.error) : textErrorLine(path, outcome.error);
    return json ? jsonLine(path, outcome.report) : textLine(path, outcome.report);
}

bool outcomeOk(const FileOutcome& outcome)
{
    return outcome.readable && outcome.report.verdict == Verdict::Ok;
}

}  // namespace quindle
