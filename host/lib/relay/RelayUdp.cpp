#include "relay/RelayUdp.h"
#include "relay/ChannelTable.h"

#include "components/sources/EncoderPacket.h"
#include "device/Device.h"
#include "device/HostMediaFrame.h"
#include "device/LiveStream.h"
#include "media/PrivateFrameMaker.h"

#include <Component/Component.h>
#include <Corsa/PrintLog.h>
#include <Corsa/Sdp/SdpParser.h>

#include <fstream>

namespace Host {

using namespace Ostrel::Flumen;

namespace {
// Audio goes two ports above the video (RTP's even port, RTCP's odd one between).
constexpr int audioPortStep = 2;
// How long the start waits for the channel's first audio frame.
constexpr int audioWaitFrames = 200;
} // namespace

bool parseRelayUdpEntry(const Json::Value& value, RelayUdpEntry& entry, bool& enabled, std::string& why)
{
    return parseChannelTarget(value, entry.channel, entry.address, entry.port, enabled, why);
}

CRelayUdp::CRelayUdp(const RelayUdpEntry& entry, std::string sdpPath) : m_entry(entry), m_sdpPath(std::move(sdpPath)) {}

CRelayUdp::~CRelayUdp() { stop(); }

bool CRelayUdp::start(CLiveStream& stream, std::string& why)
{
    const MediaInfo& info = stream.info();
    if (!info.hasVideo || privateEncodeType(info.video.codec) < 0) {
        why = "the channel has no video to send";
        return false;
    }
    if (m_entry.port + audioPortStep > 65535) {
        why = "no room for the audio port above " + std::to_string(m_entry.port);
        return false;
    }
    initFlumenUdpTransmitComponent();
    m_transmit = Component::createComponentObject<IUdpTransmit>(nullptr, Component::ClassID::local);
    if (!m_transmit) {
        why = "no UDP transmitter";
        return false;
    }
    m_wantAudio = info.hasAudio && privateEncodeType(info.audio.codec) >= 0;
    m_audio.tracks[0].configured = 1;
    m_stream = &stream;
    if (stream.attach(HostFrameProc(&CRelayUdp::onFrame, this)) != 0) {
        why = "cannot tap the channel's stream";
        m_transmit.reset();
        return false;
    }
    m_attached = true;
    stream.requestKeyFrame();
    return true;
}

bool CRelayUdp::begin(Corsa::CMediaFrame& keyFrame)
{
    CSdpMaker maker;
    if (maker.init_video_encode_info(keyFrame, m_video) != 0)
        return false;
    m_rtp.pt = 96;
    MediaConfig media[2];
    MediaConfig& video = media[0];
    video.direction = RelayDirection::out;
    video.srcType = RelayFormat::privateFrame;
    video.dstType = RelayFormat::interleavedRtp;
    video.mediaType = RelayMediaType::video;
    video.encodeInfo = &m_video;
    video.packConfig = &m_rtp;
    video.packConfigLen = relayPackConfigSize;
    video.packType = RelayPackType::rtp;
    int count = 1;
    if (m_audio.valid) {
        m_audioRtp.pt = 97;
        m_audioSock.remoteAddress = m_entry.address;
        m_audioSock.remotePort = m_entry.port + audioPortStep;
        MediaConfig& audio = media[count++];
        audio = video;
        audio.mediaType = RelayMediaType::audio;
        audio.encodeInfo = &m_audio;
        audio.packConfig = &m_audioRtp;
        audio.udpSock = &m_audioSock;
    }
    IUdpTransmit::InitInfo init;
    init.remoteAddress = m_entry.address;
    init.remotePort = m_entry.port;
    init.media = media;
    init.mediaNum = count;
    if (m_transmit->init(init) != 0) {
        CORSA_LOG(Corsa::logWarn, "flumen-host: cannot open UDP sockets for %s:%d\n", m_entry.address.c_str(),
                  m_entry.port);
        return false;
    }
    if (!writeSdp()) {
        CORSA_LOG(Corsa::logWarn, "flumen-host: cannot write %s\n", m_sdpPath.c_str());
        return false;
    }
    CORSA_LOG(Corsa::logInfo, "flumen-host: channel %d as RTP to %s:%d%s, SDP in %s\n", m_entry.channel,
              m_entry.address.c_str(), m_entry.port, m_audio.valid ? " (audio +2)" : "", m_sdpPath.c_str());
    return true;
}

void CRelayUdp::stop()
{
    if (m_attached) {
        m_stream->detach(HostFrameProc(&CRelayUdp::onFrame, this));
        m_attached = false;
    }
    if (m_transmit) {
        m_transmit->close();
        m_transmit.reset();
    }
}

// The SDP carries the parameter sets of the first key frame, so that a
// receiver started at any time decodes.
bool CRelayUdp::writeSdp()
{
    CSdpMaker maker;
    if (maker.init() != 0)
        return false;
    SdpParam video;
    video.payloadType = m_rtp.pt;
    video.port = m_entry.port;
    if (maker.init_video_sdp_ext(m_video, video) < 0 || !maker.getSdpParser())
        return false;
    if (m_audio.valid) {
        SdpParam audio;
        audio.payloadType = m_audioRtp.pt;
        audio.port = m_entry.port + audioPortStep;
        if (maker.init_audio_sdp_ext(m_audio, audio) < 0)
            return false;
    }
    maker.getSdpParser()->addConnectionToSession(m_entry.address.c_str(), 0, 0, "IN",
                                                 m_entry.address.find(':') == std::string::npos ? Corsa::sdpConnectionFamilyIpv4
                                                                                     : Corsa::sdpConnectionFamilyIpv6);
    std::ofstream out(m_sdpPath, std::ios::trunc);
    out << maker.getSdpParser()->getStream();
    return static_cast<bool>(out);
}

void CRelayUdp::onFrame(const HostFrame& frame)
{
    const bool audio = frame.type == 'A';
    if (m_failed)
        return;
    if (!m_sdpWritten) {
        if (audio && m_wantAudio && !m_audio.valid) {
            Corsa::CMediaFrame first = toMediaFrame(frame);
            CSdpMaker maker;
            if (maker.init() == 0)
                maker.init_audio_encode_info(first, m_audio);
        }
        ++m_framesBeforeStart;
        // A receiver decodes from a key frame on; the audio it describes
        // comes first, unless the channel gives none for a while.
        if (frame.type != 'I' || (m_wantAudio && !m_audio.valid && m_framesBeforeStart < audioWaitFrames))
            return;
        Corsa::CMediaFrame key = toMediaFrame(frame);
        if (!begin(key)) {
            m_failed = true; // logged once; the stream stays tapped until stop
            return;
        }
        m_sdpWritten = true;
    }
    if (audio) {
        if (!m_audio.valid)
            return;
        Corsa::CMediaFrame media = toMediaFrame(frame);
        m_transmit->put(media);
        return;
    }
    // With the encoder's packet record, from which the transmitter takes the frame's level.
    HostFrame stamped = frame;
    stamped.packet = makeEncoderPacket(frame);
    Corsa::CMediaFrame media = toMediaFrame(stamped);
    m_transmit->put(media);
}

void CRelayUdps::start(CDevice& device, const std::string& configFolder)
{
    forEachChannelEntry<RelayUdpEntry>(device, "RelayUdp", "no UDP relays", parseRelayUdpEntry,
                                       [&](const RelayUdpEntry& entry, CLiveStream& stream, std::string& why) {
                                           auto sender = std::make_unique<CRelayUdp>(
                                               entry, configFolder + "/relay-" + std::to_string(entry.channel) + ".sdp");
                                           if (!sender->start(stream, why))
                                               return false;
                                           m_senders.push_back(std::move(sender));
                                           return true;
                                       });
}

void CRelayUdps::stop() { m_senders.clear(); }

} // namespace Host
