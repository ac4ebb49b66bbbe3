// The wrapper's life (creation, close, deletion on the reactor) and the
// commands that reach its session: start, play, pause, talk-back.
#include "Rtsp/Client/RtspClientWrapper.h"
#include "Rtsp/Client/RtspClientDefs.h"

#include "FlumenLog.h"

#include "Corsa/OXFrame.h"
#include "Corsa/RangeInfo.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {
constexpr int backChannelMode = 2;
constexpr int packetTypePrivate = 9;
constexpr int allTracks = -1;
constexpr int frameChannel = 0;
constexpr int allRequests = 10;

// Transport of the function interface -> transport number of the session and
// whether it takes the private packing. -1: not a transport.
int sessionTransport(int transport, bool& privatePacking)
{
    privatePacking = false;
    switch (transport) {
    case STREAM_TRANSPORT_TCP:
        return rtspTransTcp;
    case STREAM_TRANSPORT_UDP:
        return rtspTransUdp;
    case STREAM_TRANSPORT_TCP_PACKED:
        privatePacking = true;
        return rtspTransTcp;
    case STREAM_TRANSPORT_TCP_PRIVATE:
        return rtspTransTcp;
    default:
        return -1;
    }
}

bool socketTypeOf(int socketType, Tessel::CSock::SOCKET_TYPE& type)
{
    switch (socketType) {
    case STREAM_SOCKET_TCP:
        type = Tessel::CSock::SOCK_TYPE_TCP;
        return true;
    case STREAM_SOCKET_TLS:
        type = Tessel::CSock::SOCK_TYPE_SSL_ASYNC;
        return true;
    case STREAM_SOCKET_QUIC:
        type = Tessel::CSock::SOCK_TYPE_QUIC;
        return true;
    case STREAM_SOCKET_UDT:
        type = Tessel::CSock::SOCK_TYPE_UDT;
        return true;
    default:
        return false;
    }
}

// A decryption record is in use when its fourth 32-bit field is not 0.
bool recordEnabled(const uint8_t* record)
{
    int32_t field = 0;
    memcpy(&field, record + 12, sizeof field);
    return field != 0;
}

void initDecryptRecord(uint8_t* record, size_t size)
{
    memset(record, 0, size);
    int32_t first = 6;
    memcpy(record, &first, sizeof first);
}
} // namespace

CRtspClientWrapper::CRtspClientWrapper(StreamFrameProc frameProc, StreamStateProc stateProc, int mode, void* user,
                                       StreamMessageProc messageProc)
    : m_user(user), m_stateProc(stateProc), m_frameProc(frameProc), m_mode(mode), m_messageProc(messageProc),
      m_gate(std::make_shared<CRtspClientWrapperGate>())
{
    initDecryptRecord(m_settings.decryptRecord3, sizeof m_settings.decryptRecord3);
    initDecryptRecord(m_settings.decryptRecord4, sizeof m_settings.decryptRecord4);
    FLUMEN_LOG(logInfo, "[%p], create CRtspClientWrapper: frame_proc:%p, state_proc:%p, msgcallback_proc:%p\n",
               static_cast<void*>(this), reinterpret_cast<void*>(frameProc), reinterpret_cast<void*>(stateProc),
               reinterpret_cast<void*>(messageProc));
}

CRtspClientWrapper::~CRtspClientWrapper()
{
    // Key material the host handed over does not outlive the handle.
    if (m_encrypt) {
        OPENSSL_cleanse(m_encrypt, static_cast<size_t>(m_encryptLength));
        delete[] m_encrypt;
    }
    OPENSSL_cleanse(m_settings.decryptRecord3, sizeof m_settings.decryptRecord3);
    OPENSSL_cleanse(m_settings.decryptRecord4, sizeof m_settings.decryptRecord4);
    if (!m_password.empty())
        OPENSSL_cleanse(m_password.data(), m_password.size());
}

int CRtspClientWrapper::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return 0;
}

