// The conversation of a talkback client: the talk request and its one
// Digest retry, the answers, keep-alives and the audio both ways.
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Rtsp/HttpTalkBack/HttpTalkBackParser.h"
#include "Rtsp/HttpTalkBack/HttpTalkbackClientSession.h"
#include "Rtsp/HttpTalkBack/TalkTransport.h"
#include "Rtsp/SessionAliveTimer.h"

#include <cstdlib>
#include <vector>

namespace Ostrel::Flumen {

namespace {

constexpr char timeoutName[] = "Timeout:";
constexpr long maxTimeoutSeconds = 32767;

uint64_t nowMs() { return Fundus::CTime::getCurrentMilliSecond(); }

} // namespace

int CHttpTalkbackClientSession::sendText(const std::string& text)
{
    void* self = static_cast<void*>(this);
    Fundus::CGuard guard(m_sockMutex);
    CTalkTransport* transport = m_transport;
    Corsa::CMediaFrame frame(text.size());
    if (!frame.valid() || !transport) {
        FLUMEN_LOG(logError, "[%p], Invalid frame, maybe insufficient packet memory pool or NUll pointer(%p)\n", self,
                   static_cast<void*>(transport));
        return -1;
    }
    frame.append(text.data(), text.size());
    FLUMEN_LOG(logInfo, "[%p], request: %s\n", self, redactForLog(text, TalkWire::logOptions()).c_str());
    return transport->sendCommand(frame);
}

int CHttpTalkbackClientSession::send_request()
{
    std::string request = std::string("POST") + TalkWire::requestTail;
    if (m_authTries > 0)
        request = add_digest_auth(request);
    return sendText(request);
}

std::string CHttpTalkbackClientSession::add_digest_auth(const std::string& request)
{
    void* self = static_cast<void*>(this);
    const size_t first = request.find(' ');
    if (first == std::string::npos || first == 0) {
        FLUMEN_LOG(logError, "[%p], url_start: %p invalid \n", self, static_cast<const void*>(request.c_str()));
        return request;
    }
    const size_t second = request.find(' ', first + 1);
    if (second == std::string::npos || second == first + 1) {
        FLUMEN_LOG(logError, "[%p], url_end: %p invalid \n", self, static_cast<const void*>(request.c_str()));
        return request;
    }
    std::string value;
    {
        Fundus::CGuard guard(m_authMutex);
        m_authorizer.SetWWWAuthenticate(std::vector<std::string>(m_challenges.begin(), m_challenges.end()));
        m_authorizer.SetUri(request.substr(first + 1, second - first - 1));
        m_authorizer.SetMethodName(request.substr(0, first));
        m_authorizer.GetAuthorization(value);
    }
    if (value.empty())
        return request;
    const size_t end = request.find(TalkWire::headEnd);
    if (end == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], start_pos invalid \n", self);
        return request;
    }
    std::string out = request;
    out.replace(end, 2, "\r\nAuthorization: " + value + "\r\n");
    return out;
}

void CHttpTalkbackClientSession::on_recv_cmd(const Corsa::CMediaFrame& frame)
{
    void* self = static_cast<void*>(this);
    if (!frame.valid() || frame.size() == 0) {
        FLUMEN_LOG(logWarn, "[%p], cmdData invalid\n", self);
        return;
    }
    const std::string text(reinterpret_cast<const char*>(frame.getBuffer()), frame.size());
    FLUMEN_LOG(logInfo, "[%p], recv msg from server:%s\n", self, redactForLog(text, TalkWire::logOptions()).c_str());
    m_lastRecvMs = nowMs();
    if (text.find(TalkWire::headEnd) == std::string::npos)
        return;
    uint32_t status = 0;
    {
        Fundus::CGuard guard(m_authMutex);
        // Only the latest answer's challenges count.
        m_challenges.clear();
        if (!CHttpTalkBackParser().parseResponse(text, &status, m_challenges))
            return;
    }
    switch (status) {
    case httpStatusOk: {
        Fundus::CGuard guard(m_talkMutex);
        if (m_closed)
            return;
        m_talking = 1;
        if (!m_aliveTimer)
            startAliveTimer(text);
        return;
    }
    case httpStatusForbidden:
        fail();
        return;
    case httpStatusUnauthorized:
        if (m_authTries < 1) {
            ++m_authTries;
            if (send_request() < 0)
                fail();
            return;
        }
        FLUMEN_LOG(logWarn, "[%p], Authenticate failed! aready tried %d times \n", self, m_authTries);
        fail();
        return;
    default:
        return;
    }
}

