#pragma once
// Finds a looped decoy in the coarse picture of decoded audio: one stretch of audio repeated, unchanged, from
// one end of the file to the other. A song repeats itself too (a steady beat, bars, choruses), but played or
// arranged again each time: its repeats differ a little, and they do not fill the whole song at one period.

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "core/signal/AudioProfile.h"

namespace quindle {

struct Loop {
    double periodSeconds = 0;  // the shortest stretch that repeats
    double repeats = 0;        // how many times it fits in the audio
    double share = 0;          // share of the audio that matches one period later, 0..1
};

// `stopped` is asked between candidate periods; once it says true the search ends without a result.
std::optional<Loop> findLoop(const std::vector<Hop>& hops, double hopSeconds,
                             const std::function<bool()>& stopped = {});

}  // namespace quindle
