/*
 * Sends one source's media as a transport stream to a multicast address, over a single UDP data
 * channel. A changed configuration entry leads to startMulticast, which only requests the media;
 * the rest happens in onSdpEvent, where a successful SDP configures the tracks, opens the socket,
 * optionally installs a send strategy and starts playing. Stopping, whether by a new entry, a
 * failed request or an engine event, ends in stopMulticast, which hands the channel to
 * CTsMulticastService once and for good. The flags m_requested, m_started and m_collected, guarded
 * by m_mutex, tell these stages apart, and the lock is released before the engine or the service
 * is called.
 */
#include "Multicast/TsMulticastChannel.h"

#include "Corsa/Events.h"
#include "Component/Component.h"
#include "Config/ConfigRecordReader.h"
#include "Config/JsonRead.h"
#include "Corsa/PacketForm.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportStrategy.h"
#include "FlumenLog.h"
#include "Manager/IConfigManager.h"
#include "Multicast/MulticastSettings.h"
#include "Multicast/TsMulticastService.h"
#include "Pliant/Pliant.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/TransformatFactory.h"
#include "Tessel/SockDgram.h"
#include "Util/LogRedact.h"

#include <json/value.h>

#include <cstdlib>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

void destroyMediaSession(Corsa::CMediaSession* session) { Corsa::CMediaSession::destroy(session); }

// The number after "trackID=", -1 when there is none.
int trackIdOf(const std::string& url)
{
    size_t at = url.find("trackID=");
    if (at == std::string::npos) return -1;
    // The 8 is the length of "trackID=", so digits points just behind the equals sign.
    const char* digits = url.c_str() + at + 8;
    if (*digits < '0' || *digits > '9') return -1;
    long id = std::strtol(digits, nullptr, 10);
    // Only tracks 0 to 7 pass: "trackID=3" gives 3, "trackID=12" gives -1. The range is tested on
    // the long, before the cast, so a huge number cannot wrap into a valid track.
    return id > 7 ? -1 : static_cast<int>(id);
}

// Bit rate and VBR flag of the stream from the "Encode" table: 1 taken, 0 the
// table has no object for the stream (the values stay), -1 a stream type
// that has no video encoding.
int encodeOfStream(const Json::Value& table, int channel, int subtype, int& bitRate, int& vbr, const void* owner)
{
    // A negative subtype counts as "nothing found", not as an error, so the caller goes on with
    // the values it has.
    if (subtype < 0) return 0;
    int format = 0;
    if (subtype != StreamSubtype::main) {
        if (getVideoStreamType(subtype, format) < 0) {
            FLUMEN_LOG(logError, "[%p], getVideoStreamType failed\n", owner);
            return -1;
        }
        // Device type 4 is the snapshot, as the subtype is.
        if (format == StreamSubtype::snapshot) {
            FLUMEN_LOG(logError, "[%p], not support snapshot \n", owner);
            return -1;
        }
        // The fourth extra stream is the table's fourth "ExtraFormat".
        if (format == deviceStreamExtra4) format = 4;
    }
    // The table comes from the host as it stands: any shape is read without
    // throwing, and one without an object for the stream keeps the values.
    const Json::Value& video = JsonRead::member(encodeFormatOf(table, channel, format), "Video");
    if (!video.isObject()) {
        FLUMEN_LOG(logWarn, "[%p], Encode table has no video object for channel %d, stream %d; values kept\n",
                   owner, channel, subtype);
        return 0;
    }
    const Json::Value& rate = JsonRead::member(video, "BitRate");
    // A missing or non-integer rate keeps the old bit rate, whereas the VBR flag below is always
    // rewritten: anything but the exact string "VBR" makes it 0.
    if (rate.isInt()) bitRate = rate.asInt();
    const Json::Value& control = JsonRead::member(video, "BitRateControl");
    vbr = control.isString() && control.asString() == "VBR" ? 1 : 0;
    return 1;
}

} // namespace

