/*
 * Extracts from a parsed SDP the codec types, track indexes, frame rate and audio rate that
 * describe an fMP4 stream. Video decides success, while unsuitable audio merely leaves the audio
 * flag off.
 */
#include "Http/Transformat/Fmp4SdpInfo.h"

#include "FlumenLog.h"
#include "Tessel/StrParser.h"

namespace Ostrel::Flumen {

uint32_t fmp4AttributeNumber(const std::string& text)
{
    if (text.empty())
        return 0;
    Tessel::CStrParser parser(text.c_str(), static_cast<int>(text.size()));
    return parser.ConsumeUint32();
}

int readFmp4SdpInfo(const Corsa::CSdpParser& parser, Fmp4SdpInfo& info, const void* owner)
{
    // Starts from the defaults so that a reused info carries nothing over from an earlier SDP.
    info = Fmp4SdpInfo();
    info.videoSubType = parser.getVideoSubType(info.videoIndex);
    info.audioSubType = parser.getAudioSubType(info.audioIndex);
    if (info.videoSubType != Corsa::sdpVideoH264 && info.videoSubType != Corsa::sdpVideoH265) {
        FLUMEN_LOG(logError, "[%p], video type:%d invalid \n", owner, info.videoSubType);
        return -1;
    }
    const uint32_t rate = fmp4AttributeNumber(parser.getMediaAttrByIndex(info.videoIndex, "framerate"));
    // A missing, unreadable or zero frame rate becomes 25.
    info.frameRate = rate == 0 ? fmp4DefaultFrameRate : rate;
    if (info.audioSubType == Corsa::sdpAudioAac) {
        const int sampleRate = parser.getSampleRate(info.audioIndex);
        // 48000 is accepted, while 96000 does not fit the 16-bit field. The stream is then
        // described as video only, and the call still succeeds.
        if (sampleRate > 0 && static_cast<uint32_t>(sampleRate) <= fmp4MaxAudioSampleRate) {
            info.audio = true;
            info.sampleRate = static_cast<uint32_t>(sampleRate);
        } else {
            FLUMEN_LOG(logWarn, "[%p], aac sample rate:%d cannot be described, no audio track \n", owner, sampleRate);
        }
    }
    return 0;
}

} // namespace Ostrel::Flumen
