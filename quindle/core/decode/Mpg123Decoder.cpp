#include "Mpg123Decoder.h"

#include <cstddef>
#include <mutex>

namespace quindle {

Mpg123Decoder::Mpg123Decoder(long flags, int channels, int encoding)
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    int error = MPG123_OK;
    handle_ = mpg123_new(nullptr, &error);
    if (!handle_) return;
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET | flags, 0);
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

}  // namespace quindle
