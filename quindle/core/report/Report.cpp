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
        case Verdict::Corrupt:
            return "CORRUPT";
        case Verdict::Fake:
            return "FAKE";
    }
    return "OK";
}

std::string_view severityName(Severity severity)
{
    switch (severity) {
        case Severity::Info:
            return "info";
        case Severity::Suspicious:
            return "suspicious";
        case Severity::Corrupt:
            return "corrupt";
        case Severity::Fake:
            return "fake";
    }
    return "info";
}

bool hasFinding(const Report& report, std::string_view kind)
{
    return std::any_of(report.findings.begin(), report.findings.end(),
                       [&](const Finding& f) { return f.kind == kind; });
}

}  // namespace quindle
