#pragma once
// Finds a looped decoy in decoded audio: one stretch of audio repeated, sample for sample (but for the lossy
// codec's noise), over most of the file. A song repeats itself too (a steady beat, bars, choruses), but played or
// arranged again each time: its waveform one bar later is not the same waveform, even where its spectrum is.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/signal/AudioProfile.h"

namespace quindle {

struct Loop {
    double periodSeconds = 0;  // the shortest stretch that repeats
    double repeats = 0;        // how many times it fits in the audio
    double share = 0;          // share of the sounding audio that is the same waveform one period away, 0..1
};

// `hops` (the coarse picture) propose periods; `signal` (the waveform at `signalRate`, see AudioProfile::signal)
// decides. `stopped` is asked between candidate periods; once it says true the search ends without a result.
std::optional<Loop> findLoop(const std::vector<Hop>& hops, double hopSeconds, const std::vector<std::int16_t>& signal,
                             double signalRate, const std::function<bool()>& stopped = {});

}  // namespace quindle
