#pragma once
// Volume tools such as MP3Gain and AACGain change a file's loudness without decoding it: they add the same
// number of steps to the global_gain of every granule (1.5 dB a step) and leave everything else alone. The
// LAME tag's MusicCRC then no longer matches, although the audio is otherwise exactly as it was encoded.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/input/Bytes.h"

namespace quindle {

constexpr double kDecibelsPerGainStep = 1.5;

// `music` holds the frames the MusicCRC covers, `computed` is their CRC as they are and `stored` the one the
// encoder wrote. Returns the number of global_gain steps a gain tool added, when taking exactly that many
// away from every granule (and fixing the frame CRCs it rewrote) gives back the stored MusicCRC; nullopt when
// no uniform shift explains the difference. `freeFormatUnpadded` is the frame length of a free-format stream.
//
// Only files whose checksum failed pay for this: the CRC is linear, so each shift's effect on it comes from
// the few bits a shift changes, not from reading the audio again.
std::optional<int> findGainShift(Bytes music, std::size_t freeFormatUnpadded, std::uint16_t computed,
                                 std::uint16_t stored);

}  // namespace quindle
