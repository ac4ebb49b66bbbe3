#include "QuickMulticast/UdpStreamSender.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/IStreamParseCreater.h"
#include "Corsa/ITransformat.h"
#include "Corsa/OXFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Flumen/SdpMaker.h"
#include "FlumenLog.h"
#include "Fundus/Error.h"
#include "Pliant/Pliant.h"
#include "StreamSource/CodecTables.h"
#include "Stream/MediaFrame.h"
#include "Stream/MediaFrameInfo.h"
#include "Tessel/SockDgram.h"
#include "Util/LogRedact.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

// The descriptions this sender gets are media sections only; the parser
// wants a session part before them.
std::string parsableSdp(const char* sdp)
{
    std::string text = sdp;
    if (text.compare(0, 2, "v=") != 0) text = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n" + text;
    return text;
}

} // namespace

IUdpStreamSender::~IUdpStreamSender() = default;

bool IUdpStreamSender::attach(const Memory::TSharedPtr<Tessel::CSockDgram>&, int, const char*, int, bool)
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

int IUdpStreamSender::setConfig(int, const void*, int)
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

int IUdpStreamSender::setVrqUniformPolicy(const VrqUniformPolicy&)
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

CUdpStreamSender::CUdpStreamSender()
    : m_transport_channel_ind(
          Corsa::CTransportChannelIndepent::create(Corsa::CTransportChannelIndepent::workSendOnly))
{
    Corsa::CTransportStrategy::globalInit(8, 1, 0, 5);
}

CUdpStreamSender::CUdpStreamSender(const Memory::TSharedPtr<Corsa::CTransportChannelIndepent>& channel,
                                   int destinationType)
    : m_transport_channel_ind(channel), dst_pack_type(destinationType)
{
    Corsa::CTransportStrategy::globalInit(8, 1, 0, 5);
}

CUdpStreamSender::~CUdpStreamSender()
{
    if (transFormat) transFormat->destroy();
    m_transport_channel_ind.reset();
}

void CUdpStreamSender::destroy()
{
    FLUMEN_LOG(logInfo, "[%p], CUdpStreamSender::destroy \n", this);
    delete this;
}

bool CUdpStreamSender::attach(int descriptor, int mediaIndex, const char* remoteIP, int remotePort, bool flag)
{
    if (descriptor < 0 || !remoteIP || remotePort < 0 || mediaIndex < 0 || mediaIndex >= maxMedia) {
        FLUMEN_LOG(logError, "[%p], sock %d, mediaIndex %d, remoteIP %p, remotePort %d\n", this, descriptor, mediaIndex,
                   static_cast<const void*>(remoteIP), remotePort);
        return false;
    }
    auto sock = std::make_shared<Tessel::CSockDgram>();
    // The descriptor stays its owner's: it is closed there, not here.
    if (sock->Attach(descriptor, false) < 0) {
        FLUMEN_LOG(logError, "[%p], Tessel::CSock attch fd faild. \n", this);
        return false;
    }
    return attach(sock, mediaIndex, remoteIP, remotePort, flag);
}

void CUdpStreamSender::buildChannelPolicy(void* out) const
{
    Corsa::ChannelPolicy policy;
    std::memcpy(policy.policy, &m_policy, sizeof policy.policy);
    policy.packetLength = static_cast<uint32_t>(m_rtpConfig.maxRtpLen);
    policy.bitrate = static_cast<uint32_t>(m_policy.bitrate);
    policy.bitrateControl = static_cast<uint32_t>(m_policy.bitrateCtrl);
    std::memcpy(out, &policy, sizeof policy);
}

