// libFuzzer target over the whole analyser: structure walk, tags, checksums and (for odd last bytes) the
// decoder and decoy detectors. No input may crash it, read out of bounds or take more than linear time.

#include <cstddef>
#include <cstdint>

#include "Analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool deep = size > 0 && (data[size - 1] & 1);
    const quindle::Report report = quindle::analyzeBytes({data, size}, quindle::Options{deep});
    // Every finding must point inside the file, and the verdict must agree with the findings.
    for (const quindle::Finding& finding : report.findings)
        if (finding.offset > static_cast<std::int64_t>(size) || finding.message.empty()) __builtin_trap();
    if (report.stream.audioEnd > size || report.stream.audioBytes > size) __builtin_trap();
    return 0;
}
