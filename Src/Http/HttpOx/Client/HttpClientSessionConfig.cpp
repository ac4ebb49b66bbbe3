// setConfig and getInfo of the engine: the configuration keys and run-time information.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "AuthCenter/AuthModuleClient.h"
#include "Config/SettingRows.h"
#include "FlumenLog.h"
#include "Util/SessionTracer.h"

#include "Component/Component.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

// Limit that configExtraPath enforces on m_extraPaths: two paths are stored and a third is refused
// with -1.
constexpr size_t maxExtraPaths = 2;
// Serves twice: as the top of the range given to the PacketType row and as the one value that
// selects RTP packing.
constexpr uint32_t packetTypeRtpSelector = 1;

// Trace levels of key 16.
namespace TraceLevel {
// A level other than these two is accepted by setConfig but changes nothing.
inline constexpr uint32_t normal = 1;
inline constexpr uint32_t debug = 2;
} // namespace TraceLevel

// Any non-zero byte counts as true, so 1 and 255 both switch a feature on. The caller must have
// checked that at least one byte is there.
bool byteOf(const void* value)
{
    return *static_cast<const uint8_t*>(value) != 0;
}

// The bytes are copied instead of read through an int32_t pointer, because a void* from the caller
// carries no promise of alignment. Four readable bytes are required.
int32_t intOf(const void* value)
{
    int32_t number = 0;
    memcpy(&number, value, sizeof number);
    return number;
}

// Clearing a string alone leaves its old characters in the buffer. OPENSSL_cleanse overwrites them
// in a way that the optimizer does not drop, and it has to run before clear(), while size() still
// tells how many bytes to overwrite.
void wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

} // namespace