bool CUdpStreamSender::attach(const Memory::TSharedPtr<Tessel::CSockDgram>& sock, int mediaIndex, const char* remoteIP,
                              int remotePort, bool flag)
{
    if (!sock || !remoteIP || remotePort < 0 || mediaIndex < 0 || mediaIndex >= maxMedia) {
        FLUMEN_LOG(logError, "[%p], mediaIndex %d, remoteIP %p, remotePort %d\n", this, mediaIndex,
                   static_cast<const void*>(remoteIP), remotePort);
        return false;
    }
    if (!m_transport_channel_ind) {
        FLUMEN_LOG(logError, "[%p], transport create failed. \n", this);
        return false;
    }
    if (m_policy.policy == Corsa::sendPolicyUniform) {
        auto* strategy = Corsa::CTransportStrategy::create();
        if (!strategy) {
            FLUMEN_LOG(logError, "[%p], create transport strategy failed\n", this);
            return false;
        }
        Corsa::TransportInitInfo init;
        init.a = 0;
        init.adaptive = 1;
        init.mode = Corsa::sendModeAdaptive;
        init.sendStrategy = Corsa::StreamSendStrategy();
        init.transportClass = Corsa::transportClassDatagram;
        Pliant::UserInfo user;
        user.channel = m_channel;
        user.subtype = m_streamFlag ? 1 : 0;
        user.userId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
        strategy->init(init, &user);
        strategy->setTransStrategy(init.sendStrategy);
        strategy->setAlgorithm(0);
        FLUMEN_LOG(logInfo, "[%p], mediaIndex: %d, maxRtpLen: %d, channel: %d, stream_type: %d \n", this, mediaIndex,
                   m_rtpConfig.maxRtpLen, m_channel, m_streamFlag ? 1 : 0);
        Corsa::ChannelPolicy policy;
        buildChannelPolicy(&policy);
        if (strategy->setChannelStrategy(policy) < 0)
            FLUMEN_LOG(logError, "[%p], setChannelStrategy failed, Policy %d\n", this, m_policy.policy);
        if (m_transport_channel_ind->setTransStrategyProcessor(strategy) < 0) {
            strategy->destroy();
            FLUMEN_LOG(logError, "[%p], setTransStrategyProcessor failed\n", this);
        }
        m_strategyInstalled = true;
    } else if (m_transport_channel_ind->setTransStrategyProcessor(nullptr) < 0) {
        FLUMEN_LOG(logWarn, "[%p], setTransStrategyProcessor failed\n", this);
    }
    if (m_transport_channel_ind->addDataChannel(sock, mediaIndex, remoteIP, remotePort, flag) < 0) {
        FLUMEN_LOG(logError, "[%p], m_transport_channel_ind addDataChannel faild. \n", this);
        return false;
    }
    if (m_udpSndBufLen > 0)
        m_transport_channel_ind->setDataChannelOption(mediaIndex, Corsa::CTransportChannelIndepent::dataSendBuffer,
                                                      &m_udpSndBufLen, sizeof m_udpSndBufLen);
    return true;
}

bool CUdpStreamSender::detach(int mediaIndex)
{
    if (!m_transport_channel_ind) return false;
    FLUMEN_LOG(logInfo, "[%p], CUdpStreamSender::detach ,mediaindex[%d]\n", this, mediaIndex);
    m_transport_channel_ind->removeDataChannel(mediaIndex);
    return true;
}

int CUdpStreamSender::trackIdOf(int mediaIndex, const std::string& url) const
{
    return m_workMode == workModeMediaOrder ? mediaIndex : Corsa::CSdpParser::getTrackIdByURL(url);
}

int CUdpStreamSender::getMediaNumFromSdp(const char* sdp, int32_t trackIds[maxMedia])
{
    if (!sdp || dst_pack_type != rtpRaw) {
        FLUMEN_LOG(logError, "[%p], sdp(%p) is null or dst_pack_type(%d) is not RtpRaw(%d)\n", this,
                   static_cast<const void*>(sdp), dst_pack_type, rtpRaw);
        return -1;
    }
    Corsa::CSdpParser parser;
    if (parser.attach(parsableSdp(sdp).c_str()) < 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp %s\n", this, redactForLog(sdp).c_str());
        return -1;
    }
    int total = parser.getMediaTotal();
    if (total == 0) {
        FLUMEN_LOG(logError, "[%p], getMediaTotal is 0 \n", this);
        return -1;
    }
    // The caller's table has room for eight media; more cannot be described.
    if (total > maxMedia) {
        FLUMEN_LOG(logError, "[%p], track id error! trackid=%d \n", this, total - 1);
        return -1;
    }
    for (int i = 0; i < total; ++i) {
        int track = trackIdOf(i, parser.getMediaURLByIndex(i));
        if (track < 0 || track >= maxMedia) {
            FLUMEN_LOG(logError, "[%p], track id error! trackid=%d \n", this, track);
            return -1;
        }
        trackIds[i] = track;
    }
    creatTransformat(sdp);
    return total;
}

