/*
 * Defines examineDecodedAudio, which leaves the report exactly as it receives it.
 */
#include "Deep.h"

namespace quindle {

void examineDecodedAudio(Bytes, std::size_t, Report&) {}

}  // namespace quindle
