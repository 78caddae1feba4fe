/*
 * Wraps one libmpg123 handle that accepts only the requested channel layout and encoding, at every
 * rate the library lists, and drives a fed decode loop. Construct, call openFeed(), then
 * decodeFed(): it asks for a frame, feeds another 64 KiB slice of input whenever the library needs
 * more, and reports format changes and frames through the Feed callbacks.
 */
#include "core/decode/Mpg123Decoder.h"

#include <algorithm>
#include <cstddef>
#include <mutex>

namespace quindle {

Mpg123Decoder::Mpg123Decoder(long flags, int channels, int encoding)
{
    static std::once_flag once;
    // call_once runs mpg123_init a single time per process, even when decoders are made on several
    // threads.
    std::call_once(once, [] { mpg123_init(); });
    int error = MPG123_OK;
    handle_ = mpg123_new(nullptr, &error);
    if (!handle_) return;
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET | flags, 0);
    // Clearing every accepted format first means the loop below admits only the given channels and
    // encoding.
    mpg123_format_none(handle_);
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i) mpg123_format(handle_, rates[i], channels, encoding);
}

Mpg123Decoder::~Mpg123Decoder()
{
    if (handle_) mpg123_delete(handle_);
}

Mpg123Decoder::Result Mpg123Decoder::decodeFed(Bytes bytes, const Feed& feed)
{
    constexpr std::size_t kChunk = 64 * 1024;
    std::size_t fed = 0;
    for (;;) {
        unsigned char* pcm = nullptr;
        std::size_t size = 0;
        off_t frameNumber = 0;
        const int ret = mpg123_decode_frame(handle_, &frameNumber, &pcm, &size);
        if (ret == MPG123_NEED_MORE) {
            if (fed >= bytes.size() || (feed.more && !feed.more(fed))) return {End::InputUsed};
            // For example, 150 KiB of input goes in as 64, 64 and 22 KiB.
            const std::size_t chunk = std::min(kChunk, bytes.size() - fed);
            mpg123_feed(handle_, bytes.data() + fed, chunk);
            fed += chunk;
            continue;
        }
        if (ret == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(handle_, &rate, &channels, &encoding);
            if (feed.format && !feed.format(rate, channels, encoding)) return {End::Stopped};
            // No samples come with the format notice, so the loop asks again for the frame itself.
            continue;
        }
        if (ret == MPG123_OK) {
            if (feed.samples && !feed.samples(pcm, size)) return {End::Stopped};
            continue;
        }
        if (ret == MPG123_DONE) return {End::Done};
        return {End::Error, ret};
    }
}

}  // namespace quindle