int CUdpStreamSender::creatTransformat(const char* sdp)
{
    Fundus::CGuard guard(m_mutex);
    if (!sdp || m_lastSdp == sdp) {
        FLUMEN_LOG(logInfo, "[%p], sdp(%p) is NULL or is the same as before\n", this, static_cast<const void*>(sdp));
        return -1;
    }
    FLUMEN_LOG(logDebug, "[%p], creatTransformat sdp %s\n", this, redactForLog(sdp).c_str());
    std::string text = parsableSdp(sdp);
    Corsa::CSdpParser parser;
    if (parser.attach(text.c_str()) < 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp %s\n", this, redactForLog(sdp).c_str());
        return -1;
    }
    if (parser.getMediaTotal() == 0) {
        FLUMEN_LOG(logError, "[%p], getMediaTotal is 0 \n", this);
        return -1;
    }
    if (transFormat) {
        transFormat->destroy();
        transFormat = nullptr;
    }
    auto creater = Component::createComponentObject<Corsa::IStreamParseCreater>(nullptr, Component::ClassID::local);
    if (!creater) {
        FLUMEN_LOG(logError, "[%p], createComponentObject<IStreamParseCreater>  failed!\n", this);
        return -1;
    }
    transFormat = creater->createTransformat(Corsa::formPrivateFrame, dst_pack_type);
    if (!transFormat) {
        FLUMEN_LOG(logError, "[%p], create transFormat failed!\n", this);
        return -1;
    }
    int size = m_rtpConfig.maxRtpLen;
    transFormat->setOption("PKTSIZE", &size, sizeof size);
    for (int i = 0; i < parser.getMediaTotal(); ++i) {
        int track = trackIdOf(i, parser.getMediaURLByIndex(i));
        if (track < 0 || track >= maxMedia) {
            FLUMEN_LOG(logError, "[%p], track id error! trackid=%d \n", this, track);
            return -1;
        }
        transFormat->setTrack2Channel(track, static_cast<uint8_t>(track));
    }
    Corsa::TransformatParameterEx param;
    param.text = text;
    param.realSdp = Corsa::TransformatParameterEx::realSdpOf(param.text);
    param.type = m_workMode;
    transFormat->setParameter(&param);
    m_lastSdp = sdp;
    return 0;
}

