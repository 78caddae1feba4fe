#include "FullRateDecoder.h"

#include <algorithm>

#include "Mpg123Decoder.h"

namespace quindle {

std::size_t decodeMono(Bytes bytes, const MonoSink& sink, int skipFrames)
{
    Mpg123Decoder decoder(MPG123_MONO_MIX | MPG123_FORCE_FLOAT, MPG123_MONO, MPG123_ENC_FLOAT_32);
    mpg123_handle* const handle = decoder.get();
    if (!decoder.openFeed()) return 0;

    constexpr std::size_t kChunk = 64 * 1024;
    std::size_t fed = 0;
    std::size_t passed = 0;
    long rate = 0;
    int decodedFrames = 0;
    for (;;) {
        unsigned char* pcm = nullptr;
        std::size_t size = 0;
        off_t frameNumber = 0;
        const int ret = mpg123_decode_frame(handle, &frameNumber, &pcm, &size);
        if (ret == MPG123_NEED_MORE) {
            if (fed >= bytes.size()) break;
            const std::size_t chunk = std::min(kChunk, bytes.size() - fed);
            mpg123_feed(handle, bytes.data() + fed, chunk);
            fed += chunk;
            continue;
        }
        if (ret == MPG123_NEW_FORMAT) {
            int channels = 0, encoding = 0;
            mpg123_getformat(handle, &rate, &channels, &encoding);
            if (channels != 1 || encoding != MPG123_ENC_FLOAT_32) break;
            continue;
        }
        if (ret != MPG123_OK) break;
        if (decodedFrames++ < skipFrames || size == 0 || rate == 0) continue;
        const std::span<const float> samples(reinterpret_cast<const float*>(pcm), size / sizeof(float));
        passed += samples.size();
        if (!sink(samples, rate)) break;
    }
    return passed;
}

}  // namespace quindle
