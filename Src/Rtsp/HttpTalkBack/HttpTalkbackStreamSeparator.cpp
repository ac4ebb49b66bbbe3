#include "Rtsp/HttpTalkBack/HttpTalkbackStreamSeparator.h"

#include "FlumenLog.h"
#include "Rtsp/HttpTalkBack/HttpTalkBackParser.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <string>

namespace Ostrel::Flumen {

namespace {

constexpr int frameSlots = CHttpTalkbackStreamSeparator::maxAudioFrames + 1;

const uint8_t* findHeadEnd(const uint8_t* data, uint32_t length)
{
    static const uint8_t end[] = {'\r', '\n', '\r', '\n'};
    const uint8_t* at = std::search(data, data + length, end, end + sizeof end);
    return at == data + length ? nullptr : at;
}

} // namespace

CHttpTalkbackStreamSeparator::CHttpTalkbackStreamSeparator()
{
    m_frames.resize(static_cast<size_t>(frameSlots));
    m_pkt_capacity = frameSlots;
}

CHttpTalkbackStreamSeparator::~CHttpTalkbackStreamSeparator() = default;

uint32_t CHttpTalkbackStreamSeparator::maxPayload() const
{
    return bufLen > TalkWire::packetHeadSize ? bufLen - static_cast<uint32_t>(TalkWire::packetHeadSize) : 0;
}

bool CHttpTalkbackStreamSeparator::addFrame(const uint8_t* data, uint32_t length, int tag, bool text)
{
    SeparatorFrame& slot = m_frames[static_cast<size_t>(m_pkt_num)];
    Corsa::CMediaFrame frame(static_cast<size_t>(length) + (text ? 1 : 0));
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], Invalid frame, maybe insufficient packet memory pool\n", static_cast<void*>(this));
        return false;
    }
    if (length > 0)
        frame.append(data, length);
    if (text)
        frame.getBuffer()[length] = '\0';
    frame.setChannel(tag);
    if (!text)
        frame.setType(Corsa::FrameType::audio);
    slot.frame = frame;
    slot.tag = tag;
    slot.length = static_cast<int>(length);
    ++m_pkt_num;
    ++m_statInfo.frames;
    return true;
}

int CHttpTalkbackStreamSeparator::cutAudio(const uint8_t* data, uint32_t remaining)
{
    const uint32_t length = TalkWire::readPacketLength(data);
    // A packet the buffer can never hold whole would stop the connection
    // for good: the peer waits for an answer that cannot come.
    if (length > maxPayload()) {
        FLUMEN_LOG(logError, "[%p], audio packet of %u bytes is larger than the receive buffer (%u)\n",
                   static_cast<void*>(this), length, bufLen);
        return -1;
    }
    const uint32_t whole = length + static_cast<uint32_t>(TalkWire::packetHeadSize);
    if (remaining < whole)
        return 0;
    if (!addFrame(data + TalkWire::packetHeadSize, length, data[1], false))
        return -1;
    return static_cast<int>(whole);
}

int CHttpTalkbackStreamSeparator::cutMessage(const uint8_t* data, uint32_t remaining)
{
    const uint8_t* end = findHeadEnd(data, remaining);
    if (!end) {
        if (remaining >= bufLen) {
            FLUMEN_LOG(logError, "[%p], talk message larger than the receive buffer (%u)\n", static_cast<void*>(this),
                       bufLen);
            return -1;
        }
        return 0;
    }
    const uint32_t length = static_cast<uint32_t>(end - data) + 4;
    const std::string message(reinterpret_cast<const char*>(data), length);
    if (message.find(TalkWire::requestMark) == std::string::npos) {
        uint32_t status = 0;
        std::list<std::string> challenges;
        if (!CHttpTalkBackParser().parseResponse(message, &status, challenges)) {
            FLUMEN_LOG(logWarn, "[%p], talk parse fail:%s\n", static_cast<void*>(this),
                       redactForLog(message, TalkWire::logOptions()).c_str());
            return -1;
        }
    }
    if (!addFrame(data, length, -1, true))
        return -1;
    return static_cast<int>(length);
}

int CHttpTalkbackStreamSeparator::separate(unsigned n)
{
    if (n > bufLen - recvLen) {
        FLUMEN_LOG(logError, "[%p], m_recv_len:%u is larger than %u\n", static_cast<void*>(this), recvLen + n, bufLen);
        return -1;
    }
    recvLen += n;
    m_statInfo.recvBytes += n;
    for (int i = 0; i < m_pkt_num; ++i)
        m_frames[static_cast<size_t>(i)] = SeparatorFrame();
    m_pkt_num = 0;

    const uint8_t* data = recvData();
    if (!data) {
        FLUMEN_LOG(logError, "[%p], recv_ptr invalid\n", static_cast<void*>(this));
        return -1;
    }
    uint32_t at = 0;
    while (recvLen - at >= TalkWire::packetHeadSize) {
        const bool audio = data[at] == TalkWire::packetMark;
        if (m_pkt_num >= frameSlots || (audio && m_pkt_num >= maxAudioFrames))
            break;
        const int used = audio ? cutAudio(data + at, recvLen - at) : cutMessage(data + at, recvLen - at);
        if (used < 0) {
            recvLen = 0;
            return -1;
        }
        if (used == 0)
            break;
        at += static_cast<uint32_t>(used);
    }
    if (at > recvLen) {
        FLUMEN_LOG(logError, "[%p], args invalid, recv_ptr:%p \n", static_cast<void*>(this),
                   static_cast<const void*>(data + at));
        recvLen = 0;
        return -1;
    }
    if (at > 0)
        consume(at);
    return m_pkt_num;
}

} // namespace Ostrel::Flumen