int CRtspClientWrapper::Close()
{
    if (m_closeCalled.exchange(true))
        return 0;
    {
        Fundus::CGuard guard(m_mutex);
        m_closing = m_client;
        m_client = nullptr;
        m_playing = false;
        m_stateProc = nullptr;
    }
    // The host callback still running finishes the close when it returns.
    Memory::TSharedPtr<CRtspClientWrapperGate> gate = m_gate;
    if (gate->closeAndWaitLogged(m_closeWait, this))
        finishClose();
    return 0;
}

void CRtspClientWrapper::finishClose()
{
    CRtspClientSession* session = m_closing;
    m_closing = nullptr;
    if (session) {
        session->detachDataProc(frameChannel);
        session->close();
    }
    Tessel::CNetHandler::Close();
}

bool CRtspClientWrapper::enterCallback(Memory::TSharedPtr<CRtspClientWrapperGate>& gate)
{
    gate = m_gate;
    return gate->enter();
}

void CRtspClientWrapper::leaveCallback(CRtspClientWrapper* self, const Memory::TSharedPtr<CRtspClientWrapperGate>& gate)
{
    if (gate->leave())
        self->finishClose();
}

CRtspClientSession* CRtspClientWrapper::createSession(int transport)
{
    bool privatePacking = false;
    int number = sessionTransport(transport, privatePacking);
    if (number < 0) {
        FLUMEN_LOG(logError, "[%p], invalid transport %d\n", static_cast<void*>(this), transport);
        return nullptr;
    }
    return CRtspClientSession::create(number, privatePacking);
}

void CRtspClientWrapper::applyDecryption(CRtspClientSession* session)
{
    // Exactly one decryption setting; the stream records before the session record.
    if (recordEnabled(m_settings.decryptRecord3))
        session->setConfig(clientConfigOXEncrypt3, m_settings.decryptRecord3, decryptRecord3Size);
    else if (recordEnabled(m_settings.decryptRecord4))
        session->setConfig(clientConfigOXEncrypt4, m_settings.decryptRecord4, decryptRecord4Size);
    else if (m_encryptLength != 0)
        session->setConfig(clientConfigEncrypt, m_encrypt, m_encryptLength);
}

void CRtspClientWrapper::configureSession(CRtspClientSession* session, int transport)
{
    // The session logs a refused option itself; the start goes on.
    if (transport == STREAM_TRANSPORT_TCP_PRIVATE) {
        int packetType = packetTypePrivate;
        session->setConfig(clientConfigSetPacketType, &packetType, sizeof packetType);
    }
    if (m_settings.tos >= 0 && m_settings.tos <= 255)
        session->setConfig(clientConfigTOS, &m_settings.tos, sizeof m_settings.tos);
    if (!m_userAgent.empty())
        session->setRtspMsgHeadField(allRequests, "User-Agent", m_userAgent.c_str(), 'r');
    if (!m_connectType.empty())
        session->setRtspMsgHeadField(allRequests, "Connect-Type", m_connectType.c_str(), 'r');
    if (m_settings.streamVerify)
        session->setConfig(clientConfigStreamVerifyEnable, &m_settings.streamVerify, 1);
    applyDecryption(session);
    if (m_settings.closeAuthRetry >= 0)
        session->setConfig(clientCloseAuthRetry, &m_settings.closeAuthRetry, sizeof m_settings.closeAuthRetry);
    session->setConfig(clientConfigWaitMessageTimeout, &m_settings.waitMessageTimeout,
                       sizeof m_settings.waitMessageTimeout);
    if (m_settings.extraError)
        session->setConfig(clientConfigGetExtraError, &m_settings.extraError, 1);
    if (m_settings.redirectDisable)
        session->setConfig(clientConfigRedirDisable, &m_settings.redirectDisable, 1);
    if (m_settings.realTimeRecv)
        session->setConfig(clientConfigRealTimeRecv, &m_settings.realTimeRecv, 1);
    applyStreamInfo(session);
    if (m_settings.forcePackField)
        session->setConfig(clientConfigForcePVPackField, &m_settings.forcePackField, 1);
}

