#pragma once
// One libmpg123 decoder handle, fed from memory, deleted with its owner. libmpg123 is set up once per process.

#include <mpg123.h>

#include <cstddef>
#include <functional>

#include "core/input/Bytes.h"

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

    // How a fed decode goes on. Each callback returns false to stop the decode there.
    struct Feed {
        std::function<bool(std::size_t fed)> more;  // before each further chunk of input; `fed` bytes went in so far
        std::function<bool(long rate, int channels, int encoding)> format;         // the output format, and each change
        std::function<bool(const unsigned char* pcm, std::size_t bytes)> samples;  // each decoded frame
    };
    enum class End {
        InputUsed,  // every byte was fed and decoded (or `more` said to stop)
        Stopped,    // a callback said to stop
        Done,       // the decoder saw the end of the stream
        Error,      // the decoder gave up: `error` says why
    };
    struct Result {
        End end = End::InputUsed;
        int error = MPG123_OK;
    };
    // Feeds `bytes` in chunks of 64 KiB and decodes frame by frame until the input is used up, the decoder gives
    // up, or a callback says to stop. The handle must have been opened with openFeed().
    Result decodeFed(Bytes bytes, const Feed& feed);

private:
    mpg123_handle* handle_ = nullptr;
};

}  // namespace quindle
