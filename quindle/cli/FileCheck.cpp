/*
 * Opens the remembered-results store and turns a CheckedFile into its line of results and its OK
 * flag.
 */
#include "cli/FileCheck.h"

#include <cstdio>

#include "core/report/CheckedAgo.h"
#include "core/report/ResultLines.h"
#include "store/ResultStore.h"

namespace quindle {

std::unique_ptr<ResultStore> openResultStore(std::size_t files)
{
    std::string warning;
    auto store = ResultStore::open(ResultStore::defaultLocation(), warning, ResultStore::verificationFor(files));
    // An empty warning means there is nothing to report; any other warning is printed once,
    // through displayName.
    if (!warning.empty()) std::fprintf(stderr, "quindle: %s\n", displayName(warning).c_str());
    return store;
}

std::string resultLine(const std::string& path, const CheckedFile& checked, bool json, std::int64_t now)
{
    if (!checked.readable)
        return json ? withCheckedAt(jsonErrorLine(path, checked.error), checked.checkedAt)
                    : textErrorLine(path, checked.error);
    if (json) return withCheckedAt(jsonLine(path, checked.report), checked.checkedAt);
    std::string line = textLine(path, checked.report);
    // Only a remembered result's text line gets its age; a JSON line carries checkedAt instead,
    // and a fresh text line carries nothing.
    if (checked.remembered) line += " (" + checkedAgo(checked.checkedAt, now) + ")";
    return line;
}

bool resultOk(const CheckedFile& checked)
{
    return checked.readable && checked.report.verdict == Verdict::Ok;
}

}  // namespace quindle
