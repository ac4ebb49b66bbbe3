/*
 * Decides how an HLS reply body is handed on, whole for a playlist or in pieces for a segment, and
 * cuts the pieces at transport stream packet bounds.
 */
#include "Http/Protocol/HlsSeparator.h"

#include "FlumenLog.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {
constexpr uint32_t tsPacket = 188;
// Enough body bytes to tell a playlist ("#EXTM3U") from a segment.
constexpr uint32_t sniffLength = 7;
} // namespace

CHlsSeparator::CHlsSeparator() { FLUMEN_LOG(logInfo, "[%p], create CHlsSeparator\n", this); }

CHlsSeparator::~CHlsSeparator() { FLUMEN_LOG(logInfo, "[%p], destroy CHlsSeparator\n", this); }

// avail counts from header, not from body. With the body at offset 200 and avail 205, five bytes
// are at hand: too few to judge a longer body, so the plan is wait.
int CHlsSeparator::parseBody(const uint8_t* header, uint32_t headLen, const uint8_t* body, uint32_t bodyLen,
                             uint32_t avail)
{
    if (!body || avail < headLen) {
        FLUMEN_LOG(logError, "[%p], invalid param, body: %p, recvLen: %u, headLen: %u\n", this,
                   static_cast<const void*>(body), avail, headLen);
        return -1;
    }
    const uint32_t bodyAt = static_cast<uint32_t>(body - header);
    const uint32_t atHand = avail > bodyAt ? avail - bodyAt : 0;
    const bool complete = atHand >= bodyLen;
    if (!complete && atHand < sniffLength)
        return HttpBodyPlan::wait;
    // Too short for the playlist mark, and it keeps memcmp below from reading past the body.
    if (complete && bodyLen < sniffLength)
        return HttpBodyPlan::whole;
    return std::memcmp(body, "#EXTM3U", sniffLength) == 0 ? HttpBodyPlan::whole : HttpBodyPlan::stream;
}

// len comes in as the bytes at hand and goes out as the bytes used: 400 becomes 376, two packets,
// and 24 stay for the next call.
int CHlsSeparator::processBodyData(const uint8_t* body, uint32_t& len, SeparatorFrame& frame)
{
    if (!body) {
        FLUMEN_LOG(logError, "[%p], invalid body\n", this);
        return -1;
    }
    // Whole packets only, except for the body's last bytes: a body whose
    // length is not a multiple of 188 still ends.
    uint32_t take = len - len % tsPacket;
    if (len == m_remainBody && take == 0)
        take = len;
    if (take == 0) {
        len = 0;
        return 0;
    }
    Corsa::CMediaFrame piece(take);
    if (!piece.valid() || !piece.append(body, take))
        return -1;
    frame = SeparatorFrame{piece, 0, static_cast<int>(take)};
    len = take;
    return 0;
}

} // namespace Ostrel::Flumen