// Works in two stages. The table stores plain values straight into members, and the switch handles
// keys whose value has to be checked, converted or turned into an object. Returns 0 on success and
// -1 on refusal; some optional helpers that cannot be created still give 0.
int CHttpClientSessionImpl::setConfig(int key, void* value, int len)
{
    using SettingRows::Row;
// Describes a member by class and name, without an object. The table is static and built once for
// all sessions, so it must not hold addresses that belong to one of them; take() gets this
// separately.
#define CLIENT_FIELD(member) SETTING_FIELD(CHttpClientSessionImpl, member)
    // The exact length each key takes (the message encryption checks its own);
    // the rows without a place are applied below.
    static const Row rows[] = {
        SettingRows::recordRow(HttpoxclientConfigServerInfo, "ServerInfo", nullptr, sizeof(HttpOxServerInfo)),
        SettingRows::recordRow(HttpoxclientConfigAuthorization, "Authorization", nullptr, sizeof(HttpOxAuthorization),
                               SettingRows::secret),
        SettingRows::recordRow(HttpoxclientConfigDataProc, "DataProc", nullptr, sizeof(HttpOxDataProc)),
        SettingRows::uint32Row(HttpoxclientConfigPacketType, "PacketType", nullptr, 0, packetTypeRtpSelector),
        SettingRows::int32Row(HttpoxclientConfigKeepAliveInterval, "KeepAliveInterval", CLIENT_FIELD(m_keepAliveInterval),
                              1),
        SettingRows::int32Row(HttpoxclientConfigRecvBuffer, "RecvBuffer", CLIENT_FIELD(m_recvBufSize), 1),
        SettingRows::int32Row(HttpoxclientConfigSendBuffer, "SendBuffer", CLIENT_FIELD(m_sendBufSize), 1),
        SettingRows::flagRow(HttpoxclientConfigUsePrivateMethod, "UsePrivateMethod", CLIENT_FIELD(m_usePrivateMethod)),
        SettingRows::recordRow(HttpoxclientConfigAppendHeader, "AppendHeader", nullptr, sizeof(HttpOxHeader)),
        SettingRows::recordRow(HttpoxclientConfigPaasHeader, "PaasHeader", nullptr, sizeof(HttpOxHeader)),
        SettingRows::objectRow<httpOxRangeInfo>(HttpoxclientConfigPlayParam, "PlayParam", CLIENT_FIELD(m_playParam)),
        SettingRows::recordRow(HttpoxclientConfigStreamInfo, "StreamInfo", nullptr, sizeof(HttpOxStreamInfo)),
        SettingRows::recordRow(HttpoxclientConfigZLVEncrypt, "ZLVEncrypt", nullptr, httpClientZlvRecordSize,
                               SettingRows::secret),
        SettingRows::recordRow(HttpoxclientConfigOXEncrypt3, "OXEncrypt3", nullptr, httpClientOxEncrypt3RecordSize,
                               SettingRows::secret),
        SettingRows::recordRow(HttpoxclientConfigOXEncrypt4, "OXEncrypt4", nullptr, httpClientOxEncrypt4RecordSize,
                               SettingRows::secret),
        SettingRows::flagRow(HttpoxclientConfigSendBlock, "SendBlock", CLIENT_FIELD(m_send_block)),
        SettingRows::int32Row(HttpoxclientConfigTraceLevel, "TraceLevel", nullptr),
        SettingRows::objectRow<HttpOxTransportStrategy>(HttpoxclientConfigTransportStrategy, "TransportStrategy",
                                                        CLIENT_FIELD(m_transportStrategy)),
        SettingRows::objectRow<HttpOxRecvPolicy>(HttpoxclientConfigRecvPolicy, "RecvPolicy", CLIENT_FIELD(m_recvPolicy)),
        SettingRows::flagRow(HttpoxclientConfigRecvMediaOption, "RecvMediaOption", CLIENT_FIELD(m_recvMediaOption)),
        SettingRows::recordRow(HttpoxclientConfigExtraPath, "ExtraPath", nullptr, sizeof(HttpOxExtraPath)),
        SettingRows::objectRow<HttpOxTransformatParam>(HttpoxclientConfigTransformatParam, "TransformatParam",
                                                       CLIENT_FIELD(m_transformatParam)),
        SettingRows::flagRow(HttpoxclientConfigRealTimeRecv, "RealTimeRecv", CLIENT_FIELD(m_realTimeRecv)),
        SettingRows::flagRow(HttpoxclientConfigPaasPushMode, "PaasPushMode", CLIENT_FIELD(m_paasPushMode)),
        SettingRows::recordRow(HttpoxclientConfigSessionTracerEnable, "SessionTracerEnable", nullptr, 1),
        SettingRows::flagRow(HttpoxclientConfigFlowEnable, "FlowEnable", CLIENT_FIELD(m_flowEnable)),
        SettingRows::recordRow(HttpoxclientConfigCrossFileEnable, "CrossFileEnable", nullptr, 1),
        SettingRows::int32Row(HttpoxclientConfigStreamTimeout, "StreamTimeout", nullptr),
        SettingRows::recordRow(HttpoxclientConfigStreamVerifyEnable, "StreamVerifyEnable", nullptr, 1),
        SettingRows::recordRow(HttpoxclientConfigMsgEncrypt, "MsgEncrypt", nullptr, 0,
                               SettingRows::longer | SettingRows::secret),
        SettingRows::recordRow(HttpoxclientConfigDataProcExt, "DataProcExt", nullptr, sizeof(HttpOxDataProcExt)),
        SettingRows::recordRow(HttpoxclientConfigStreamAdapt, "StreamAdapt", nullptr, sizeof(StreamAdaptorConfig)),
    };
#undef CLIENT_FIELD
    void* self = static_cast<void*>(this);
    // Has to come before the table and the switch, since both go on to read through the pointer.
    if (!value) {
        FLUMEN_LOG(logError, "[%p], args invalid, value:%p \n", self, value);
        return -1;
    }
    // Logged ahead of the table's checks, so the line appears even when the value is then refused.
    if (key == HttpoxclientConfigDataProcExt)
        FLUMEN_LOG(logInfo, "[%p], set config HttpoxclientConfigDataProcExt!\n", self);
    if (key == HttpoxclientConfigStreamAdapt)
        FLUMEN_LOG(logInfo, "[%p], set config HttpoxclientConfigStreamAdapt!\n", self);
    // Three outcomes matter here: stored means that the table has done all the work and gives 0,
    // toOwner goes on to the switch, and anything else is a refusal and gives -1.
    const SettingRows::Verdict verdict = SettingRows::take({self, logError, false}, rows, key, this, value, len);
    if (verdict != SettingRows::Verdict::toOwner)
        return verdict == SettingRows::Verdict::stored ? 0 : -1;

    // The casts below rely on the length check made by the table. A new record key therefore needs
    // a row with the right size as well as a case here.
    switch (key) {
    case HttpoxclientConfigServerInfo: {
        const auto* server = static_cast<const HttpOxServerInfo*>(value);
        // Both parts are tested before either is stored, so a refused call leaves the earlier
        // address whole. The start that opens its own socket needs this key first, because it
        // rejects port 0.
        if (server->ip.empty() || server->port == 0) {
            FLUMEN_LOG(logError, "[%p], host info ip empty or port is not vaild.\n", self);
            return -1;
        }
        m_serverIp = server->ip;
        m_serverPort = server->port;
        return 0;
    }
    case HttpoxclientConfigAuthorization:
        return configAuthorization(*static_cast<const HttpOxAuthorization*>(value));
    case HttpoxclientConfigDataProc: {
        const auto* proc = static_cast<const HttpOxDataProc*>(value);
        // Zero is the one destination type accepted. It is also the track that detachFrameTracks
        // detaches in every case.
        if (proc->dstPacketType != 0) {
            FLUMEN_LOG(logError, "[%p], invalid dstPacketType %d \n", self, static_cast<int>(proc->dstPacketType));
            return -1;
        }
        // Touches just these two members, while DataProcExt further down replaces the whole
        // record.
        m_dataProc.dstPacketType = 0;
        m_dataProc.proc = proc->proc;
        return 0;
    }
    case HttpoxclientConfigPacketType: {
        const auto type = static_cast<uint32_t>(intOf(value));
        // The value 1 gives rtp and the value 0 gives privateFrame.
        m_packetType = type == packetTypeRtpSelector ? HttpClientPacking::rtp : HttpClientPacking::privateFrame;
        return 0;
    }
    case HttpoxclientConfigAppendHeader:
    case HttpoxclientConfigPaasHeader: {
        const auto* header = static_cast<const HttpOxHeader*>(value);
        // A header needs both a name and a value; with either one empty, nothing is stored. The
        // two keys share this check and differ in the log text and in the map they fill.
        if (header->name.empty() || header->value.empty()) {
            if (key == HttpoxclientConfigAppendHeader)
                FLUMEN_LOG(logError, "[%p], Append HttpHeaherConfig name or value is null.\n", self);
            else
                FLUMEN_LOG(logError, "[%p], Append Paas Http Header Config name or value is null.\n", self);
            return -1;
        }
        // The first value stored under a name stays.
        (key == HttpoxclientConfigAppendHeader ? m_extraHeaders : m_paasHeaders)
            .insert({header->name, header->value});
        return 0;
    }
    case HttpoxclientConfigStreamInfo:
        return configStreamInfo(*static_cast<const HttpOxStreamInfo*>(value));
    case HttpoxclientConfigZLVEncrypt:
        // The three stream encryptions share one initializer and differ in the modifier kind and
        // the "encrypt=" text. Its result is returned as it is, so a failed setup fails the call.
        return initStreamModifier(streamModifierZlv, "encrypt=2", value, len);
    case HttpoxclientConfigOXEncrypt3:
        return initStreamModifier(streamModifierOx3, "encrypt=3", value, len);
    case HttpoxclientConfigOXEncrypt4:
        return initStreamModifier(streamModifierOx4, "encrypt=4", value, len);
    case HttpoxclientConfigTraceLevel: {
        uint32_t level = static_cast<uint32_t>(intOf(value));
        // Values such as 0 or 3 give success without effect. In particular, 0 does not switch off
        // a trace that is already on.
        if (level != TraceLevel::normal && level != TraceLevel::debug)
            return 0;
        m_traceOn = true;
        // Level 1 sends TraceNormal and level 2 sends TraceDebug. As insert keeps an existing
        // entry, setting 1 and then 2 leaves TraceNormal in place.
        m_extraHeaders.insert({"TraceLevel", level == TraceLevel::normal ? "TraceNormal" : "TraceDebug"});
        m_extraHeaders.insert({"TraceUploadLevel", "TraceNormal"});
        return 0;
    }
    case HttpoxclientConfigExtraPath:
        return configExtraPath(*static_cast<const HttpOxExtraPath*>(value));
    case HttpoxclientConfigSessionTracerEnable:
        // Creates the tracer once. Repeating the key keeps the existing object and what it has
        // gathered, and a zero byte does not remove it. The destructor deletes it.
        if (byteOf(value) && !m_tracer) {
            m_tracer = new (std::nothrow) CSessionTracer();
            // Tracing is optional: without memory for it the session goes on with a null m_tracer,
            // which is why its users test the pointer first.
            if (!m_tracer)
                FLUMEN_LOG(logError, "[%p], config client trace enable, but malloc SessionTracer failed.\n", self);
        }
        return 0;
    case HttpoxclientConfigCrossFileEnable:
        m_crossFile = byteOf(value);
        FLUMEN_LOG(logInfo, "[%p], set vod playback crossfile mode: %d.\n", self, m_crossFile ? 1 : 0);
        return 0;
    case HttpoxclientConfigStreamTimeout: {
        int32_t timeout = intOf(value);
        // A timeout below 1 creates no checker, and once a checker exists a later timeout is
        // ignored. Both cases still return 0.
        if (timeout >= 1 && !m_checker) {
            m_checker = Component::createComponentObject<IStreamChecker>(nullptr, Component::ClassID::local,
                                                                         static_cast<int>(GetID()), timeout);
            // A missing checker is logged as a warning and the call succeeds; stopSession tests
            // m_checker for that reason.
            if (!m_checker)
                FLUMEN_LOG(logWarn, "[%p], create stream checker failed, timeout[%d].\n", self, timeout);
        }
        return 0;
    }
    case HttpoxclientConfigStreamVerifyEnable:
        // The record is filled in later by other steps: configAuthorization writes verifyWord and
        // the start on a given socket writes socketType. Both skip it when it is null, so this key
        // has to be set before them.
        if (byteOf(value) && !m_verify) {
            m_verify = new (std::nothrow) StreamVerifyInfo();
            if (!m_verify) {
                FLUMEN_LOG(logWarn, "[%p], create stream verify failed.\n", self);
                return 0;
            }
            *m_verify = StreamVerifyInfo{0, -1, 0, -1, 0};
        }
        return 0;
    case HttpoxclientConfigMsgEncrypt:
        return initMsgModifier(value, len);
    case HttpoxclientConfigDataProcExt: {
        const auto* proc = static_cast<const HttpOxDataProcExt*>(value);
        if (proc->dstPacketType != 0) {
            FLUMEN_LOG(logError, "[%p], invalid dstPacketType %d \n", self, static_cast<int>(proc->dstPacketType));
            return -1;
        }
        // Copies the extended record as a whole, once its destination type has passed the same
        // test as in DataProc.
        m_dataProc = *proc;
        return 0;
    }
    case HttpoxclientConfigStreamAdapt:
        // An adaptation that was asked for and cannot run fails the call.
        return initStreamAdaptorConfig(*static_cast<const StreamAdaptorConfig*>(value));
    default:
        FLUMEN_LOG(logError, "[%p], invalid config:%d\n", self, key);
        return -1;
    }
}