// Passing this to create makes the channel the observer whose onSdpEvent the session calls. A
// failed creation is only logged here; startMulticast later returns early on the null session.
CTsMulticastChannel::CTsMulticastChannel()
    : m_transportChannel(
          Corsa::CTransportChannelIndepent::create(Corsa::CTransportChannelIndepent::workSendOnly)),
      m_mediaSession(Corsa::CMediaSession::create(this), &destroyMediaSession)
{
    if (!m_mediaSession) FLUMEN_LOG(logError, "[%p], media session create failed! \n", this);
    int packetSize = tsPacketSize, header = 0, mtu = 1460;
    m_transportChannel->setOption("PKTSIZE", &packetSize, sizeof packetSize);
    m_transportChannel->setOption("PKTHDR", &header, sizeof header);
    m_transportChannel->setOption("MTU", &mtu, sizeof mtu);
    FLUMEN_LOG(logInfo, "[%p], create CTsMulticastChannel\n", this);
}

CTsMulticastChannel::~CTsMulticastChannel()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CTsMulticastChannel\n", this);
    // The media session goes first: it must stop using the transport.
    m_mediaSession.reset();
    m_transportChannel.reset();
}

// Turns true at the end of handleSdpSuccess, not when the media is requested, so a channel still
// waiting for its SDP reports false.
bool CTsMulticastChannel::started() const
{
    Fundus::CGuard guard(m_mutex);
    return m_started != 0;
}

void CTsMulticastChannel::updateConfig(const MulticastChannelConfig& entry)
{
    // An equal entry returns before any flag is looked at, so sending the same configuration again
    // neither restarts nor stops anything.
    if (m_entry == entry) {
        FLUMEN_LOG(logDebug, "[%p], ts multicast config is not change .\n", this);
        return;
    }
    m_entry = entry;
    bool wasStarted;
    {
        Fundus::CGuard guard(m_mutex);
        // Media still being set up would start on the new entry by itself
        // (even a disabled one): it is replaced like a started channel.
        wasStarted = m_started != 0 || m_requested;
        m_started = 0;
        m_requested = false;
    }
    // The decision was taken under the lock, but the stop runs after its release, because
    // stopMulticast takes m_mutex itself.
    if (wasStarted) {
        // The service replaces this channel by a fresh one for the new entry.
        stopMulticast();
        return;
    }
    // Reached only by a channel that is neither running nor being set up, such as a new one
    // getting its first entry. A disabled entry is just remembered.
    if (m_entry.enable) startMulticast();
}

// Asks for the media and returns; success here does not mean that anything is being sent. The
// channel counts as started only after the success event has been handled.
void CTsMulticastChannel::startMulticast()
{
    FLUMEN_LOG(logInfo, "[%p], startTsMulticast \n", this);
    int subtype = 0;
    if (multicastStreamSubtype(m_entry.streamType, subtype) < 0) {
        FLUMEN_LOG(logError, "[%p], startTsMulticast failed, getStreamType failed\n", this);
        return;
    }
    if (!m_mediaSession) return;
    // Both values must be set before createMedia, because the success event leads to
    // handleTransportStrategy, which reads them to find the stream's encoding.
    m_subtype = subtype;
    m_channel = m_entry.channel;
    m_mediaSession->setTransport(m_transportChannel.get());
    std::string url = multicastSourceUrl(m_entry.channel, subtype);

    Corsa::MediaCreateInfoRequest request = multicastCreateRequest(url, multicastServiceLiveSourceProc());
    {
        Fundus::CGuard guard(m_mutex);
        // Set before the call, since the event may arrive before createMedia returns. Setting it
        // afterwards could overwrite the reset done by handleSdpSuccess and leave a running
        // channel marked as pending.
        m_requested = true;
    }
    if (m_mediaSession->createMedia(request) < 0) {
        {
            Fundus::CGuard guard(m_mutex);
            m_requested = false;
        }
        stopMulticast();
    }
}

// May be entered more than once, for example by an event and a new entry; m_collected keeps the
// hand-over to the service to a single call.
void CTsMulticastChannel::stopMulticast()
{
    FLUMEN_LOG(logInfo, "[%p], stopMulticast \n", this);
    if (m_mediaSession) {
        Corsa::MediaStopInfoRequest stop;
        stop.track = -1;
        m_mediaSession->stopMedia(stop);
    }
    // Every media taken went through the one data channel.
    if (m_localPort != 0) m_transportChannel->removeDataChannel(0);
    {
        Fundus::CGuard guard(m_mutex);
        // Test and set share one lock, so of two threads stopping at once only one goes on to
        // collect.
        if (m_collected) return;
        m_collected = true;
    }
    // Kept as the last step and outside the lock: once the service has the channel, nothing here
    // touches its members again.
    CTsMulticastService::instance().collect(this);
}

