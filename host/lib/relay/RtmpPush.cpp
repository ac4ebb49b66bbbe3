#include "relay/RtmpPush.h"
#include "relay/ChannelTable.h"

#include "device/Device.h"
#include "device/HostMediaFrame.h"
#include "device/LiveStream.h"

#include <Corsa/PrintLog.h>

namespace Host {

using namespace Ostrel::Flumen;

namespace {

// A failed push is tried again at most this often, on the stream's frames.
constexpr auto reconnectInterval = std::chrono::seconds(2);

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

bool parseRtmpPushEntry(const Json::Value& value, RtmpPushEntry& entry, bool& enabled, std::string& why)
{
    enabled = false;
    if (!value.isObject()) {
        why = "not an object";
        return false;
    }
    enabled = value["Enable"].isBool() && value["Enable"].asBool();
    if (!enabled)
        return true;
    if (!value["Channel"].isInt() || value["Channel"].asInt() < 1) {
        why = "\"Channel\" must be a channel number from 1";
        return false;
    }
    const std::string url = value["Url"].isString() ? value["Url"].asString() : "";
    if ((!startsWith(url, "rtmp://") && !startsWith(url, "rtmps://")) || url.size() > 1023 ||
        url.find_first_of(" \r\n\t") != std::string::npos) {
        why = "\"Url\" must be an rtmp:// or rtmps:// URL";
        return false;
    }
    const Json::Value& enhanced = value["EnhancedRtmp"];
    if (!enhanced.isNull() && !enhanced.isBool()) {
        why = "\"EnhancedRtmp\" must be true or false";
        return false;
    }
    entry.channel = value["Channel"].asInt();
    entry.url = url;
    entry.enhancedRtmp = enhanced.isBool() && enhanced.asBool();
    return true;
}

CRtmpPush::CRtmpPush(const RtmpPushEntry& entry) : m_entry(entry), m_notices(new CNotices(this)) {}

CRtmpPush::~CRtmpPush()
{
    stop();
    m_notices->detach();
}

bool CRtmpPush::start(CLiveStream& stream, std::string& why)
{
    initFlumenRtmpPushClientComponent();
    m_hasAudio = stream.info().hasAudio;
    {
        Fundus::CGuard guard(m_mutex);
        if (connectLocked() != 0) {
            why = "the push client could not start";
            closeLocked();
            return false;
        }
    }
    m_stream = &stream;
    if (stream.attach(HostFrameProc(&CRtmpPush::onFrame, this)) != 0) {
        why = "cannot tap the channel's stream";
        Fundus::CGuard guard(m_mutex);
        closeLocked();
        return false;
    }
    m_attached = true;
    return true;
}

void CRtmpPush::stop()
{
    if (m_attached) {
        m_stream->detach(HostFrameProc(&CRtmpPush::onFrame, this));
        m_attached = false;
    }
    Fundus::CGuard guard(m_mutex);
    closeLocked();
}

// A client per attempt: a failed one is closed, a fresh one starts clean.
int CRtmpPush::connectLocked()
{
    closeLocked();
    m_lastAttempt = std::chrono::steady_clock::now();
    m_keyFrameSeen = false;
    m_link = Link::connecting;
    m_client = CRtmpPushClient::create();
    if (!m_client)
        return -1;
    const uint8_t enhanced = m_entry.enhancedRtmp ? 1 : 0;
    if (enhanced && m_client->setConfig(Ostrel::Flumen::RtmpPushClientConfig::clientConfigERTMPProtocol, &enhanced,
                                        1) != 0)
        return -1;
    return m_client->init(m_entry.url.c_str(), m_notices->GetID(), Tessel::CSock::SOCK_TYPE_TCP, nullptr, nullptr,
                          true);
}

void CRtmpPush::closeLocked()
{
    if (m_client) {
        m_client->close();
        m_client = nullptr;
    }
}

void CRtmpPush::onNotice(unsigned int msg)
{
    Fundus::CGuard guard(m_mutex);
    if (msg == RtmpClientMessage::ready && m_client && m_link == Link::connecting) {
        m_client->addMedia(RtmpPushMedia::video, nullptr);
        if (m_hasAudio)
            m_client->addMedia(RtmpPushMedia::audio, nullptr);
        m_link = Link::published;
        CORSA_LOG(Corsa::logInfo, "flumen-host: RTMP push of channel %d published\n", m_entry.channel);
        if (m_stream)
            m_stream->requestKeyFrame();
    } else if (msg == RtmpClientMessage::failed) {
        CORSA_LOG(Corsa::logWarn, "flumen-host: RTMP push of channel %d failed; connecting again\n", m_entry.channel);
        m_link = Link::failed;
    }
}

void CRtmpPush::onFrame(const HostFrame& frame)
{
    Fundus::CGuard guard(m_mutex);
    if (m_link == Link::failed) {
        if (std::chrono::steady_clock::now() - m_lastAttempt >= reconnectInterval && connectLocked() != 0)
            m_link = Link::failed;
        return;
    }
    if (m_link != Link::published || !m_client)
        return;
    // The server's players decode from a key frame on.
    if (!m_keyFrameSeen) {
        if (frame.type != 'I')
            return;
        m_keyFrameSeen = true;
    }
    Corsa::CMediaFrame media = toMediaFrame(frame);
    m_client->InputData(media);
}

void CRtmpPushes::start(CDevice& device)
{
    forEachChannelEntry<RtmpPushEntry>(device, "RtmpPush", "no RTMP pushes", parseRtmpPushEntry,
                                       [&](const RtmpPushEntry& entry, CLiveStream& stream, std::string& why) {
                                           auto push = std::make_unique<CRtmpPush>(entry);
                                           if (!push->start(stream, why))
                                               return false;
                                           CORSA_LOG(Corsa::logInfo, "flumen-host: pushing channel %d over RTMP\n",
                                                     entry.channel);
                                           m_pushes.push_back(std::move(push));
                                           return true;
                                       });
}

void CRtmpPushes::stop() { m_pushes.clear(); }

} // namespace Host