int CUdpStreamSender::setEncodeConfigToPackpacket(const EncodeTrackConfig records[maxMedia], int32_t trackIds[maxMedia])
{
    std::string sdp;
    int count = 0;
    char line[160];
    for (int r = 0; r < maxMedia; ++r) {
        const EncodeTrackConfig& rec = records[r];
        std::string name(rec.name, strnlen(rec.name, sizeof rec.name));
        if (rec.trackId == SdpTrack::video) {
            m_keyFrameOnly = rec.keyFrameOnly == 1;
            int pt;
            const char* encoding;
            if (name == "MPEG4") {
                pt = 96;
                encoding = "MP4V-ES";
            } else if (name == "H.264" || name == "h.264") {
                pt = 97;
                encoding = "H264";
            } else if (name == "MJPG" || name == "JPEG") {
                pt = 26;
                encoding = "JPEG";
            } else if (name == "H.265") {
                pt = 98;
                encoding = "H265";
            } else {
                FLUMEN_LOG(logError, "[%p], unsurpport video type, [%d]:%s\n", this, r, name.c_str());
                return -1;
            }
            std::snprintf(line, sizeof line, "m=video 0 RTP/AVP %d\r\na=control:trackID=%d\r\na=recvonly\r\n"
                                             "a=rtpmap:%d %s/90000\r\n",
                          pt, rec.trackId, pt, encoding);
            sdp += line;
        } else if (rec.trackId == SdpTrack::audio1 || rec.trackId == SdpTrack::audio2) {
            int type = Corsa::OXAudioEncode::g711;
            if (COXAudioHeader::getEncodeTypeByName(name.c_str(), &type, 0) < 0) type = Corsa::OXAudioEncode::g711;
            const AudioPayloadRow* row = rec.frequency >= 1 ? findAudioPayload(type, rec.frequency) : nullptr;
            if (!row || !row->name) {
                FLUMEN_LOG(logError, "[%p], get_audio_playload failed!, audio_name[%d] %s, freq %d\n", this, r,
                           name.c_str(), rec.frequency);
                return -1;
            }
            std::snprintf(line, sizeof line, "m=audio 0 RTP/AVP %d\r\na=control:trackID=%d\r\na=recvonly\r\n"
                                             "a=rtpmap:%d %s/%d\r\n\r\n",
                          row->payloadType, rec.trackId, row->payloadType, row->name, rec.frequency);
            sdp += line;
        } else {
            continue;
        }
        trackIds[count++] = rec.trackId;
    }
    creatTransformat(sdp.c_str());
    return count;
}

int CUdpStreamSender::setChannelInfo(int channel, int streamType)
{
    m_channel = channel;
    m_streamFlag = streamType != 0;
    return 0;
}

int CUdpStreamSender::setRtpConfig(const RtpSendConfig& config)
{
    m_rtpConfig = config;
    return 0;
}

int CUdpStreamSender::setVrqUniformPolicy(const VrqUniformPolicy& policy)
{
    m_policy = policy;
    if (m_strategyInstalled && m_transport_channel_ind) {
        Corsa::ChannelPolicy channelPolicy;
        buildChannelPolicy(&channelPolicy);
        if (m_transport_channel_ind->setOption(Corsa::CTransportChannel::optChannelPolicy, &channelPolicy,
                                              sizeof channelPolicy) < 0)
            FLUMEN_LOG(logError, "[%p], setChannelStrategy failed, Policy %d\n", this, m_policy.policy);
    }
    return 0;
}

int CUdpStreamSender::setConfig(int id, const void* value, int length)
{
    if (!value || length < 0) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", this);
        return -1;
    }
    switch (id) {
    case configWorkMode: {
        int32_t mode;
        if (length < static_cast<int>(sizeof mode)) {
            FLUMEN_LOG(logError, "[%p], unsupport WorkMode: %d \n", this, -1);
            return -1;
        }
        std::memcpy(&mode, value, sizeof mode);
        if (mode != workModeDirectedUrlTracks && mode != workModeUrlTracks && mode != workModeMediaOrder) {
            FLUMEN_LOG(logError, "[%p], unsupport WorkMode: %d \n", this, mode);
            return -1;
        }
        m_workMode = mode;
        return 0;
    }
    case configUdpSndBufLen:
        if (length != 4) {
            FLUMEN_LOG(logError, "[%p], invalid len:%u, need %u bytes!\n", this, static_cast<unsigned>(length), 4u);
            return -1;
        }
        std::memcpy(&m_udpSndBufLen, value, 4);
        return 0;
    case configUdpConnect:
        if (length != 1 || !m_transport_channel_ind) {
            FLUMEN_LOG(logError, "[%p], param len:%d, need %u, transportchannel addr %p\n", this, length, 1u,
                       static_cast<void*>(m_transport_channel_ind.get()));
            return -1;
        }
        return m_transport_channel_ind->setDataChannelOption(-1, Corsa::CTransportChannelIndepent::dataUdpConnect,
                                                             value, 1) < 0
                   ? -1
                   : 0;
    case configTos: {
        int32_t tos = -1;
        if (length == 4) std::memcpy(&tos, value, 4);
        if (length != 4 || tos < 0 || tos > 255 || !m_transport_channel_ind) {
            FLUMEN_LOG(logError, "[%p], invalid tos:%d, len:%d, need %u bytes \n", this, tos, length, 4u);
            return -1;
        }
        return m_transport_channel_ind->setDataChannelOption(-1, Corsa::CTransportChannelIndepent::dataTos, &tos, 4) < 0
                   ? -1
                   : 0;
    }
    default:
        FLUMEN_LOG(logError, "[%p], unsupport config: %d \n", this, id);
        return -1;
    }
}

