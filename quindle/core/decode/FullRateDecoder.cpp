/*
 * Decodes an MPEG audio byte stream with libmpg123 into mono 32-bit float samples at the stream's
 * own rate, both channels mixed, and hands each block with its rate to `sink`. Returns how many
 * samples reached the sink.
 */
#include "core/decode/FullRateDecoder.h"

#include <algorithm>

#include "core/decode/Mpg123Decoder.h"

namespace quindle {

std::size_t decodeMono(Bytes bytes, const MonoSink& sink, int skipFrames)
{
    Mpg123Decoder decoder(MPG123_MONO_MIX | MPG123_FORCE_FLOAT, MPG123_MONO, MPG123_ENC_FLOAT_32);
    if (!decoder.openFeed()) return 0;

    std::size_t passed = 0;
    long rate = 0;
    int decodedFrames = 0;
    decoder.decodeFed(bytes, {.more = {},
                              .format =
                                  [&](long newRate, int channels, int encoding) {
                                      rate = newRate;
                                      // Only the mono float output that was asked for is accepted;
                                      // any other format is refused.
                                      return channels == 1 && encoding == MPG123_ENC_FLOAT_32;
                                  },
                              .samples =
                                  [&](const unsigned char* pcm, std::size_t size) {
                                      // Skipped blocks still count towards `skipFrames`. Empty
                                      // blocks, and blocks before any format is known, are passed
                                      // over.
                                      if (decodedFrames++ < skipFrames || size == 0 || rate == 0) return true;
                                      const std::span<const float> samples(reinterpret_cast<const float*>(pcm),
                                                                           size / sizeof(float));
                                      passed += samples.size();
                                      // The sink's answer becomes this callback's, so the sink
                                      // decides whether decoding goes on.
                                      return sink(samples, rate);
                                  }});
    return passed;
}

}  // namespace quindle
