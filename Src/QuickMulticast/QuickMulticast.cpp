#include "QuickMulticast/QuickMulticast.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Tessel/SockDgram.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace Ostrel::Flumen {

namespace {

bool sameAddress(const address_info& a, const address_info& b)
{
    return a.port == b.port && std::strncmp(a.ip, b.ip, sizeof a.ip) == 0;
}

// Addresses come from the host: always read them as bounded text.
std::string ipText(const address_info& info) { return std::string(info.ip, strnlen(info.ip, sizeof info.ip)); }

} // namespace

CQuickMulticast::CQuickMulticast(uint32_t channel, uint32_t streamType, uint32_t a, uint32_t b)
    : m_key{channel, streamType, a, b}, m_channel(static_cast<int>(channel)), m_stream_type(static_cast<int>(streamType))
{
    m_video.mediaIndex = videoMediaIndex;
    m_audio.mediaIndex = audioMediaIndex;
    m_rtpConfig.flag = 1;
    FLUMEN_LOG(logInfo, "[%p], new quickMulticast, channel %d, m_stream_type %d\n", this, m_channel, m_stream_type);
    m_local_stream = Component::getComponentInstance<Stream::IStreamSource>(
        Component::ClassID("Local.MediaRealStream"), Component::ServerInfo::none, channel, m_stream_type,
        std::string("Ostrel3"));
    if (!m_local_stream) FLUMEN_LOG(logError, "[%p], m_local_stream == NULL\n", this);
    Fundus::CGuard guard(m_mutex);
    if (!init()) FLUMEN_LOG(logError, "[%p], quick multicast init failed\n", this);
}

CQuickMulticast::~CQuickMulticast()
{
    Stop(MEDIA_TYPE_ALL);
    Clean(MEDIA_TYPE_ALL);
    m_local_stream.reset();
}

