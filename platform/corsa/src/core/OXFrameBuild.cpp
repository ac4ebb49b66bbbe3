#include "Corsa/OXFrame.h"

#include "ByteOrder.h"
#include "OXFrameDetail.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>

namespace Corsa {

namespace {

struct TypeMapping {
    int mediaType;
    uint8_t typeByte;
    uint8_t subType;
};

// Media frame types and the header bytes that mean them; the reverse of the
// stamping that readers do from bytes 4 and 5.
constexpr TypeMapping typeMappings[] = {
    {'I', OXLayout::typeKeyVideo, 0},  {'J', OXLayout::typeKeyVideo, 0}, {1, OXLayout::typeKeyVideo, 1},
    {'P', OXLayout::typePVideo, 0},    {2, OXLayout::typePVideo, 1},     {4, OXLayout::typePVideo, 2},
    {'B', OXLayout::typeBVideo, 0},    {'A', OXLayout::typeAudio, 0},    {'M', OXLayout::typeAssist, 0},
    {'X', OXLayout::typeAssist, 5},    {'W', OXLayout::typeAssist, 6},   {'D', OXLayout::typeAssist, 9},
    {'G', OXLayout::typeAssist, 10},   {'L', OXLayout::typeAssist, 28},
};

// 9999-12-31 23:59:59 UTC: up to there the calendar arithmetic holds; the
// C library takes what lies beyond.
constexpr uint64_t lastCalendarSecond = 253402300799;

} // namespace

void COXFrame::SetFrameType(int type)
{
    for (const TypeMapping& m : typeMappings) {
        if (m.mediaType == type) {
            m_type = m.typeByte;
            m_subType = m.subType;
            return;
        }
    }
    m_type = static_cast<uint8_t>(type);
    m_subType = 0;
}

void COXFrame::SetFrameUtc(uint64_t seconds)
{
    // Every frame an encoder makes is stamped: the calendar is worked out
    // here, without the C library's zone lock and table walk.
    if (seconds <= lastCalendarSecond) {
        namespace chr = std::chrono;
        const chr::sys_seconds at{chr::seconds(static_cast<int64_t>(seconds))};
        const auto day = chr::floor<chr::days>(at);
        const chr::year_month_day date(day);
        const chr::hh_mm_ss<chr::seconds> time(at - day);
        OXDateTime dt;
        dt.year = static_cast<int>(date.year());
        dt.month = static_cast<int>(static_cast<unsigned>(date.month()));
        dt.day = static_cast<int>(static_cast<unsigned>(date.day()));
        dt.hour = static_cast<int>(time.hours().count());
        dt.minute = static_cast<int>(time.minutes().count());
        dt.second = static_cast<int>(time.seconds().count());
        m_dateTime = packDateTime(dt);
        return;
    }
    const time_t t = static_cast<time_t>(seconds);
    struct tm tmUtc {};
    if (!gmtime_r(&t, &tmUtc)) {
        m_dateTime = 0;
        return;
    }
    OXDateTime dt;
    dt.year = tmUtc.tm_year + 1900;
    dt.month = tmUtc.tm_mon + 1;
    dt.day = tmUtc.tm_mday;
    dt.hour = tmUtc.tm_hour;
    dt.minute = tmUtc.tm_min;
    dt.second = tmUtc.tm_sec;
    m_dateTime = packDateTime(dt);
}

void COXFrame::SetFrameRes(int width, int height)
{
    m_width = static_cast<uint16_t>(width < 0 ? 0 : (width > 0xFFFF ? 0xFFFF : width));
    m_height = static_cast<uint16_t>(height < 0 ? 0 : (height > 0xFFFF ? 0xFFFF : height));
}

void COXFrame::SetAudioParams(int channelValue, int rateCode)
{
    m_audioChannels = static_cast<uint8_t>(channelValue < 1 ? 1 : (channelValue > 255 ? 255 : channelValue));
    m_rateCode = static_cast<uint8_t>(rateCode);
}

size_t COXFrame::extensionLength() const
{
    if (OXLayout::isVideoType(m_type))
        return OXLayout::videoFormatSize + OXLayout::pictureSizeSize;
    if (m_type == OXLayout::typeAudio)
        return OXLayout::audioFormatSize;
    return 0;
}

void COXFrame::writeExtension(uint8_t* ext) const
{
    if (OXLayout::isVideoType(m_type)) {
        ext[0] = OXLayout::extVideoFormat;
        ext[1] = m_gop;
        ext[2] = m_encodeType;
        ext[3] = m_frameRate;
        uint8_t* size = ext + OXLayout::videoFormatSize;
        size[0] = OXLayout::extPictureSize;
        size[1] = size[2] = size[3] = 0;
        Detail::writeLe16(size + 4, m_width);
        Detail::writeLe16(size + 6, m_height);
    } else if (m_type == OXLayout::typeAudio) {
        ext[0] = OXLayout::extAudioFormat;
        ext[1] = m_audioChannels;
        ext[2] = m_encodeType;
        ext[3] = m_rateCode;
    }
}

int COXFrame::GetHeaderLength() const { return static_cast<int>(OXLayout::headerSize + extensionLength()); }

int COXFrame::SetLength(int payloadLen, int& hdrLen)
{
    hdrLen = GetHeaderLength();
    if (payloadLen < 0)
        return -1;
    const long long total = static_cast<long long>(hdrLen) + payloadLen + static_cast<long long>(OXLayout::trailerSize);
    if (total > INT_MAX)
        return -1;
    return static_cast<int>(total);
}

int COXFrame::Make(uint8_t* buf, int total) const
{
    const int hdrLen = GetHeaderLength();
    if (!buf || total < hdrLen + static_cast<int>(OXLayout::trailerSize))
        return -1;

    std::memcpy(buf + OXLayout::offMagic, OXLayout::magic, 4);
    buf[OXLayout::offType] = m_type;
    buf[OXLayout::offSubType] = m_subType;
    buf[OXLayout::offReserved] = 0;
    buf[OXLayout::offReserved + 1] = 0;
    Detail::writeLe32(buf + OXLayout::offSequence, m_sequence);
    Detail::writeLe32(buf + OXLayout::offTotalLength, static_cast<uint32_t>(total));
    Detail::writeLe32(buf + OXLayout::offDateTime, m_dateTime);
    Detail::writeLe16(buf + OXLayout::offMsCounter, m_msCounter);
    buf[OXLayout::offExtLength] = static_cast<uint8_t>(extensionLength());
    buf[OXLayout::offChecksum] = Detail::oxHeaderChecksum(buf);
    writeExtension(buf + OXLayout::headerSize);

    uint8_t* trailer = buf + total - OXLayout::trailerSize;
    std::memcpy(trailer, OXLayout::trailerMagic, 4);
    Detail::writeLe32(trailer + OXLayout::offTrailerLength, static_cast<uint32_t>(total));
    return hdrLen;
}

} // namespace Corsa
