#pragma once
// One libmpg123 decoder handle, fed from memory, deleted with its owner. libmpg123 is set up once per process.

#include <mpg123.h>

namespace quindle {

class Mpg123Decoder {
public:
    // Quiet (damage is reported by the check, not on stderr), with `flags` added, and accepting every sample
    // rate the library has in the given channel counts (MPG123_MONO, MPG123_STEREO) and encoding.
    Mpg123Decoder(long flags, int channels, int encoding);
    ~Mpg123Decoder();
    Mpg123Decoder(const Mpg123Decoder&) = delete;
    Mpg123Decoder& operator=(const Mpg123Decoder&) = delete;

    mpg123_handle* get() const { return handle_; }  // nullptr when it could not be made

    // Opens the handle for feeding, once any further parameters are set; false on failure.
    bool openFeed() { return handle_ && mpg123_open_feed(handle_) == MPG123_OK; }

private:
    mpg123_handle* handle_ = nullptr;
};

}  // namespace quindle
