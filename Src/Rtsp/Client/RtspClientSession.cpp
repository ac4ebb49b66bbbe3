// The exported client handle: creation for a transport, the forwarding of
// every command to the engine, and close, which ends both.
#include "Flumen/RtspClientSession.h"

#include "Rtsp/Client/RtspClientConfig.h"
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "FlumenLog.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

// The cast relies on create storing nothing but engines in m_impl. A null pointer stays null,
// which the callers test.
CRtspClientSessionImpl* engineOf(CRtspClientSession_IF* impl) { return static_cast<CRtspClientSessionImpl*>(impl); }

} // namespace

// Declares engine in the calling method, so it is written once, at the top, and without a
// semicolon. Without an engine it logs and returns failure; void methods pass an empty argument,
// which leaves a plain return. A handle whose engine could not be made thus answers its commands
// with errors.
#define CLASS_ENGINE_OR(failure)                                                  \
    CRtspClientSessionImpl* engine = engineOf(m_impl);                            \
    if (!engine) {                                                                \
        FLUMEN_LOG(logError, "[%p], m_impl invalid \n", static_cast<void*>(this)); \
        return failure;                                                           \
    }

CRtspClientSession::CRtspClientSession() = default;
// Frees no engine: close starts the engine's own ending and then deletes the handle.
CRtspClientSession::~CRtspClientSession() = default;

CRtspClientSession& CRtspClientSession::operator=(const CRtspClientSession& other)
{
    // The pointer is copied, not the engine, so both handles name the same engine afterwards and
    // no second connection arises.
    m_impl = other.m_impl;
    return *this;
}

// Returns nullptr for a transport outside 0 to 4 or when the handle cannot be allocated. If just
// the engine fails, the handle is still returned: its commands then report the missing engine, and
// close frees it.
CRtspClientSession* CRtspClientSession::create(int transProtocol, bool privatePacking)
{
    // The unsigned comparison covers negative values too: -1 becomes 4294967295 and is refused.
    if (static_cast<unsigned>(transProtocol) > 4u) {
        FLUMEN_LOG(logError, " invalid param:%d\n", transProtocol);
        return nullptr;
    }
    auto* handle = new (std::nothrow) CRtspClientSession();
    if (!handle)
        return nullptr;
    // The tunnel always carries the private packing.
    bool privateForm = transProtocol == rtspTransHttpTunnel ? true : privatePacking;
    handle->m_impl = CRtspClientSessionImpl::create(transProtocol, privateForm);
    if (!handle->m_impl)
        FLUMEN_LOG(logError, "[%p], CRtspClientSessionImpl::create(%d, %d) fail\n", static_cast<void*>(handle),
                   transProtocol, privatePacking ? 1 : 0);
    FLUMEN_LOG(logDebug, "[%p],  create CRtspClientSession,transProtocol=%d\n", static_cast<void*>(handle),
               transProtocol);
    return handle;
}

// Ends the engine's work and frees the handle, which must therefore come from create and must not
// be touched afterwards. The engine is not deleted here: it goes on releasing its resources and
// ends in handle_message when the last of them has reported.
void CRtspClientSession::close()
{
    void* self = static_cast<void*>(this);
    CRtspClientSessionImpl* engine = engineOf(m_impl);
    if (!engine) {
        FLUMEN_LOG(logError, "[%p], m_impl invalid \n", self);
        // close is the only end of a handle, so it is freed even without an engine.
        delete this;
        return;
    }
    // Barrier: a connection step running under the lock finishes first.
    {
        // The empty scope does the work: taking the lock waits for a holder such as handle_output
        // or SendFirstCmd, and letting go at once leaves it free for isClosed and setClosed, which
        // take it themselves.
        Fundus::CGuard barrier(engine->m_conn_state_mutex);
    }
    if (engine->isClosed()) {
        FLUMEN_LOG(logError, "[%p], CRtspClientSession has been closed already. \n", self);
        return;
    }
    // Closed is set before the engine's own close, so a connection step that begins now finds that
    // state, and SendFirstCmd starts no timer.
    engine->setClosed();
    FLUMEN_LOG(logInfo, "[%p], CRtspClientSession::close called!!!\n", self);
    engine->close();
    m_impl = nullptr;
    FLUMEN_LOG(logInfo, "[%p],  destroy CRtspClientSession\n", self);
    delete this;
}

int CRtspClientSession::setPushMode()
{
    CLASS_ENGINE_OR(-1)
    return engine->setPushMode();
}

int CRtspClientSession::initSdp(const Corsa::CMediaFrame& frame, int mediaIndex)
{
    CLASS_ENGINE_OR(-1)
    return engine->initSdp(frame, mediaIndex);
}