Fundus::CVersion CQuickMulticast::getVersion()
{
    return Fundus::CVersion("Flumen.UdpMediaSender", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

Stream::IStreamSource::FrameProc CQuickMulticast::frameProc()
{
    return Stream::IStreamSource::FrameProc(&CQuickMulticast::HandleFrame, this);
}

bool CQuickMulticast::Start(MEDIA_TYPE type)
{
    Fundus::CGuard guard(m_mutex);
    if (!m_local_stream) {
        FLUMEN_LOG(logError, "[%p], channel %d, stream_type %d : m_local_stream is NULL\n", this, m_channel,
                   m_stream_type);
        return false;
    }
    if (!m_local_stream->start(frameProc())) {
        FLUMEN_LOG(logInfo, "[%p], channel:%d stream_type:%d media_type:%d, m_local_stream start stream failed.\n",
                   this, m_channel, m_stream_type, static_cast<int>(type));
    } else {
        if (type == MEDIA_TYPE_AUDIO || type == MEDIA_TYPE_ALL) m_audio_enable = true;
        if (type == MEDIA_TYPE_VIDEO || type == MEDIA_TYPE_ALL) m_video_enable = true;
    }
    FLUMEN_LOG(logInfo, "[%p], CQuickMulticast::Start, m_audio_enable:%d, m_video_enable:%d \n", this,
               m_audio_enable.load() ? 1 : 0, m_video_enable.load() ? 1 : 0);
    return true;
}

bool CQuickMulticast::Stop(MEDIA_TYPE type)
{
    m_mutex.enter();
    if (!m_audio_enable && !m_video_enable) {
        FLUMEN_LOG(logInfo, "[%p], audio and video disenable, not need stop! \n", this);
        m_mutex.leave();
        return true;
    }
    if (type == MEDIA_TYPE_ALL) {
        m_audio_enable = false;
        m_video_enable = false;
    } else if (type == MEDIA_TYPE_AUDIO) {
        m_audio_enable = false;
    } else if (type == MEDIA_TYPE_VIDEO) {
        m_video_enable = false;
    }
    if (m_local_stream && !m_audio_enable && !m_video_enable) {
        // The source waits for a running frame call, which may want the lock.
        m_mutex.leave();
        m_local_stream->stop(frameProc());
        m_mutex.enter();
    }
    FLUMEN_LOG(logInfo,
               "[%p], CQuickMulticast::Stop success, frameStats: videoTotalCount: %llu,audioTotalCount: %llu \n", this,
               static_cast<unsigned long long>(m_videoTotalCount.load()),
               static_cast<unsigned long long>(m_audioTotalCount.load()));
    m_mutex.leave();
    return true;
}

int CQuickMulticast::GetStatus()
{
    Fundus::CGuard guard(m_mutex);
    if (m_audio_enable && m_video_enable) return MediaSenderStatus::audioAndVideo;
    if (m_audio_enable) return MediaSenderStatus::audio;
    if (m_video_enable) return MediaSenderStatus::video;
    return MediaSenderStatus::none;
}

bool CQuickMulticast::is_multicast_addr(const char* address, bool& ipv6)
{
    ipv6 = false;
    if (!address) return false;
    if (!std::strchr(address, ':')) {
        char head[4] = {};
        for (int i = 0; i < 3 && address[i] && address[i] != '.'; ++i) head[i] = address[i];
        int first = std::atoi(head);
        return first >= 224 && first <= 239;
    }
    ipv6 = true;
    return (address[0] == 'F' || address[0] == 'f') && (address[1] == 'F' || address[1] == 'f');
}

int CQuickMulticast::guess_local_port(Tessel::CSockDgram& sock, bool ipv6)
{
    const char* host = ipv6 ? "::" : "0.0.0.0";
    for (int port = firstLocalPort; port <= lastLocalPort; ++port) {
        if (sock.Open(host, static_cast<unsigned short>(port)) == 0) {
            FLUMEN_LOG(logDebug, "[%p], guess_local_port, sock.Open:[%p], fd %d, port %d\n", this,
                       static_cast<void*>(&sock), sock.GetHandle(), port);
            return 0;
        }
        FLUMEN_LOG(logDebug, "[%p], guess_local_port, try failed :[%p], port %d\n", this, static_cast<void*>(&sock),
                   port);
        sock.Close();
    }
    FLUMEN_LOG(logError, "[%p], error alloc port\n", this);
    return -1;
}

bool CQuickMulticast::isOpen(const Destination& d) const { return d.sock && d.sock->GetHandle() >= 0; }

void CQuickMulticast::handToSender()
{
    if (!m_transmiter) return;
    std::string sdp = m_videoSdp + m_audioSdp;
    int32_t tracks[IUdpStreamSender::maxMedia];
    for (auto& t : tracks) t = IUdpStreamSender::maxMedia; // no track
    m_transmiter->getMediaNumFromSdp(sdp.c_str(), tracks);
}

bool CQuickMulticast::ensureSender()
{
    if (m_transmiter) return true;
    auto* sender = new (std::nothrow) CUdpStreamSender();
    if (!sender) {
        FLUMEN_LOG(logError, "[%p], create IUdpStreamSender failed\n", this);
        return false;
    }
    m_transmiter = sender;
    m_transmiter->setChannelInfo(m_channel, m_stream_type);
    m_transmiter->setRtpConfig(m_rtpConfig);
    m_transmiter->setVrqUniformPolicy(m_policy);
    m_transmiter->setConfig(CUdpStreamSender::configUdpSndBufLen, &m_udpSndBufLen, sizeof m_udpSndBufLen);
    return true;
}

int CQuickMulticast::AddTransfDst(const address_info* list, int count, const char*)
{
    Fundus::CGuard guard(m_mutex);
    if (!list || count == 0) {
        FLUMEN_LOG(logError, "[%p], addr_info %p, size %d(can't be 0)\n", this, static_cast<const void*>(list), count);
        return -1;
    }
    if (!ensureSender()) return -1;
    for (int i = 0; i < count; ++i) {
        const address_info& entry = list[i];
        std::string ip = ipText(entry);
        FLUMEN_LOG(logInfo,
                   "[%p], channel %d, stream_type %d : add MEDIA_TYPE %d(0-audi0,1-video), port:%d, ttl:%d, "
                   "addMembership:%d\r\n",
                   this, m_channel, m_stream_type, static_cast<int>(entry.type), entry.port, entry.ttl,
                   m_addMembership ? 1 : 0);
        FLUMEN_LOG(logDebug, "[%p], IP:%s\n", this, ip.c_str());
        Destination* d;
        if (entry.type == MEDIA_TYPE_VIDEO) {
            d = &m_video;
        } else if (entry.type == MEDIA_TYPE_AUDIO) {
            d = &m_audio;
        } else {
            FLUMEN_LOG(logError, "[%p], address for video and audio can't be the same\n", this);
            continue;
        }
        if (isOpen(*d)) {
            if (sameAddress(d->info, entry)) continue;
            Clean(d == &m_video ? MEDIA_TYPE_VIDEO : MEDIA_TYPE_AUDIO);
            // Replacing the only destination ended the sender: the new one
            // needs a sender again.
            if (!ensureSender()) return -1;
        }
        std::memcpy(d->info.ip, ip.c_str(), ip.size() + 1);
        d->info.port = entry.port;
        d->info.ttl = entry.ttl;
        d->info.type = entry.type;

        d->sock = std::make_shared<Tessel::CSockDgram>();
        bool ipv6 = false;
        if (is_multicast_addr(ip.c_str(), ipv6)) {
            if (m_addMembership) {
                if (d->sock->Open(ip.c_str(), static_cast<unsigned short>(entry.port), true) != 0) {
                    FLUMEN_LOG(logError, "[%p], mediaIndex %d sock open failed\n", this, d->mediaIndex);
                    return -1;
                }
            } else {
                guess_local_port(*d->sock, ipv6);
            }
            d->sock->SetMulticastTTL(entry.ttl & 0xFF);
        } else {
            guess_local_port(*d->sock, ipv6);
        }
        if (!m_transmiter || !m_transmiter->attach(d->sock->GetHandle(), d->mediaIndex, d->info.ip, entry.port, false)) {
            FLUMEN_LOG(logError, "[%p], mediaIndex %d attach sock failed\n", this, d->mediaIndex);
            return -1;
        }
    }
    handToSender();
    return 0;
}

int CQuickMulticast::DelTransfDst(const address_info* list, int count, const char*)
{
    Fundus::CGuard guard(m_mutex);
    if (!list || count == 0) {
        FLUMEN_LOG(logError, "[%p], addr_info(%p) == NULL or size(%d) == 0\n", this, static_cast<const void*>(list),
                   count);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (sameAddress(list[i], m_video.info))
            Clean(MEDIA_TYPE_VIDEO);
        else if (sameAddress(list[i], m_audio.info))
            Clean(MEDIA_TYPE_AUDIO);
    }
    return 0;
}

int CQuickMulticast::Modify(const address_info newInfo, const address_info oldInfo)
{
    Fundus::CGuard guard(m_mutex);
    MEDIA_TYPE type;
    if (sameAddress(oldInfo, m_video.info)) {
        type = MEDIA_TYPE_VIDEO;
    } else if (sameAddress(oldInfo, m_audio.info)) {
        type = MEDIA_TYPE_AUDIO;
    } else {
        FLUMEN_LOG(logError, "[%p], old_info not found! port %d\n", this, oldInfo.port);
        FLUMEN_LOG(logDebug, "[%p], old_info not found! ip %s\n", this, ipText(oldInfo).c_str());
        return -1;
    }
    Clean(type);
    address_info entry = newInfo;
    entry.type = type;
    AddTransfDst(&entry, 1, nullptr);
    return 0;
}

int CQuickMulticast::Clean(MEDIA_TYPE type)
{
    Fundus::CGuard guard(m_mutex);
    if (!m_transmiter) {
        FLUMEN_LOG(logInfo, "[%p], m_transmiter is NULL\n", this);
        return -1;
    }
    int result = -1;
    if ((type == MEDIA_TYPE_AUDIO || type == MEDIA_TYPE_ALL) && isOpen(m_audio)) {
        result = m_transmiter->detach(m_audio.mediaIndex) ? 1 : 0;
        int fd = m_audio.sock->GetHandle();
        m_audio.sock->Close();
        FLUMEN_LOG(logInfo, "[%p], ret %d, channel %d, stream_type %d : close audio fd %d, port %d\n", this, result,
                   m_channel, m_stream_type, fd, m_audio.info.port);
        FLUMEN_LOG(logDebug, "[%p], ip %s\n", this, ipText(m_audio.info).c_str());
    }
    if ((type == MEDIA_TYPE_VIDEO || type == MEDIA_TYPE_ALL) && isOpen(m_video)) {
        result = m_transmiter->detach(m_video.mediaIndex) ? 1 : 0;
        int fd = m_video.sock->GetHandle();
        m_video.sock->Close();
        FLUMEN_LOG(logInfo, "[%p], ret %d, channel %d, stream_type %d : close video fd %d, port %d\n", this, result,
                   m_channel, m_stream_type, fd, m_video.info.port);
        FLUMEN_LOG(logDebug, "[%p], ip %s\n", this, ipText(m_video.info).c_str());
    }
    if (!isOpen(m_audio) && !isOpen(m_video)) {
        m_transmiter->destroy();
        m_transmiter = nullptr;
    }
    return result;
}

int CQuickMulticast::SetMulticastIF(const address_info info, uint32_t interfaceAddress)
{
    Fundus::CGuard guard(m_mutex);
    Destination* d = nullptr;
    const char* which = nullptr;
    if (sameAddress(info, m_video.info) && isOpen(m_video)) {
        d = &m_video;
        which = "video";
    } else if (sameAddress(info, m_audio.info) && isOpen(m_audio)) {
        d = &m_audio;
        which = "audio";
    }
    if (!d) {
        FLUMEN_LOG(logWarn, "[%p], SetMulticastIF failed \n", this);
        FLUMEN_LOG(logDebug, "[%p], ip:%s or port:%d invalid \n", this, ipText(info).c_str(), info.port);
        return -1;
    }
    int ret = d->sock->SetMulticastIf(interfaceAddress);
    FLUMEN_LOG(logDebug, "[%p], %s SetMulticastIF, ip: %s, port: %d, ip_h: %d, ret: %d \n", this, which,
               ipText(info).c_str(), info.port, static_cast<int>(interfaceAddress), ret);
    return ret;
}

int CQuickMulticast::SetConfig(mediasender_config_t id, void* value)
{
    Fundus::CGuard guard(m_mutex);
    if (!value) {
        FLUMEN_LOG(logError, "[%p], set config failed, invalid parameter\n", this);
        return -1;
    }
    switch (id) {
    case mediaSendRtpFlag:
        std::memcpy(&m_rtpConfig.flag, value, sizeof(int32_t));
        break;
    case mediaSendRtpLen: {
        int32_t len;
        std::memcpy(&len, value, sizeof len);
        if (len < 500 || len > 2000) {
            FLUMEN_LOG(logError, "[%p], set mediaSendRtpLen:%d failed, interval[500, 2000]\n", this, len);
            return -1;
        }
        m_rtpConfig.maxRtpLen = len;
        break;
    }
    case mediaSendUniformPolicy:
        std::memcpy(static_cast<void*>(&m_policy), value, 9 * sizeof(int32_t));
        break;
    case addMembership:
        m_addMembership = *static_cast<const uint8_t*>(value) != 0;
        return 0;
    case mediaSendUdpSndBufLen:
        std::memcpy(&m_udpSndBufLen, value, sizeof(int32_t));
        return 0;
    default:
        FLUMEN_LOG(logError, "[%p], unsupport config = %d \n", this, static_cast<int>(id));
        return -1;
    }
    if (m_transmiter) {
        if (id == mediaSendUniformPolicy)
            m_transmiter->setVrqUniformPolicy(m_policy);
        else
            m_transmiter->setRtpConfig(m_rtpConfig);
    }
    return 0;
}

std::string CQuickMulticast::sdp()
{
    Fundus::CGuard guard(m_mutex);
    return m_videoSdp + m_audioSdp;
}

bool CQuickMulticast::hasSender()
{
    Fundus::CGuard guard(m_mutex);
    return m_transmiter != nullptr;
}

} // namespace Ostrel::Flumen