bool CUdpStreamSender::put(int mediaIndex, Corsa::CMediaFrame frame)
{
    {
        Fundus::CGuard guard(m_mutex);
        if (!transFormat) {
            FLUMEN_LOG(logError, "[%p], transFormat is NULL\n", this);
            return false;
        }
    }
    if (mediaIndex < 0 || mediaIndex >= maxMedia || !frame.valid()) {
        FLUMEN_LOG(logError, "[%p], Mediaframe put parameter is bad, igored. mediaIndex :[%d]\n", this, mediaIndex);
        return false;
    }
    int type = frame.getType();
    if (m_keyFrameOnly && mediaIndex == 0 && !Corsa::FrameType::isKey(type)) return true;

    int level = frame.getLevel();
    if (level < 1 && level != Pliant::levelKeep) {
        Stream::CMediaFrame packet = frame.getPacket();
        if (packet.getExtraData() && packet.getExtraSize() >= sizeof(Stream::MediaFrameInfo)) {
            Stream::MediaFrameInfo info;
            std::memcpy(&info, packet.getExtraData(), sizeof info);
            level = Pliant::mediaInfoToLevel(info);
        } else {
            FLUMEN_LOG(logError, "[%p], get frame info failed\n", this);
            level = 0;
        }
    }

    std::vector<Corsa::CMediaFrame> packets;
    {
        Fundus::CGuard guard(m_mutex);
        if (!transFormat) return false;
        int r = transFormat->putPacket(mediaIndex, frame);
        if (r != Corsa::ITransformat::putOutputPending) {
            FLUMEN_LOG(logError, "[%p], MediaFrame Input fail, ret:%d, frame_type() = %c \n", this, r, type);
            return false;
        }
        Corsa::CMediaFrame out;
        if (transFormat->getPacket(mediaIndex, out) != 0) {
            FLUMEN_LOG(logError, "[%p], getPacket failed, frame type %c\n", this, type);
            return false;
        }
        // A frame becomes several RTP packets: every one goes out.
        do {
            packets.push_back(out);
            out = Corsa::CMediaFrame();
        } while (packets.size() < 4096 && transFormat->getPacket(mediaIndex, out) == 0);
    }
    for (auto& out : packets) {
        out.setType(type);
        out.setLevel(level);
        out.setPts(frame.getPts(), 0);
        out.setSequence(frame.getSequence());
        send_frame(mediaIndex, out);
    }
    return true;
}

void CUdpStreamSender::send_frame(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], mediaIndex %d, frame.valid() == NULL .\n", this, mediaIndex);
        return;
    }
    if (!m_transport_channel_ind) {
        FLUMEN_LOG(logError, "[%p], m_transport_channel_ind is null . mediaIndex=%d \n", this, mediaIndex);
        return;
    }
    if (m_transport_channel_ind->sendMedia(mediaIndex, frame, 1) < 0) {
        FLUMEN_LOG(logError, "[%p], send media data failed, mediaIndex=%d \n", this, mediaIndex);
        return;
    }
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], mediaIndex=%d, frame type=%c, size=%d, pts=%llu, sequence=%d \n", this,
                   mediaIndex, frame.getType(), static_cast<int>(frame.size()),
                   static_cast<unsigned long long>(frame.getPts()), static_cast<int>(frame.getSequence()));
}

bool CUdpStreamSender::hasTransformat()
{
    Fundus::CGuard guard(m_mutex);
    return transFormat != nullptr;
}

std::string CUdpStreamSender::lastSdp()
{
    Fundus::CGuard guard(m_mutex);
    return m_lastSdp;
}

} // namespace Ostrel::Flumen