// The four init forms differ in what they take: a descriptor or a socket object, and a plain
// procedure or one with a user pointer. The engine stores the procedure and then runs all four
// through initCommon.
int CRtspClientSession::init(const char* url, long ownerId, int fd, bool flag, const RtspMessageProc& proc)
{
    CLASS_ENGINE_OR(-1)
    return engine->init(url, ownerId, fd, flag, proc);
}

int CRtspClientSession::init(const char* url, long ownerId, void* user, const RtspMessageProcEx& proc, int fd,
                             bool flag, void* reserved)
{
    CLASS_ENGINE_OR(-1)
    return engine->init(url, ownerId, user, proc, fd, flag, reserved);
}

// For a connected TCP socket the engine detaches the descriptor, so the caller's object no longer
// holds the connection after this call.
int CRtspClientSession::init(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE socketType,
                             Memory::TSharedPtr<Tessel::CSock>& sock, void* extra, bool flag,
                             const RtspMessageProc& proc)
{
    CLASS_ENGINE_OR(-1)
    return engine->init(url, ownerId, static_cast<int>(socketType), sock, extra, flag, proc);
}

int CRtspClientSession::init(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE socketType,
                             Memory::TSharedPtr<Tessel::CSock>& sock, void* user, const RtspMessageProcEx& proc,
                             void* extra, bool flag, void* reserved)
{
    CLASS_ENGINE_OR(-1)
    return engine->init(url, ownerId, static_cast<int>(socketType), sock, user, proc, extra, flag, reserved);
}

int CRtspClientSession::attachDataProc(int track, const RtspDataProc& proc)
{
    CLASS_ENGINE_OR(-1)
    return engine->attachDataProc(track, proc);
}

int CRtspClientSession::detachDataProc(int track)
{
    CLASS_ENGINE_OR(-1)
    return engine->detachDataProc(track);
}

int CRtspClientSession::play(int track)
{
    CLASS_ENGINE_OR(-1)
    return engine->play(track);
}

int CRtspClientSession::record(int track)
{
    CLASS_ENGINE_OR(-1)
    return engine->record(track);
}

int CRtspClientSession::inquirePause()
{
    CLASS_ENGINE_OR(-1)
    return engine->inquirePause();
}

int CRtspClientSession::startAliveTimer()
{
    CLASS_ENGINE_OR(-1)
    return engine->startAliveTimer();
}

int CRtspClientSession::pause()
{
    CLASS_ENGINE_OR(-1)
    return engine->pause();
}

int CRtspClientSession::stop(int track)
{
    CLASS_ENGINE_OR(-1)
    return engine->stop(track);
}

void CRtspClientSession::setAuthorization(const char* user, const char* password)
{
    CLASS_ENGINE_OR()
    engine->setAuthrization(user, password);
}

// Written straight into the engine's settings; no engine method is called, so this sends nothing
// by itself.
void CRtspClientSession::setUserAuth(std::string& text)
{
    CLASS_ENGINE_OR()
    engine->m_settings.x_authorization = text;
}

int CRtspClientSession::setSetupInfo(int track)
{
    CLASS_ENGINE_OR(-1)
    return engine->setSetupInfo(track);
}

int CRtspClientSession::setPlayInfo(const Corsa::RangeInfo& range, float speed, bool scale)
{
    CLASS_ENGINE_OR(-1)
    return engine->setPlayInfo(range, static_cast<double>(speed), scale);
}

// The range comes from the SDP parser, not from what setPlayInfo was given.
int CRtspClientSession::getPlayInfo(Corsa::RangeInfo& range)
{
    CLASS_ENGINE_OR(-1)
    return engine->getSdpParser()->getRange(range);
}

int CRtspClientSession::getSdpInfo(char* buffer, int& length)
{
    CLASS_ENGINE_OR(-1)
    return engine->getSdpInfo(buffer, length);
}

int CRtspClientSession::setSdpInfo(const char* sdp, int length)
{
    CRtspClientSessionImpl* engine = engineOf(m_impl);
    if (!engine) {
        FLUMEN_LOG(logError, "[%p], m_impl is NULL\n", static_cast<void*>(this));
        return -1;
    }
    return engine->setSdpInfo(sdp, length);
}

int CRtspClientSession::setSdpParser(Corsa::CSdpParser* parser)
{
    CRtspClientSessionImpl* engine = engineOf(m_impl);
    if (!engine) {
        FLUMEN_LOG(logError, "[%p], m_impl is NULL\n", static_cast<void*>(this));
        return -1;
    }
    return engine->setSdpParser(parser);
}

const Corsa::CSdpParser* CRtspClientSession::getSdpParser()
{
    CLASS_ENGINE_OR(nullptr)
    return engine->getSdpParser();
}

