// The POST connection of the tunnel: its head, then every request (and
// talk-back media) base64-encoded; what the server writes on it is thrown
// away, its close ends the session.
#include "Rtsp/Client/RtspOverHttpClientSession.h"

#include "Rtsp/Client/RtspOverHttpPostChannel.h"
#include "Rtsp/Client/RtspOverHttpClientText.h"

#include "FlumenLog.h"

#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Tessel/SockStream.h"
#include "Tessel/SslAsyncStream.h"
#include "Utils/Base64.h"

namespace Ostrel::Flumen {

namespace {

constexpr long sendTimeoutUs = 5000000;

} // namespace

int CRtspOverHttpClientSession::sendPostReq()
{
    return sendTunnelRequest(false, "[%p], sendPostReq failed. \n", "[%p], send POST request: %s\n");
}

int CRtspOverHttpClientSession::initPost()
{
    void* self = static_cast<void*>(this);
    if (sendPostReq() < 0) {
        FLUMEN_LOG(logError, "[%p], send post req error!\n", self);
        return -1;
    }
    // The POST connection only carries requests; it is watched so that the
    // server closing it ends the session instead of leaving it deaf.
    if (postSock->IsValid() && RegisterSock(postSock, MASK_READ) < 0)
        FLUMEN_LOG(logWarn, "[%p], register post socket READ_MASK failed\n", self);
    // The engine adopts the GET connection and sends its first request,
    // which goes out through doSendCommand on the POST connection.
    SockSlot get = getSock;
    int result = CRtspClientSessionImpl::init(m_tunnel_param.url.c_str(), m_tunnel_param.owner_id,
                                              m_tunnel_param.sock_type, get, nullptr, m_tunnel_param.flag,
                                              m_tunnel_param.msg_proc);
    if (result < 0) {
        FLUMEN_LOG(logError, "[%p], CRtspClientSessionImpl::init error!\n", self);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], init session success!\n", self);
    return 0;
}

int CRtspOverHttpClientSession::handlePostInput()
{
    void* self = static_cast<void*>(this);
    SockSlot post = slotOf(postSock);
    if (!post)
        return 0;
    FLUMEN_LOG(logError, "[%p], unexpected data from post socket\n", self);
    // A bounded share per event, so that a flooding server cannot hold
    // the reactor thread; what is left comes with the next event.
    char buffer[8192];
    int result = 0;
    for (int reads = 0; reads < 16; ++reads) {
        result = recvData(post, buffer, sizeof buffer);
        if (result <= 0)
            break;
    }
    if (result < 0) {
        // Without its request direction the tunnel is of no further use.
        FLUMEN_LOG(logWarn, "[%p], the server closed the POST connection\n", self);
        {
            Fundus::CGuard guard(m_tunnel_mutex);
            if (postSock)
                RemoveSock(postSock);
        }
        failTunnel("[remote close connect]", rtspCodeConnectFailed, RtspClientError::remoteClosed);
    }
    return 0;
}

int CRtspOverHttpClientSession::sendData(const SockSlot& slot, const void* data, size_t length)
{
    void* self = static_cast<void*>(this);
    if (!slot || !data || length == 0) {
        FLUMEN_LOG(logError, "[%p], args invalid, sock \n", self);
        return -1;
    }
    int result = -1;
    int type = slot->GetType();
    if (type == Tessel::CSock::SOCK_TYPE_TCP)
        result = static_cast<Tessel::CSockStream*>(slot.get())->Send_n(data, length, sendTimeoutUs);
    else if (type == Tessel::CSock::SOCK_TYPE_SSL_ASYNC)
        result = static_cast<Tessel::CSslAsyncStream*>(slot.get())->Send_n(data, length, sendTimeoutUs);
    else
        FLUMEN_LOG(logError, "[%p], sock type[%d] is not supported!\n", self, type);
    if (result > 0)
        return result;
    FLUMEN_LOG(logError, "[%p], send data error! ret: %d\n", self, result);
    return -1;
}

bool CRtspOverHttpClientSession::encodeFrame(const void* data, size_t length, Corsa::CMediaFrame& out)
{
    int want = length <= 0x3FFFFFFF ? Utils::base64EncodeLenEx(static_cast<int>(length)) : -1;
    if (want > 0)
        out = Corsa::CMediaFrame(static_cast<size_t>(want) + 1);
    if (want <= 0 || !data || !out.valid() || !out.getBuffer() || out.capacity() < static_cast<size_t>(want) + 1) {
        FLUMEN_LOG(logError, "[%p], mediaFrame is not valid, original len: %u, dst len: %lu\n",
                   static_cast<void*>(this), static_cast<unsigned>(length),
                   static_cast<unsigned long>(want > 0 ? want + 1 : 0));
        return false;
    }
    int written = Utils::base64EncodeEx(reinterpret_cast<char*>(out.getBuffer()), want + 1, data,
                                        static_cast<int>(length));
    if (written <= 0)
        return false;
    out.setSize(static_cast<size_t>(written));
    return true;
}

int CRtspOverHttpClientSession::writeOnPost(const uint8_t* data, size_t length)
{
    Corsa::CMediaFrame encoded;
    if (!encodeFrame(data, length, encoded))
        return -1;
    SockSlot post = slotOf(postSock);
    Fundus::CGuard guard(m_post_write_mutex);
    return sendData(post, encoded.getBuffer(), encoded.size());
}

void CRtspOverHttpClientSession::doSendCommand(const Corsa::CMediaFrame& frame)
{
    if (!frame.valid())
        return;
    if (writeOnPost(frame.getBuffer(), frame.size()) < 0) {
        // Like a broken RTSP connection: no answer can come to this request.
        failTunnel("[send command failed]", rtspCodeSendFailed, RtspClientError::sendError);
    }
}

// ---- talk-back

int CRtspOverHttpClientSession::startTalkStream()
{
    if (!m_backchannel_active)
        return 0;
    Fundus::CGuard guard(m_media_mutex);
    if (!media_session)
        return 0;
    if (!m_back_stream_by_get && trans_chn_tcp) {
        // The media session packs the talk media itself; its transport sends
        // the interleaved blocks on the POST connection instead of the GET.
        if (!m_post_channel)
            m_post_channel = std::make_unique<CRtspOverHttpPostChannel>(
                *trans_chn_tcp, [this](const uint8_t* data, size_t length) { return writeOnPost(data, length); });
        if (media_session->setTransport(m_post_channel.get(), nullptr) != 0)
            return -1;
    }
    return media_session->startStreaming(Corsa::MediaFrameProc());
}

} // namespace Ostrel::Flumen
