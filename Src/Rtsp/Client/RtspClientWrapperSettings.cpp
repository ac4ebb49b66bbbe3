// The host's settings as the wrapper keeps them until a start, and the
// queries that read the session.
#include "Rtsp/Client/RtspClientWrapper.h"

#include "Config/SettingRows.h"
#include "FlumenLog.h"

#include "Corsa/Sdp/SdpParser.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {
int readInt(const void* value)
{
    int v = 0;
    memcpy(&v, value, sizeof v);
    return v;
}

// Media kind of the description -> the interface's numbering.
int mediaTypeOf(int sdpType)
{
    switch (sdpType) {
    case Corsa::sdpMediaVideo:
        return STREAM_MEDIA_VIDEO;
    case Corsa::sdpMediaAudio:
        return STREAM_MEDIA_AUDIO;
    case Corsa::sdpMediaApplication:
        return STREAM_MEDIA_APPLICATION;
    default:
        return STREAM_MEDIA_OTHER;
    }
}

int directionOf(int sdpDirection)
{
    switch (sdpDirection) {
    case Corsa::sdpSendRecv:
        return STREAM_DIRECTION_SENDRECV;
    case Corsa::sdpRecvOnly:
        return STREAM_DIRECTION_RECVONLY;
    case Corsa::sdpSendOnly:
        return STREAM_DIRECTION_SENDONLY;
    default:
        return STREAM_DIRECTION_OTHER;
    }
}
} // namespace

int CRtspClientWrapper::set_config(int id, const void* value, int length)
{
    using SettingRows::Row;
#define WRAPPER_FIELD(member) SETTING_FIELD(Settings, member)
    // Each id reads a value of its own size: a shorter one is refused rather
    // than read past its end. The stream information and the verify switch
    // are stored below, in forms of their own.
    static const Row rows[] = {
        SettingRows::int32Row(STREAM_CONFIG_WAIT_MESSAGE_TIMEOUT, "WaitMessageTimeout",
                              WRAPPER_FIELD(waitMessageTimeout)),
        SettingRows::recordRow(STREAM_CONFIG_EXTRA_ERROR, "ExtraError", WRAPPER_FIELD(extraError), 1),
        SettingRows::recordRow(STREAM_CONFIG_STREAM_INFO, "StreamInfo", nullptr, sizeof(StreamInfoConfig)),
        SettingRows::int32Row(STREAM_CONFIG_TOS, "Tos", WRAPPER_FIELD(tos)),
        SettingRows::recordRow(STREAM_CONFIG_DECRYPT_RECORD3, "DecryptRecord3", WRAPPER_FIELD(decryptRecord3),
                               decryptRecord3Size, SettingRows::secret),
        SettingRows::int32Row(STREAM_CONFIG_CLOSE_AUTH_RETRY, "CloseAuthRetry", WRAPPER_FIELD(closeAuthRetry)),
        SettingRows::recordRow(STREAM_CONFIG_DECRYPT_RECORD4, "DecryptRecord4", WRAPPER_FIELD(decryptRecord4),
                               decryptRecord4Size, SettingRows::secret),
        SettingRows::recordRow(STREAM_CONFIG_REDIRECT_DISABLE, "RedirectDisable", WRAPPER_FIELD(redirectDisable), 1),
        SettingRows::recordRow(STREAM_CONFIG_REALTIME_RECEIVE, "RealTimeReceive", WRAPPER_FIELD(realTimeRecv), 1),
        SettingRows::int32Row(STREAM_CONFIG_STREAM_VERIFY, "StreamVerify", nullptr),
        SettingRows::recordRow(STREAM_CONFIG_FORCE_PACK_FIELD, "ForcePackField", WRAPPER_FIELD(forcePackField), 1),
    };
#undef WRAPPER_FIELD
    void* self = static_cast<void*>(this);
    if (!value || length < 1) {
        FLUMEN_LOG(logError, "[%p], param is invalid!\n", self);
        return -1;
    }
    Settings& s = m_settings;
    const SettingRows::Verdict verdict = SettingRows::take({self, logError, true}, rows, id, &s, value, length);
    if (verdict != SettingRows::Verdict::toOwner)
        return verdict == SettingRows::Verdict::stored ? 0 : -1;
    switch (id) {
    case STREAM_CONFIG_STREAM_INFO:
        memcpy(&s.streamInfo, value, sizeof s.streamInfo);
        // The text is copied now: the host's pointer need not live until the start.
        s.requestId = s.streamInfo.requestId ? s.streamInfo.requestId : "";
        s.streamInfo.requestId = nullptr;
        break;
    default: // STREAM_CONFIG_STREAM_VERIFY
        s.streamVerify = readInt(value) != 0 ? 1 : 0;
        break;
    }
    return 0;
}