int CTsMulticastChannel::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    {
        // A channel handed back waits for its release: late events change nothing.
        Fundus::CGuard guard(m_mutex);
        if (m_collected) return 0;
    }
    switch (type) {
    case Corsa::streamEventInitSdpSuccess:
        return handleSdpSuccess(param);
    case Corsa::streamEventInitSdpFailed: {
        {
            Fundus::CGuard guard(m_mutex);
            m_started = 1; // only so that the stop below runs
        }
        FLUMEN_LOG(logWarn, "[%p], TsMulticast streamEventInitSdpFailed\n", this);
        // When creation fails m_started is normally still 0, and stopOnEvent would do nothing.
        // With the 1 set above it sees a started channel, puts the flag back to 0 and calls
        // stopMulticast.
        stopOnEvent();
        return 0;
    }
    case Corsa::streamEventInitSdpChange:
        FLUMEN_LOG(logWarn, "[%p], TsMulticast %s \n", this, "streamEventInitSdpChange");
        // A changed SDP is not renegotiated: a started channel is stopped as a whole. Before the
        // start has completed, m_started is 0 and the event has no effect.
        stopOnEvent();
        return 0;
    case Corsa::streamEventInitSdpChanging:
        FLUMEN_LOG(logWarn, "[%p], TsMulticast %s \n", this, "streamEventInitSdpChanging");
        stopOnEvent();
        return 0;
    default:
        return 0;
    }
}

// Reads and clears m_started in one locked step, so two change events in a row lead to one stop.
void CTsMulticastChannel::stopOnEvent()
{
    bool wasStarted;
    {
        Fundus::CGuard guard(m_mutex);
        wasStarted = m_started != 0;
        m_started = 0;
    }
    if (wasStarted) stopMulticast();
}

