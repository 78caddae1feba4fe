#pragma once
// --deep: decodes every frame with libmpg123 and examines the audio for decoys.

#include "core/check/Analyzer.h"
#include "core/check/Interruption.h"
#include "core/input/Bytes.h"

namespace quindle {

// `audio` is the stretch between the tags. Adds findings to `report` and fills its decoded fields. Returns
// early, with what it found so far, when `interruption` says so.
void examineDecodedAudio(Bytes audio, std::size_t audioOffset, Report& report, Interruption& interruption);

}  // namespace quindle
