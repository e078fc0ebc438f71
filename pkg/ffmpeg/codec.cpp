/*
 * Stores the library's codec pointer unchanged, so null gives an empty view.
 */
#include "codec.h"

namespace ffmpeg {

Codec CodecFromC(const AVCodec* ptr) { return Codec{ptr}; }

}  // namespace ffmpeg