// Runs the second half of the start. The early -1 returns leave m_started at 0 and m_requested
// set, so a later changed entry still takes the stopping path in updateConfig.
int CTsMulticastChannel::handleSdpSuccess(const Corsa::TransformatParameterEx* param)
{
    if (!param) {
        FLUMEN_LOG(logError, "[%p],  data is NULL!\n", this);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], streamEventInitSdpSuccess \n", this);
    if (m_sdp.attach(param->text.c_str()) < 0) {
        FLUMEN_LOG(logError, "[%p], sdpparser attach  fail! sdp:%s\n", this, redactForLog(param->text).c_str());
        return -1;
    }
    int audioIndex = -1;
    // Audio is taken only as AAC; with any other audio format the loop below passes over the audio
    // media and sends the video alone.
    bool aac = m_sdp.getAudioSubType(audioIndex) == Corsa::sdpAudioAac;
    bool firstTaken = false;
    for (int i = 0; i < m_sdp.getMediaTotal(); ++i) {
        int kind = m_sdp.getMediaTypeByIndex(i);
        if (!(kind == Corsa::sdpMediaVideo || (kind == Corsa::sdpMediaAudio && aac))) continue;
        if (m_sdp.getSendRecvAttr(i) == Corsa::sdpSendOnly) continue;
        std::string url = m_sdp.getMediaURLByIndex(i);
        if (url.empty()) {
            FLUMEN_LOG(logError, "[%p], index: %d trackID not find, sdp: %s \n", this, i, redactForLog(param->text).c_str());
            continue;
        }
        int track = trackIdOf(url);
        // A media without a usable track number is skipped alone; the others are still configured.
        if (track < 0) continue;

        Corsa::MediaConfigInfoRequest config;
        config.track = track;
        config.direction = Corsa::MediaConfigInfoRequest::directionSend;
        config.ch1 = 0;
        config.ch2 = 0;
        config.packetForm = Corsa::formTs;
        config.maxPacket = tsPacketSize;
        config.sendTransformat = Corsa::TransformatCreateProc(&CTransformatFactory::createTransformat);
        config.statistics = 0;
        Corsa::MediaConfigInfoResponse reply;
        if (m_mediaSession->configMedia(config, reply) < 0)
            FLUMEN_LOG(logError, "[%p],  m_mediaSession configMedia  fail! i:%d\n", this, i);

        // Every accepted media is configured above, but only the first one opens the socket. Later
        // ones share data channel 0, so a second socket is never bound.
        if (firstTaken) continue;
        firstTaken = true;
        // The destination port moves with the SDP index of the first accepted media. With entry
        // port 7000, a skipped audio at index 0 and video at index 1, the stream goes to 7001.
        int port = m_entry.port + i;
        Memory::TSharedPtr<Tessel::CSockDgram> sock;
        if (guess_local_port(m_entry, sock) < 0) {
            FLUMEN_LOG(logError, "[%p], ts multicast guess_local_port fail mul port:%d, ttl=%d\n", this, port,
                       m_entry.ttl);
            FLUMEN_LOG(logDebug, "[%p], ts multicast guess_local_port fail addr:%s\n", this,
                       m_entry.multicastAddr.c_str());
            return -1;
        }
        if (m_transportChannel->addDataChannel(sock, 0, m_entry.multicastAddr.c_str(), port, true) < 0) {
            FLUMEN_LOG(logError, "[%p], m_transportChannel->addDataChannel error! chn:%d, port:%d\n", this, 0, port);
            FLUMEN_LOG(logDebug, "[%p], m_transportChannel->addDataChannel error! mul addr:%s\n", this,
                       m_entry.multicastAddr.c_str());
            return -1;
        }
        Tessel::CSockAddrStorage local;
        // A nonzero m_localPort is also what tells stopMulticast that there is a data channel to
        // remove.
        if (sock->GetLocalAddr(local) == 0) m_localPort = local.GetPort();
        // The options go to the data channel that was added (id 0), whatever
        // the SDP index of the media that opened it.
        int sendBuffer = multicastUdpSendBufferLength();
        if (sendBuffer > 0)
            m_transportChannel->setDataChannelOption(0, Corsa::CTransportChannelIndepent::dataSendBuffer, &sendBuffer,
                                                     sizeof sendBuffer);
        int ttl = m_entry.ttl;
        m_transportChannel->setDataChannelOption(0, Corsa::CTransportChannelIndepent::dataMulticastTtl, &ttl,
                                                 sizeof ttl);
        // The result is not checked: without a strategy the channel still plays.
        handleTransportStrategy();
    }

    Corsa::MediaPlayInfoRequest play;
    Corsa::MediaPlayInfoResponse reply;
    // A failed play is only logged. The channel is marked started all the same, so a later event
    // or entry can stop it.
    if (m_mediaSession->playMedia(play, reply) != 0) FLUMEN_LOG(logWarn, "[%p], playMedia fail\n", this);
    m_mediaSession->startStreaming(Corsa::MediaFrameProc());
    Fundus::CGuard guard(m_mutex);
    m_started = 1;
    m_requested = false;
    return 0;
}

// Finds a free port by trying to bind: from firstLocalPort upwards in steps of 2, so P, P+2, P+4,
// until Open succeeds. The bound socket is returned in sock; -1 means that the whole range was
// refused.
int CTsMulticastChannel::guess_local_port(const MulticastChannelConfig& entry,
                                          Memory::TSharedPtr<Tessel::CSockDgram>& sock)
{
    sock = std::make_shared<Tessel::CSockDgram>();
    const char* host = entry.multicastAddr.find(':') != std::string::npos ? "::" : "0.0.0.0";
    for (int port = firstLocalPort; port <= lastLocalPort; port += 2) {
        if (sock->Open(host, static_cast<unsigned short>(port), false, true) == 0) {
            FLUMEN_LOG(logInfo, "[%p], ts multicast bind success (start_port:%d, addr.mul port:%d)\n", this, port,
                       entry.port);
            FLUMEN_LOG(logDebug, "[%p], ts multicast bind success (ipaddr:%s, addr.mul addr:%s)\n", this, host,
                       entry.multicastAddr.c_str());
            return 0;
        }
        // The same socket object is used for the next port, so it is closed after each failed
        // attempt.
        sock->Close();
    }
    FLUMEN_LOG(logError, "[%p], ts multicast port out of range(%d,%d)\n", this, firstLocalPort, lastLocalPort);
    return -1;
}

