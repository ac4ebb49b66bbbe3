// The server's time zone and daylight-saving rules (remote time option):
// kept in the media session's time record and handed over when it exists.
#include "Rtsp/Client/RtspClientConfig.h"

#include "Flumen/RtspClientSession.h"
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "FlumenLog.h"

#include "Corsa/Session/MediaSession.h"

#include <cstdio>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

// The media session's view of the rules: 104 bytes.
struct MediaTimeRecord {
    int32_t timeZone;
    uint8_t present;
    uint8_t dst;
    uint8_t unused[2];
    int32_t dstStart[12];
    int32_t dstEnd[12];
};
// 4 + 1 + 1 + 2 bytes, then two blocks of 48, make 104. The record is copied as raw bytes into the
// settings, so its layout must not shift.
static_assert(sizeof(MediaTimeRecord) == 104);

// What option 16 of the media session takes.
struct MediaTimeOption {
    int32_t present;
    // Not owned; it must stay valid while the option is being set.
    const void* record;
    int32_t length;
};

// Slots 6 to 8, 10 and 11 are not written, so the caller has to pass a zeroed block.
void fillBlock(int32_t (&block)[12], const RtspClientRemoteTime& time, int16_t bias)
{
    block[0] = time.year;
    block[1] = time.month;
    block[2] = time.day;
    block[3] = time.weekday;
    block[4] = time.hour;
    block[5] = time.minute;
    block[9] = bias;
}

std::string blockText(const int32_t (&block)[12])
{
    // Five ints of at most 11 characters and 7 fixed ones make 62, so any block fits with its
    // terminator.
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", block[0], block[1], block[2], block[4], block[5]);
    return text;
}

} // namespace

int CRtspClientConfig::applyRemoteTime(CRtspClientSessionImpl& engine, const void* value, int length)
{
    if (!value || length != static_cast<int>(sizeof(RtspClientRemoteTimeInfo))) {
        FLUMEN_LOG(logError, "[%p], invalid clientConfigSetRemoteTimeInfo parameter: len = %d\n",
                   static_cast<void*>(&engine), length);
        return -1;
    }
    RtspClientRemoteTimeInfo given;
    memcpy(&given, value, sizeof given);
    MediaTimeRecord record{};
    record.timeZone = given.timeZone;
    record.present = 1;
    record.dst = given.dst;
    fillBlock(record.dstStart, given.dstStart, given.dstStartBias);
    fillBlock(record.dstEnd, given.dstEnd, given.dstEndBias);
    // Saved before the hand-over, because setOnvifTimeZone reads the rules from the settings and
    // not from an argument.
    memcpy(engine.m_settings.remote_time, &record, sizeof record);
    engine.m_settings.remote_time_set = true;
    Fundus::CGuard guard(engine.m_media_mutex);
    engine.setOnvifTimeZone();
    return 0;
}

// Returns -1 if no rules were ever given. Without a media session it returns 0 and the rules stay
// in the settings for a later call.
int CRtspClientSessionImpl::setOnvifTimeZone()
{
    if (!m_settings.remote_time_set)
        return -1;
    MediaTimeRecord record;
    memcpy(&record, m_settings.remote_time, sizeof record);
    FLUMEN_LOG(logInfo, "[%p], dstStart:%s, dstEnd:%s, dst:%d, timeZone:%d\n", static_cast<void*>(this),
               blockText(record.dstStart).c_str(), blockText(record.dstEnd).c_str(), record.dst, record.timeZone);
    // Points at the settings' copy, which outlives this call, and not at the local record.
    MediaTimeOption option{1, m_settings.remote_time, static_cast<int32_t>(sizeof record)};
    if (!media_session)
        return 0;
    return media_session->setOption(Corsa::mediaConfigRemoteTime, &option, sizeof option);
}

} // namespace Ostrel::Flumen