int CRtspClientWrapper::startRtspClient(const char* url, int, int transport, int socketType, Tessel::CSock* socket,
                                        void*)
{
    void* self = static_cast<void*>(this);
    // Owned from here on; the session keeps its own reference.
    Memory::TSharedPtr<Tessel::CSock> sock(socket);
    if (!url) {
        FLUMEN_LOG(logError, "[%p], param is error!this: %p\n", self, self);
        return -1;
    }
    Tessel::CSock::SOCKET_TYPE type;
    if (!socketTypeOf(socketType, type)) {
        FLUMEN_LOG(logError, "[%p], sock_type:%d is error!\n", self, socketType);
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    if (m_closeCalled) {
        FLUMEN_LOG(logError, "[%p], start after close\n", self);
        return -1;
    }
    if (!m_client) {
        CRtspClientSession* session = createSession(transport);
        if (!session) {
            FLUMEN_LOG(logError, "[%p], param is error!this: %p\n", self, self);
            return -1;
        }
        configureSession(session, transport);
        m_client = session;
    }
    if (m_mode == backChannelMode) {
        int on = 1;
        m_client->setConfig(clientConfigOnvifBackChannel, &on, sizeof on);
    }
    RtspMessageProc messageProc(&CRtspClientWrapper::onRtspMessage, this);
    m_client->setAuthorization(m_user_name.c_str(), m_password.c_str());
    void* extra = nullptr;
    if (type == Tessel::CSock::SOCK_TYPE_QUIC) {
        m_quic = Tessel::zquic_client_ssl_config{};
        m_quic.bytes[1] = 1;
        extra = &m_quic;
    }
    if (m_client->init(url, GetID(), type, sock, extra, true, messageProc) < 0) {
        CRtspClientSession* failed = m_client;
        m_client = nullptr;
        failed->close();
        FLUMEN_LOG(logError, "[%p], m_client: %p start failed!this: %p\n", self, static_cast<void*>(failed), self);
        return -1;
    }
    return 0;
}

int CRtspClientWrapper::play(float start, float end, float speed, bool scale)
{
    Fundus::CGuard guard(m_mutex);
    if (!m_client)
        return -1;
    Corsa::RangeInfo range;
    range.type = start >= 0 ? Corsa::rangeNpt : Corsa::rangeNone;
    range.value.npt.start = start;
    range.value.npt.end = end;
    m_client->setPlayInfo(range, speed, scale);
    return m_client->play(allTracks);
}

void CRtspClientWrapper::pause()
{
    Fundus::CGuard guard(m_mutex);
    if (m_client)
        m_client->pause();
}

void CRtspClientWrapper::put(const unsigned char* data, int length)
{
    // A talk-back frame is a private frame: nothing shorter than its header
    // (whose sequence number is read below) is taken.
    if (!data || length < static_cast<int>(Corsa::OXLayout::headerSize))
        return;
    Fundus::CGuard guard(m_mutex);
    if (!m_client || !m_playing)
        return;
    Corsa::CMediaFrame frame(static_cast<size_t>(length));
    if (!frame.valid() || !frame.resize(0) || !frame.append(data, static_cast<size_t>(length)))
        return;
    int32_t sequence = 0;
    memcpy(&sequence, data + Corsa::OXLayout::offSequence, sizeof sequence);
    frame.setSequence(sequence);
    m_client->put(frame, frameChannel);
}

int CRtspClientWrapper::inquirepause()
{
    Fundus::CGuard guard(m_mutex);
    if (!m_client) {
        FLUMEN_LOG(logError, "[%p], m_client is null\n", static_cast<void*>(this));
        return -1;
    }
    return m_client->inquirePause();
}

int CRtspClientWrapper::startAliveTimer()
{
    Fundus::CGuard guard(m_mutex);
    if (!m_client) {
        FLUMEN_LOG(logError, "[%p], m_client is null\n", static_cast<void*>(this));
        return -1;
    }
    return m_client->startAliveTimer();
}

int CRtspClientWrapper::setupTrack(int index)
{
    Fundus::CGuard guard(m_mutex);
    return m_client ? m_client->setSetupInfo(index) : -1;
}

} // namespace Ostrel::Flumen