// Replaces the stored login and, when WSSE is asked for, builds a new m_authClient from it.
// Without WSSE the texts are stored and the call ends early with 0.
int CHttpClientSessionImpl::configAuthorization(const HttpOxAuthorization& auth)
{
    void* self = static_cast<void*>(this);
    // Wiped before the assignment, which may reuse the buffer: a 4-character password written over
    // a 12-character one would leave the tail of the old one in memory.
    wipe(m_authPassword);
    wipe(m_wssePassword);
    m_authUser = auth.user;
    m_authPassword = auth.password;
    m_authWsse = auth.wsse;
    m_wssePassword = auth.wssePassword;
    m_wsseCreated = auth.wsseCreated;
    // Reaches a verify record that exists already; one created after this call does not get the
    // flag from here.
    if (m_verify)
        m_verify->verifyWord = m_authWsse ? 1 : 0;
    if (!m_authWsse)
        return 0;
    CAuthModuleClient* builder = new (std::nothrow) CWSSEAuthClient();
    if (!builder) {
        // A login that was asked for and cannot be built fails the call.
        FLUMEN_LOG(logError, "[%p], create wsse auth fail \n", self);
        return -1;
    }
    // The old builder goes only after the new one exists, so a failed allocation does not leave
    // m_authClient pointing at a destroyed object.
    if (m_authClient)
        m_authClient->destroy();
    m_authClient = builder;
    // The builder refuses empty texts itself; what it holds is what it can answer with.
    m_authClient->setAuthInfo(CAuthModuleClient::itemDigestPassword, m_wssePassword);
    m_authClient->setAuthInfo(CAuthModuleClient::itemUser, m_authUser);
    m_authClient->setAuthInfo(CAuthModuleClient::itemPassword, m_authPassword);
    m_authClient->setAuthInfo(CAuthModuleClient::itemCreated, m_wsseCreated);
    return 0;
}

