/*
 * Translates between the host's codec values and libav's by searching one table from either side,
 * and turns libav error codes into text.
 */
#include "media/LibavNames.h"

extern "C" {
#include <libavutil/error.h>
}

#include <utility>

namespace Host {

namespace {

constexpr std::pair<MediaCodec, AVCodecID> codecIds[] = {
    {MediaCodec::h264, AV_CODEC_ID_H264},      {MediaCodec::h265, AV_CODEC_ID_HEVC},
    {MediaCodec::aac, AV_CODEC_ID_AAC},        {MediaCodec::g711a, AV_CODEC_ID_PCM_ALAW},
    {MediaCodec::g711u, AV_CODEC_ID_PCM_MULAW},
};

} // namespace

std::string avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    // For a code it doesn't know, av_strerror still writes a generic message, so its result can be
    // ignored.
    av_strerror(code, text, sizeof text);
    return text;
}

AVCodecID avCodecOf(MediaCodec codec)
{
    for (const auto& [host, av] : codecIds)
        if (host == codec) return av;
    return AV_CODEC_ID_NONE;
}

MediaCodec hostCodecOf(AVCodecID id)
{
    for (const auto& [host, av] : codecIds)
        if (av == id) return host;
    return MediaCodec::unknown;
}

} // namespace Host