int CRtspClientSession::setConfig(int option, const void* value, int length)
{
    CLASS_ENGINE_OR(-1)
    return CRtspClientConfig::apply(*this, *engine, option, value, length);
}

// Fills info with pointers into the engine's own strings, not with copies. They hold as long as
// the engine lives and those strings stay unchanged, so a caller that needs them longer, above all
// past close, has to copy them. The lengths leave out the terminator: cam1 gives 4.
int CRtspClientSession::getConnectInfo(RtspConnectInfo& info)
{
    CLASS_ENGINE_OR(-1)
    const std::string& requestId = engine->m_stream_info.request_info;
    info.requestId = requestId.c_str();
    info.requestIdLength = static_cast<int32_t>(requestId.size());
    info.localAddr = engine->m_local_ip.c_str();
    info.localAddrLength = static_cast<int32_t>(engine->m_local_ip.size());
    info.localPort = engine->m_local_port;
    info.remoteAddr = engine->m_peer_ip.c_str();
    info.remoteAddrLength = static_cast<int32_t>(engine->m_peer_ip.size());
    info.remotePort = engine->m_peer_port;
    return 0;
}

// The result tells whether the code could be read: -1 for a missing engine or a null pointer,
// otherwise 0. The code itself goes through the pointer.
int CRtspClientSession::getErrorCode(int* code)
{
    CLASS_ENGINE_OR(-1)
    if (!code) {
        FLUMEN_LOG(logError, "[%p], errCode invalid \n", static_cast<void*>(this));
        return -1;
    }
    *code = static_cast<int>(engine->getErrorCode());
    return 0;
}

void CRtspClientSession::regTalkInfoCallBack(const RtspTalkInfoProc& proc)
{
    CLASS_ENGINE_OR()
    engine->regTalkInfoCallBack(proc);
}

void CRtspClientSession::regRtcpCallBack(const RtspRtcpProc& proc)
{
    CLASS_ENGINE_OR()
    engine->setRtcpProc(proc);
}

void CRtspClientSession::regReqExtInfoCallBack(const RtspReqExtInfoProc& proc)
{
    CLASS_ENGINE_OR()
    engine->regReqExtInfoCallBack(proc);
}

// The form without a track feeds track 0.
int CRtspClientSession::put(Corsa::CMediaFrame& frame)
{
    CLASS_ENGINE_OR(-1)
    return engine->put(frame, 0);
}

int CRtspClientSession::put(Corsa::CMediaFrame& frame, int track)
{
    CLASS_ENGINE_OR(-1)
    return engine->put(frame, track);
}

void CRtspClientSession::setChannelId(int id)
{
    CLASS_ENGINE_OR()
    engine->setChannelId(id);
}

bool CRtspClientSession::setIFrame()
{
    CLASS_ENGINE_OR(false)
    return engine->setIFrame();
}

// 0xFFFFFFFF reports a missing engine; the unsigned result has no negative value to spare for it.
unsigned int CRtspClientSession::getSsrc(int track)
{
    CLASS_ENGINE_OR(0xFFFFFFFFu)
    return engine->getSsrc(track);
}

long CRtspClientSession::getId()
{
    CLASS_ENGINE_OR(-1)
    return engine->GetID();
}

int CRtspClientSession::getRtpStatInfo(int track, Corsa::RtpStatistics& statistics)
{
    CRtspClientSessionImpl* engine = engineOf(m_impl);
    if (!engine) {
        FLUMEN_LOG(logError, "[%p], invalid impl(%p)\n", static_cast<void*>(this), static_cast<void*>(engine));
        return -1;
    }
    // This reaches past the engine into the media session, so it takes the engine's media lock
    // itself. A repeated init destroys and replaces that session under the same lock, and without
    // it the pointer could go stale between the test and the call.
    Fundus::CGuard guard(engine->m_media_mutex);
    if (!engine->media_session) {
        FLUMEN_LOG(logError, "[%p], invalid media session(%p)\n", static_cast<void*>(engine), nullptr);
        return -1;
    }
    return engine->media_session->getRtpStatInfo(track, statistics);
}

int CRtspClientSession::GetStatisticInfo(int& kind, uint64_t& first, uint64_t& second)
{
    CLASS_ENGINE_OR(-1)
    return engine->GetStatisticInfo(kind, first, second);
}

int CRtspClientSession::getStreamVerifyInfo(StreamVerifyInfo* info)
{
    CRtspClientSessionImpl* engine = engineOf(m_impl);
    if (!engine || !info) {
        FLUMEN_LOG(logError, "[%p], param invalid \n", static_cast<void*>(this));
        return -1;
    }
    return engine->getStreamVerifyInfo(info);
}

} // namespace Ostrel::Flumen
