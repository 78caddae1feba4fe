// libFuzzer target over the whole analyser: structure walk, tags, checksums and (for odd last bytes) the
// decoder and decoy detectors; and over the repair, which rebuilds a file from the places of its frames and
// rewrites fields of the header frame. No input may crash either, read out of bounds or take more than linear
// time.

#include <cstddef>
#include <cstdint>

#include "core/check/Analyzer.h"
#include "core/repair/Repair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool deep = size > 0 && (data[size - 1] & 1);
    const quindle::Report report = quindle::analyzeBytes({data, size}, quindle::Options{deep});
    // Every finding must point inside the file, and the verdict must agree with the findings.
    for (const quindle::Finding& finding : report.findings)
        if (finding.offset > static_cast<std::int64_t>(size) || finding.message.empty()) __builtin_trap();
    if (report.stream.audioEnd > size || report.stream.audioBytes > size) __builtin_trap();
    // A repair removes bytes or rewrites counts, never adds any; it checks its own result again.
    const quindle::RepairResult repair = quindle::repairBytes({data, size}, {});
    if (repair.status == quindle::RepairStatus::Repaired && (repair.bytes.size() > size || repair.summary.empty()))
        __builtin_trap();
    if (repair.status == quindle::RepairStatus::Refused && repair.summary.empty()) __builtin_trap();
    return 0;
}
