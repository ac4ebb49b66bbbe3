#include "relay/RelayPush.h"
#include "relay/ChannelTable.h"

#include "components/sources/EncoderPacket.h"
#include "device/Device.h"
#include "device/HostMediaFrame.h"
#include "device/LiveStream.h"
#include "media/PrivateFrameMaker.h"

#include <Component/Component.h>
#include <Corsa/IStreamParseCreater.h>
#include <Corsa/PrintLog.h>

#include <cstring>

namespace Host {

using namespace Ostrel::Flumen;

namespace {

// A failed link is tried again at most this often, on the stream's frames.
constexpr auto reconnectInterval = std::chrono::seconds(2);

// 12 decimal digits, right-aligned, as the 6 BCD bytes of the JT/T header.
bool simToBcd(const std::string& sim, uint8_t out[6])
{
    if (sim.empty() || sim.size() > 12)
        return false;
    std::string digits = std::string(12 - sim.size(), '0') + sim;
    for (int i = 0; i < 6; ++i) {
        const char hi = digits[2 * i], lo = digits[2 * i + 1];
        if (hi < '0' || hi > '9' || lo < '0' || lo > '9')
            return false;
        out[i] = static_cast<uint8_t>(((hi - '0') << 4) | (lo - '0'));
    }
    return true;
}

} // namespace

bool parseRelayPushEntry(const Json::Value& value, RelayPushEntry& entry, bool& enabled, std::string& why)
{
    if (!parseChannelTarget(value, entry.channel, entry.address, entry.port, enabled, why))
        return false;
    if (!enabled)
        return true;
    entry.form = value.isMember("Form") && value["Form"].isInt() ? value["Form"].asInt() : RelayFormat::lengthPrefixedRtp;
    if (entry.form == RelayFormat::jtt1078) {
        if (!value["LogicChannel"].isInt() || value["LogicChannel"].asInt() < 0 || value["LogicChannel"].asInt() > 255) {
            why = "\"LogicChannel\" must be 0 to 255 for form 16";
            return false;
        }
        uint8_t bcd[6];
        if (!value["Sim"].isString() || !simToBcd(value["Sim"].asString(), bcd)) {
            why = "\"Sim\" must be up to 12 decimal digits for form 16";
            return false;
        }
        entry.logicChannel = value["LogicChannel"].asInt();
        entry.sim = value["Sim"].asString();
    } else if (entry.form != RelayFormat::lengthPrefixedRtp) {
        why = "\"Form\" must be 18 (length-prefixed RTP) or 16 (JT/T 1078)";
        return false;
    }
    return true;
}

CRelayPush::CRelayPush(const RelayPushEntry& entry) : m_entry(entry) {}

CRelayPush::~CRelayPush() { stop(); }

bool CRelayPush::start(CLiveStream& stream, std::string& why)
{
    const MediaInfo& info = stream.info();
    if (!info.hasVideo || privateEncodeType(info.video.codec) < 0) {
        why = "the channel has no video to push";
        return false;
    }
    Corsa::initCorsaParseCreaterComponent();
    initFlumenMediaConnectorComponent();
    // Video only: one stream socket carries one payload, as the peer's
    // depacketizer expects.
    // Form 18 carries the H.264 itself in the RTP packets, each behind a
    // 16-bit length (RFC 4571): the RTP converter with the length framing,
    // which is what a standard depacketizer reads.
    const int dstType = m_entry.form == RelayFormat::jtt1078 ? RelayFormat::jtt1078 : RelayFormat::interleavedRtp;
    m_media.assign(1, m_track.configure(info.video, m_entry.form, m_entry.logicChannel, RelayDirection::out,
                                        RelayFormat::privateFrame, dstType));
    if (m_entry.form == RelayFormat::jtt1078)
        simToBcd(m_entry.sim, m_track.jt.sim);

    if (connect() != 0) {
        why = "cannot connect to " + m_entry.address + ":" + std::to_string(m_entry.port);
        closeConnector();
        return false;
    }
    // Set before the first frame or event can use it; it stays until the
    // push ends, so the event thread never sees it change.
    m_stream = &stream;
    if (stream.attach(HostFrameProc(&CRelayPush::onFrame, this)) != 0) {
        why = "cannot tap the channel's stream";
        closeConnector();
        return false;
    }
    m_attached = true;
    return true;
}

// A connector per attempt: a failed link has let go of its socket, and a
// fresh one starts from a clean state.
int CRelayPush::connect()
{
    closeConnector();
    m_lastAttempt = std::chrono::steady_clock::now();
    m_keyFrameSeen = false;
    m_link = Link::connecting;
    m_connector = Component::createComponentObject<IMediaConnector>(nullptr, Component::ClassID::local);
    if (!m_connector)
        return -1;
    IMediaConnector::InitConfig init;
    init.sockType = 1; // TCP
    init.localAddress = "0.0.0.0";
    init.localPort = 0;
    init.dataProc = RelayDataProc(&CRelayPush::onData, this);
    init.eventProc = RelayEventProc(&CRelayPush::onEvent, this);
    init.user.name = "relay-push-" + std::to_string(m_entry.channel);
    if (m_connector->init(&init) <= 0)
        return -1;
    IMediaConnector::ConnConfig conn;
    conn.remoteAddress = m_entry.address;
    conn.remotePort = static_cast<uint16_t>(m_entry.port);
    conn.media = m_media.data();
    conn.mediaNum = static_cast<int32_t>(m_media.size());
    return m_connector->start(&conn);
}

void CRelayPush::closeConnector()
{
    if (m_connector) {
        m_connector->close();
        m_connector.reset();
    }
}

void CRelayPush::stop()
{
    if (m_attached) {
        m_stream->detach(HostFrameProc(&CRelayPush::onFrame, this));
        m_attached = false;
    }
    closeConnector();
}

void CRelayPush::onEvent(const void* record, int length, RelayUserInfo)
{
    if (!record || length < static_cast<int>(sizeof(int32_t)))
        return;
    int32_t code = 0;
    std::memcpy(&code, record, sizeof code);
    if (code == RelayEvent::connected) {
        CORSA_LOG(Corsa::logInfo, "flumen-host: relay push of channel %d connected to %s:%d\n", m_entry.channel,
                  m_entry.address.c_str(), m_entry.port);
        m_link = Link::connected;
        if (m_stream)
            m_stream->requestKeyFrame();
    } else if (code == RelayEvent::failed) {
        CORSA_LOG(Corsa::logWarn, "flumen-host: relay push of channel %d to %s:%d failed; connecting again\n",
                  m_entry.channel, m_entry.address.c_str(), m_entry.port);
        m_link = Link::failed;
    }
}

void CRelayPush::onFrame(const HostFrame& frame)
{
    if (frame.type == 'A')
        return;
    if (m_link == Link::failed) {
        if (std::chrono::steady_clock::now() - m_lastAttempt >= reconnectInterval && connect() != 0)
            m_link = Link::failed;
        return;
    }
    if (m_link != Link::connected)
        return;
    // A peer decodes from a key frame on.
    if (!m_keyFrameSeen) {
        if (frame.type != 'I')
            return;
        m_keyFrameSeen = true;
    }
    // With the encoder's packet record, from which the connector takes the
    // frame's level.
    HostFrame stamped = frame;
    stamped.packet = makeEncoderPacket(frame);
    Corsa::CMediaFrame media = toMediaFrame(stamped);
    m_connector->put(media);
}

void CRelayPushes::start(CDevice& device)
{
    forEachChannelEntry<RelayPushEntry>(device, "RelayPush", "no relay pushes", parseRelayPushEntry,
                                        [&](const RelayPushEntry& entry, CLiveStream& stream, std::string& why) {
                                            auto push = std::make_unique<CRelayPush>(entry);
                                            if (!push->start(stream, why))
                                                return false;
                                            CORSA_LOG(Corsa::logInfo,
                                                      "flumen-host: pushing channel %d to %s:%d (form %d)\n",
                                                      entry.channel, entry.address.c_str(), entry.port, entry.form);
                                            m_pushes.push_back(std::move(push));
                                            return true;
                                        });
}

void CRelayPushes::stop() { m_pushes.clear(); }

} // namespace Host
