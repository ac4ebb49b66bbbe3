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
    initFlumenUdpTransmitComponent();
    m_transmit = Component::createComponentObject<IUdpTransmit>(nullptr, Component::ClassID::local);
    if (!m_transmit) {
        why = "no UDP transmitter";
        return false;
    }
    m_video.valid = 1;
    m_video.encodeType = static_cast<uint32_t>(privateEncodeType(info.video.codec));
    m_rtp.pt = 96;
    MediaConfig video;
    video.direction = RelayDirection::out;
    video.srcType = RelayFormat::privateFrame;
    video.dstType = RelayFormat::interleavedRtp;
    video.mediaType = RelayMediaType::video;
    video.encodeInfo = &m_video;
    video.packConfig = &m_rtp;
    video.packConfigLen = relayPackConfigSize;
    video.packType = RelayPackType::rtp;
    IUdpTransmit::InitInfo init;
    init.remoteAddress = m_entry.address;
    init.remotePort = m_entry.port;
    init.media = &video;
    init.mediaNum = 1;
    if (m_transmit->init(init) != 0) {
        why = "cannot open a UDP socket for " + m_entry.address + ":" + std::to_string(m_entry.port);
        m_transmit.reset();
        return false;
    }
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

// The SDP learns the parameter sets from the first key frame, so that a
// receiver started at any time decodes.
bool CRelayUdp::writeSdp(Corsa::CMediaFrame& keyFrame)
{
    CSdpMaker maker;
    VideoEncodeInfo video;
    if (maker.init_video_encode_info(keyFrame, video) != 0 || maker.init() != 0)
        return false;
    SdpParam param;
    param.payloadType = m_rtp.pt;
    param.port = m_entry.port;
    if (maker.init_video_sdp_ext(video, param) < 0 || !maker.getSdpParser())
        return false;
    maker.getSdpParser()->addConnectionToSession(m_entry.address.c_str(), 0, 0, "IN",
                                                 m_entry.address.find(':') == std::string::npos ? 4 : 6);
    std::ofstream out(m_sdpPath, std::ios::trunc);
    out << maker.getSdpParser()->getStream();
    return static_cast<bool>(out);
}

void CRelayUdp::onFrame(const HostFrame& frame)
{
    if (frame.type == 'A')
        return;
    if (!m_sdpWritten) {
        // A receiver decodes from a key frame on.
        if (frame.type != 'I')
            return;
        Corsa::CMediaFrame key = toMediaFrame(frame);
        if (!writeSdp(key)) {
            CORSA_LOG(Corsa::logWarn, "flumen-host: cannot write %s\n", m_sdpPath.c_str());
            return;
        }
        CORSA_LOG(Corsa::logInfo, "flumen-host: channel %d as RTP to %s:%d, SDP in %s\n", m_entry.channel,
                  m_entry.address.c_str(), m_entry.port, m_sdpPath.c_str());
        m_sdpWritten = true;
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