// Checks the record, turns its ids into request headers and keeps a copy. It has to run before a
// start, because initSessionState reads the report callback, request id and start time from
// m_streamInfo.
int CHttpClientSessionImpl::configStreamInfo(const HttpOxStreamInfo& info)
{
    void* self = static_cast<void*>(this);
    // Asking for lost-frame events requires a non-zero duration. The test precedes every change,
    // so a refused record leaves the earlier one untouched.
    if ((info.eventMask & HttpClientEventMask::lostFrames) && info.lostDuration == 0) {
        FLUMEN_LOG(logError, "[%p], invalid lostduration %d \n", self, static_cast<int>(info.lostDuration));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], stream info event mask:%#x\n", self, info.eventMask);
    if (!info.requestId.empty())
        m_extraHeaders.insert({"x-pcs-request-id", info.requestId});
    if (info.streamId)
        m_extraHeaders.insert({"x-pcs-stream-id", info.streamId});
    // This copies the streamId pointer and not its text, so for a moment m_streamInfo still points
    // into the caller's memory.
    m_streamInfo = info;
    // The caller's text may go once this returns: the engine keeps its own copy.
    m_streamIdCopy = info.streamId ? std::string(info.streamId) : std::string();
    // Must follow the assignment to m_streamIdCopy, which may move the buffer that c_str()
    // returns. A null id stays null and is not turned into an empty text.
    m_streamInfo.streamId = info.streamId ? m_streamIdCopy.c_str() : nullptr;
    return 0;
}