int CRtspClientWrapper::setEncryptConfig(const unsigned char* record, int length)
{
    void* self = static_cast<void*>(this);
    // The session takes only the whole record; anything else is refused here,
    // before an allocation of a length from outside.
    if (!record || length != encryptRecordSize) {
        FLUMEN_LOG(logError, "[%p], config is invalid!\n", self);
        return -1;
    }
    if (m_encrypt) {
        OPENSSL_cleanse(m_encrypt, static_cast<size_t>(m_encryptLength));
        delete[] m_encrypt;
        m_encrypt = nullptr;
        m_encryptLength = 0;
    }
    m_encrypt = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
    if (!m_encrypt) {
        FLUMEN_LOG(logError, "[%p], no memory for the encryption record\n", self);
        return 0;
    }
    memcpy(m_encrypt, record, static_cast<size_t>(length));
    m_encryptLength = length;
    return 0;
}

int CRtspClientWrapper::setUserAgent(const char* text)
{
    m_userAgent = text ? text : "";
    return 0;
}

int CRtspClientWrapper::setConnectType(const char* text)
{
    m_connectType = text ? text : "";
    return 0;
}

int CRtspClientWrapper::setAuthorization(const char* user, const char* password)
{
    m_user_name = user ? user : "";
    if (!m_password.empty())
        OPENSSL_cleanse(m_password.data(), m_password.size());
    m_password = password ? password : "";
    return 0;
}

void CRtspClientWrapper::applyStreamInfo(CRtspClientSession* session)
{
    const StreamInfoConfig& config = m_settings.streamInfo;
    if (!config.infoProc)
        return;
    RtspClientStreamInfo info{};
    info.reportProc = Fundus::TFunction1<void, Json::Value&>(&CRtspClientWrapper::onStreamInfo, this);
    info.requestInfo = m_settings.requestId;
    info.eventmask = config.eventMask;
    info.lostDuration = config.lostDuration;
    session->setConfig(clientConfigStreamInfo, &info, sizeof info);
}

int CRtspClientWrapper::getConnectInfo(StreamConnectInfo* info)
{
    Fundus::CGuard guard(m_mutex);
    if (!info || !m_client) {
        FLUMEN_LOG(logError, "[%p], args invalid, connectInfo:%p, m_client:%p \n", static_cast<void*>(this),
                   static_cast<void*>(info), static_cast<void*>(m_client));
        return -1;
    }
    CRtspClientSession::RtspConnectInfo facts{};
    if (m_client->getConnectInfo(facts) < 0)
        return -1;
    info->requestId = facts.requestId;
    info->requestIdLength = facts.requestIdLength;
    info->localAddr = facts.localAddr;
    info->localAddrLength = facts.localAddrLength;
    info->localPort = facts.localPort;
    info->serverAddr = facts.remoteAddr;
    info->serverAddrLength = facts.remoteAddrLength;
    info->serverPort = facts.remotePort;
    return 0;
}

int CRtspClientWrapper::getErrorCode(int* code)
{
    Fundus::CGuard guard(m_mutex);
    if (!code || !m_client) {
        FLUMEN_LOG(logError, "[%p], args invalid, errCode:%p, m_client:%p \n", static_cast<void*>(this),
                   static_cast<void*>(code), static_cast<void*>(m_client));
        return -1;
    }
    return m_client->getErrorCode(code);
}

int CRtspClientWrapper::getStreamVerifyInfo(::StreamVerifyInfo* info)
{
    Fundus::CGuard guard(m_mutex);
    if (!info || !m_client) {
        FLUMEN_LOG(logError, "[%p], args invalid, streamverifyInfo:%p, m_client:%p \n", static_cast<void*>(this),
                   static_cast<void*>(info), static_cast<void*>(m_client));
        return -1;
    }
    Ostrel::Flumen::StreamVerifyInfo facts{};
    if (m_client->getStreamVerifyInfo(&facts) < 0)
        return -1;
    info->verifyWord = facts.verifyWord;
    info->packetType = facts.packetType;
    info->decryptState = facts.decryptState;
    info->socketType = facts.socketType;
    info->extra = facts.extra;
    return 0;
}

int CRtspClientWrapper::getMediaTotal()
{
    Fundus::CGuard guard(m_mutex);
    const Corsa::CSdpParser* parser = m_client ? m_client->getSdpParser() : nullptr;
    int total = parser ? parser->getMediaTotal() : 0;
    return total > 0 ? total : -1;
}

int CRtspClientWrapper::getMediaInfo(int index, StreamMediaInfo* info)
{
    Fundus::CGuard guard(m_mutex);
    const Corsa::CSdpParser* parser = m_client ? m_client->getSdpParser() : nullptr;
    if (!info || !parser || index < 0 || index >= parser->getMediaTotal())
        return -1;
    info->mediaType = mediaTypeOf(parser->getMediaTypeByIndex(index));
    info->direction = directionOf(parser->getSendRecvAttr(index));
    return 0;
}

const char* CRtspClientWrapper::getSdpText()
{
    Fundus::CGuard guard(m_mutex);
    const Corsa::CSdpParser* parser = m_client ? m_client->getSdpParser() : nullptr;
    if (!parser || parser->getMediaTotal() <= 0)
        return nullptr;
    m_sdpText = parser->getStream();
    return m_sdpText.c_str();
}

} // namespace Ostrel::Flumen
