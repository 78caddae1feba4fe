#pragma once
// A Report as a compact string and back, for the remembered results: the text line and the JSON object a decoded
// report gives are exactly those of the report that was encoded.

#include <optional>
#include <string>
#include <string_view>

#include "core/report/Report.h"

namespace quindle {

std::string encodeReport(const Report& report);

// Nothing when `encoded` is not a whole report in the form encodeReport writes (damaged, cut short, or written
// by another form): the caller checks the file again instead.
std::optional<Report> decodeReport(std::string_view encoded);

}  // namespace quindle
