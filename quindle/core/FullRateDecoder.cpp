#include "FullRateDecoder.h"

#include <mpg123.h>

#include <algorithm>
#include <mutex>

namespace quindle {

namespace {

struct Handle {
    mpg123_handle* handle = nullptr;
    ~Handle()
    {
        if (handle) mpg123_delete(handle);
    }
};

}  // namespace

std::size_t decodeMono(Bytes bytes, const MonoSink& sink, int skipFrames)
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    Handle mh;
    int error = MPG123_OK;
    mh.handle = mpg123_new(nullptr, &error);
    if (!mh.handle) return 0;
    mpg123_param(mh.handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_MONO_MIX | MPG123_FORCE_FLOAT, 0);
    mpg123_format_none(mh.handle);
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i) mpg123_format(mh.handle, rates[i], MPG123_MONO, MPG123_ENC_FLOAT_32);
    if (mpg123_open_feed(mh.handle) != MPG123_OK) return 0;

    constexpr std::size_t kChunk = 64 * 1024;
    std::size_t fed = 0;
    std::size_t passed = 0;
    long rate = 0;
    int decodedFrames = 0;
    for (;;) {
        unsigned char* pcm = nullptr;
        std::size_t size = 0;
        off_t frameNumber = 0;
        const int ret = mpg123_decode_frame(mh.handle, &frameNumber, &pcm, &size);
        if (ret == MPG123_NEED_MORE) {
            if (fed >= bytes.size()) break;
            const std::size_t chunk = std::min(kChunk, bytes.size() - fed);
            mpg123_feed(mh.handle, bytes.data() + fed, chunk);
            fed += chunk;
            continue;
        }
        if (ret == MPG123_NEW_FORMAT) {
            int channels = 0, encoding = 0;
            mpg123_getformat(mh.handle, &rate, &channels, &encoding);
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
