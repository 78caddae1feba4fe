/*
 * Gives the verdict and severity values their printed names, maps a severity to the verdict it
 * gives, and finds or inserts findings in a report. addFinding keeps the findings heaviest first
 * and the verdict at the heaviest non-Info severity, so a finding added after the check sits where
 * the check's own ordering would put it.
 */
#include "core/report/Report.h"

#include <algorithm>

namespace quindle {

std::string_view verdictName(Verdict verdict)
{
    switch (verdict) {
        case Verdict::Ok:
            return "OK";
        case Verdict::Suspicious:
            return "SUSPICIOUS";
        case Verdict::Incomplete:
            return "INCOMPLETE";
        case Verdict::Corrupt:
            return "CORRUPT";
        case Verdict::Fake:
            return "FAKE";
    }
    // Only a value cast from outside the enum gets here, and it is given the lightest name.
    return "OK";
}

std::string_view severityName(Severity severity)
{
    switch (severity) {
        case Severity::Info:
            return "info";
        case Severity::Suspicious:
            return "suspicious";
        case Severity::Incomplete:
            return "incomplete";
        case Severity::Corrupt:
            return "corrupt";
        case Severity::Fake:
            return "fake";
    }
    return "info";
}

Verdict verdictFor(Severity severity)
{
    switch (severity) {
        case Severity::Info:
            return Verdict::Ok;
        case Severity::Suspicious:
            return Verdict::Suspicious;
        case Severity::Incomplete:
            return Verdict::Incomplete;
        case Severity::Corrupt:
            return Verdict::Corrupt;
        case Severity::Fake:
            return Verdict::Fake;
    }
    // Only a value cast from outside the enum reaches here: it is no finding anyone made, so it condemns nothing.
    return Verdict::Ok;
}

bool hasFinding(const Report& report, std::string_view kind)
{
    return std::any_of(report.findings.begin(), report.findings.end(),
                       [&](const Finding& f) { return f.kind == kind; });
}

void addFinding(Report& report, Finding finding)
{
    // The new finding goes before the first lighter one, which puts it after every heavier and
    // equal one: adding a Suspicious finding to [Corrupt, Suspicious, Info] places it between the
    // existing Suspicious and the Info. When nothing is lighter, find_if returns end and the
    // finding is appended.
    const auto place = std::find_if(report.findings.begin(), report.findings.end(),
                                    [&](const Finding& f) { return f.severity < finding.severity; });
    // An added finding can raise the verdict but never lower it.
    if (finding.severity != Severity::Info && verdictFor(finding.severity) > report.verdict)
        report.verdict = verdictFor(finding.severity);
    report.findings.insert(place, std::move(finding));
}

}  // namespace quindle