// Installs a send strategy only when the configured policy is the uniform one; otherwise it
// returns 0 with nothing changed. Until the transport accepts the strategy it belongs to this
// method, so each failing exit after its creation destroys it.
int CTsMulticastChannel::handleTransportStrategy()
{
    Corsa::ChannelPolicy policy;
    multicastUdpSendPolicy(policy);
    if (policy.policy[0] != Corsa::sendPolicyUniform) return 0;

    auto* strategy = Corsa::CTransportStrategy::create();
    if (!strategy) {
        FLUMEN_LOG(logError, "[%p], create transport strategy failed\n", this);
        return -1;
    }
    Corsa::TransportInitInfo init;
    init.a = 0;
    init.adaptive = 1;
    init.mode = Corsa::sendModeAdaptive;
    init.sendStrategy = Corsa::StreamSendStrategy();
    init.transportClass = Corsa::transportClassDatagram;
    Pliant::UserInfo user;
    user.channel = m_channel;
    user.subtype = m_subtype;
    user.userId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    strategy->init(init, &user);
    policy.packetLength = tsDatagramSize;

    auto manager = Component::getComponentInstance<Manager::IConfigManager>(Component::ClassID::local,
                                                                            Component::ServerInfo::none);
    if (!manager) {
        strategy->destroy();
        FLUMEN_LOG(logError, "[%p], getComponentInstance<Manager::IConfigManager> fail\n", this);
        return -1;
    }
    Json::Value table;
    // getConfig is asked only when getConfigEx has no table; the start of the strategy is given up
    // when both fail.
    if (!manager->getConfigEx("Encode", table) && !manager->getConfig("Encode", table)) {
        strategy->destroy();
        FLUMEN_LOG(logError, "[%p],  get encode config failed \n", this);
        return -1;
    }
    // Only -1 ends the set-up. A table without an entry for this stream returns 0, and the policy
    // is then filled from the current m_bitRate and m_vbr.
    if (encodeOfStream(table, m_channel, m_subtype, m_bitRate, m_vbr, this) < 0) {
        strategy->destroy();
        return -1;
    }
    policy.bitrate = static_cast<uint32_t>(m_bitRate);
    policy.bitrateControl = static_cast<uint32_t>(m_vbr);
    if (strategy->setChannelStrategy(policy) < 0)
        FLUMEN_LOG(logError, "[%p], setChannelStrategy failed, Policy %d\n", this, static_cast<int>(policy.policy[0]));
    if (m_transportChannel->setTransStrategyProcessor(strategy) < 0) {
        strategy->destroy();
        FLUMEN_LOG(logError, "[%p], setTransStrategyProcessor failed\n", this);
        return -1;
    }
    // Saved only after the transport took the strategy, because the encode update below uses the
    // saved policy to decide whether there is a strategy to adjust.
    std::memcpy(m_savedPolicy.policy, policy.policy, sizeof policy.policy);
    return 0;
}

// Passes a changed encoder bit rate on to the running strategy. The first entry matching both
// channel and stream counts; without a match bitRate stays 0 and the check below returns.
void CTsMulticastChannel::updateConfig(const CEncodeConfig& encode)
{
    int bitRate = 0, vbr = 0;
    for (const auto& e : encode.entries) {
        if (e.channel == m_channel && e.subStream == m_subtype) {
            bitRate = e.bitRate;
            vbr = e.vbr;
            break;
        }
    }
    // With 2048 and vbr 0 in use, an entry of 2048/0 is ignored, while 4096/0 or 2048/1 goes
    // through. Rates below 1 are never passed on.
    if (m_savedPolicy.policy[0] != Corsa::sendPolicyUniform || bitRate < 1 || (bitRate == m_bitRate && vbr == m_vbr))
        return;
    m_bitRate = bitRate;
    m_vbr = vbr;
    // The option takes a whole policy, so the saved policy bytes and the packet length are filled
    // in again beside the two new values.
    Corsa::ChannelPolicy policy;
    std::memcpy(policy.policy, m_savedPolicy.policy, sizeof policy.policy);
    policy.packetLength = tsDatagramSize;
    policy.bitrate = static_cast<uint32_t>(bitRate);
    policy.bitrateControl = static_cast<uint32_t>(vbr);
    if (m_transportChannel->setOption(Corsa::CTransportChannel::optChannelPolicy, &policy, sizeof policy) < 0)
        FLUMEN_LOG(logError, "[%p], setChannelStrategy failed, Policy %d\n", this, static_cast<int>(policy.policy[0]));
}

} // namespace Ostrel::Flumen
