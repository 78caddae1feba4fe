#pragma once
// Which generation of the checks made a report. Remembered results (quindle/store) are reused only when they
// were made by this same generation, so that an old verdict never outlives the code that reached it.
//
// Bump it whenever a check changes what it finds or how it words it: a new finding, a threshold moved, a finding
// dropped, a sentence reworded, a field added to the report. Not needed for changes that leave every report the
// same (speed, refactoring, the window).

namespace quindle {

inline constexpr int kEngineVersion = 2;

}  // namespace quindle
