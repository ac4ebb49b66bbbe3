#pragma once
// What the host's media reader and file writer both say to libav: the time
// base of the host's microsecond clocks, the text of an error code, and the
// codec ids of the codecs the host carries.

#include "media/MediaTypes.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/rational.h>
}

#include <string>

namespace Host {

inline constexpr AVRational avMicroseconds = {1, 1000000};

std::string avErrorText(int code);

// AV_CODEC_ID_NONE for MediaCodec::unknown, and the other way round.
AVCodecID avCodecOf(MediaCodec codec);
MediaCodec hostCodecOf(AVCodecID id);

} // namespace Host