// Called with the talk lock held.
void CHttpTalkbackClientSession::startAliveTimer(const std::string& answer)
{
    void* self = static_cast<void*>(this);
    const size_t at = answer.find(timeoutName);
    if (at == std::string::npos)
        return;
    const char* digits = answer.c_str() + at + sizeof timeoutName - 1;
    char* end = nullptr;
    const long seconds = std::strtol(digits, &end, 10);
    if (end == digits || seconds <= 0 || seconds > maxTimeoutSeconds) {
        FLUMEN_LOG(logError, "[%p], timeout: %ld invalid\n", self, seconds);
        return;
    }
    CSessionAliveTimer* timer = CSessionAliveTimer::create(GetID());
    if (!timer)
        return;
    m_aliveTimeoutMs = static_cast<uint32_t>(seconds) * 1000u;
    m_aliveTimer = timer;
    m_aliveTimerId = timer->GetID();
    const int period = seconds / 3 > 0 ? static_cast<int>(seconds / 3) : 1;
    timer->Start(period, CSessionAliveTimer::Callback(&CHttpTalkbackClientSession::onAliveTimer, this));
    FLUMEN_LOG(logInfo, "[%p], startAliveTimer alive_interval:%d \n", self, period);
}

void CHttpTalkbackClientSession::onAliveTimer()
{
    void* self = static_cast<void*>(this);
    if (m_aliveFailed)
        return;
    if (nowMs() - m_lastRecvMs.load() > m_aliveTimeoutMs) {
        FLUMEN_LOG(logError, "[%p], wait_rsp_timeout!\n", self);
        FLUMEN_LOG(logError, "[%p], keep alive failed \n", self);
        m_aliveFailed = true;
        // Told on the client's thread: a tick never waits for the host.
        Notify(GetID(), msgAliveFailed, 0);
        return;
    }
    sendText(std::string("OPTIONS") + TalkWire::requestTail);
}

bool CHttpTalkbackClientSession::put(const signed char* data, uint64_t length)
{
    void* self = static_cast<void*>(this);
    if ((!data && length > 0) || length > maxPutLength()) {
        FLUMEN_LOG(logError, "[%p], invalid audio data, len:%llu\n", self, static_cast<unsigned long long>(length));
        return false;
    }
    Fundus::CGuard guard(m_talkMutex);
    if (m_talking == 0) {
        FLUMEN_LOG(logInfo, "[%p], since talk have't been started or talk has been stopped, data will be dropped\n",
                   self);
        return false;
    }
    Fundus::CGuard sockGuard(m_sockMutex);
    CTalkTransport* transport = m_transport;
    Corsa::CMediaFrame frame(static_cast<size_t>(length));
    Stream::CMediaFrame head(TalkWire::packetHeadSize);
    if (!frame.valid() || !head.valid() || !transport) {
        FLUMEN_LOG(logError, "[%p], invalid pkt, packet pool is insufficient\n", self);
        return false;
    }
    if (length > 0)
        frame.append(data, static_cast<size_t>(length));
    uint8_t bytes[TalkWire::packetHeadSize];
    TalkWire::writePacketHead(bytes, 0, static_cast<uint32_t>(length));
    head.append(bytes, sizeof bytes);
    // Header and payload as one unit: a keep-alive sent meanwhile from the
    // timer's thread can never land between them.
    frame.setExtHead(head);
    if (transport->sendMedia(0, frame, 1) < 0) {
        FLUMEN_LOG(logWarn, "[%p], sendMedia: %p, send audio data failed\n", self, static_cast<void*>(transport));
        return false;
    }
    return true;
}

void CHttpTalkbackClientSession::on_recv_audio(int channel, const Corsa::CMediaFrame& frame)
{
    if (!frame.valid())
        return;
    Corsa::CMediaFrame audio(frame);
    audio.setType(Corsa::FrameType::audio);
    audio.setChannel(channel);
    deliver(audio.getPacket());
}

void CHttpTalkbackClientSession::on_exception(int code)
{
    FLUMEN_LOG(logWarn, "[%p], on_exception : err = %d\n", static_cast<void*>(this), code);
    fail();
}

} // namespace Ostrel::Flumen