// Collects additional paths for the UDT start, which is where they are read. They have to be added
// before that start to take part in the connection.
int CHttpClientSessionImpl::configExtraPath(const HttpOxExtraPath& path)
{
    // A disabled path is no error: nothing is stored and the call succeeds.
    if (!path.enable)
        return 0;
    // The UDT start holds the same mutex while it walks the list, and the size test and the
    // push_back must also be one step to keep the limit.
    Fundus::CGuard guard(m_extraPathMutex);
    if (m_extraPaths.size() >= maxExtraPaths) {
        FLUMEN_LOG(logError, "[%p], multipath num more than %d  \n", static_cast<void*>(this),
                   static_cast<int>(maxExtraPaths));
        return -1;
    }
    ExtraPath entry;
    entry.address = path.address;
    // A std::string must not be built from a null pointer, so a missing name becomes an empty one.
    entry.name = path.name ? path.name : "";
    entry.sock = path.sock;
    entry.value = path.value;
    m_extraPaths.push_back(entry);
    return 0;
}

// Copies run-time figures into the caller's buffer. The length is the one check on the buffer's
// type, so the caller must pass exactly the structure that belongs to the key.
int CHttpClientSessionImpl::getInfo(int key, void* value, int len)
{
    void* self = static_cast<void*>(this);
    if (!value) {
        FLUMEN_LOG(logError, "[%p], args invalid, value:%p \n", self, value);
        return -1;
    }
    // For the JSON keys the buffer must be a constructed Json::Value, not raw memory of that size,
    // because the code assigns to it or fills it as an object.
    constexpr int jsonLength = sizeof(Json::Value);
    switch (key) {
    case PrivateClientInfoInitInfo: {
        if (len != static_cast<int>(sizeof(HttpOxInitInfo))) {
            FLUMEN_LOG(logError, "[%p], invalid len:%d, need %d bytes!\n", self, len,
                       static_cast<int>(sizeof(HttpOxInitInfo)));
            return -1;
        }
        auto* info = static_cast<HttpOxInitInfo*>(value);
        // The marks are loaded one by one, so while the session is running the four values need
        // not belong to one moment.
        info->connectRequest = m_connectReqMark.load();
        info->connectReply = m_connectRspMark.load();
        info->request = m_reqMark.load();
        info->reply = m_rspMark.load();
        // A negative cost is reported as 0, so -1 reads as 0 and 35 stays 35.
        info->initCost = m_initCost < 0 ? 0 : m_initCost;
        info->detailCost = m_detailCost;
        return 0;
    }
    case PrivateClientInfoSessionState:
        // The state object can be missing when its component could not be created. Both causes
        // share one log line, which prints the length and the pointer to tell them apart.
        if (len != jsonLength || !m_sessionState) {
            FLUMEN_LOG(logError, "[%p], invalid len:%d, need %d bytes, session_statptr:%p \n", self, len, jsonLength,
                       static_cast<void*>(m_sessionState.get()));
            return -1;
        }
        m_sessionState->getEventInfoJson(ISessionState::eventExit, *static_cast<Json::Value*>(value));
        return 0;
    case PrivateClientInfoTraceInfo:
        if (len != jsonLength) {
            FLUMEN_LOG(logError, "[%p], invalid len:%d, need %d bytes!\n", self, len, jsonLength);
            return -1;
        }
        *static_cast<Json::Value*>(value) = m_traceInfo;
        return 0;
    case PrivateClientInfoUnlinkInfo:
        // At most len - 1 characters are copied, so 2 is the smallest length that can carry any
        // text: it takes one character.
        if (len < 2) {
            FLUMEN_LOG(logError, "[%p], invalid len:%d !\n", self, len);
            return -1;
        }
        // The buffer's last byte is never written; a shorter text is zero-padded.
        strncpy(static_cast<char*>(value), m_unlinkInfo.c_str(), static_cast<size_t>(len - 1));
        return 0;
    case PrivateClientInfoFileInfo: {
        if (len != static_cast<int>(sizeof(HttpOxFileInfo))) {
            FLUMEN_LOG(logError, "[%p], invalid len:%d, PrivateClientInfoFileInfo need %d bytes\n", self, len,
                       static_cast<int>(sizeof(HttpOxFileInfo)));
            return -1;
        }
        auto* info = static_cast<HttpOxFileInfo*>(value);
        info->range = m_fileRange;
        info->size = m_fileSize;
        FLUMEN_LOG(logInfo, "[%p], info->range:%d, info->size[%llu] \n", self, info->range,
                   static_cast<unsigned long long>(info->size));
        return 0;
    }
    default:
        FLUMEN_LOG(logError, "[%p], invalid info name:%d \n", self, key);
        return -1;
    }
}

} // namespace Ostrel::Flumen
