#pragma once
// Decodes MPEG audio at its own sample rate, both channels mixed into one, as floats of full scale ±1: what the
// spectrum views need, which look up to the Nyquist frequency (the deep check's own decode runs at a quarter
// of the rate, or brings a full-rate decode down with QuarterRate).

#include <cstddef>
#include <functional>
#include <span>

#include "core/input/Bytes.h"

namespace quindle {

// Called with each decoded piece and the sample rate; returns false to stop decoding.
using MonoSink = std::function<bool(std::span<const float> samples, long sampleRate)>;

// Decodes `bytes`, which may start anywhere in a stream: the decoder finds the next frame itself, and the first
// `skipFrames` decoded frames (whose bit reservoir lay before `bytes`) are not passed on. Stops at the end, at
// damage the decoder cannot get past, or when the sink says so. Returns the number of samples passed on.
std::size_t decodeMono(Bytes bytes, const MonoSink& sink, int skipFrames = 0);

}  // namespace quindle
