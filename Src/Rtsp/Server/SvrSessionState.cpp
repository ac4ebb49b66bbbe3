// What a server session tells about itself: the state record for the host
// hooks and the statistics, the stream record, the error text, the source
// kind of its URL and the frame stamps of stream diagnosis.
#include "Rtsp/Server/SvrSessionBase.h"

#include "AuthCenter/AuthModule.h"
#include "FlumenLog.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SvrSessionRequestHooks.h"

#include <cstdio>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

// Copies at most size - 1 characters and always terminates.
void copyText(char* out, size_t size, const std::string& text)
{
    // Must come first: size is unsigned, so size - 1 would wrap to a huge value for 0 and the copy
    // would overrun the buffer.
    if (size == 0) {
        return;
    }
    // One byte is kept for the terminator: "abcdef" into 4 bytes gives n = 3 and the text "abc".
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Indexed by method number, 0 to 9; a nullptr marks a number without a name here.
// get_rtspsession_state has the upper bound 9 written out, so the table and that check must change
// together.
const char* const stateMethodNames[] = {"OPTION", "DESCRIBE", nullptr, "SETUP", "PLAY",
                                        nullptr,  "PAUSE",    "TEARDOWN", "SET_PARAMETER", "GET_PARAMETER"};

} // namespace

// Collects text only while bit 0x2 or 0x4 of the event mask is set. The test comes before the
// record is touched, so a session without those events does not bring back the texts that
// releaseStartupState let go.
void CSvrSessionBase::appendErrorText(const char* text)
{
    if (text == nullptr || (m_sessionEvent.eventMask & 0x6) == 0) {
        return;
    }
    Fundus::CGuard guard(m_textMutex);
    std::string& errors = m_report.texts->errorText;
    // The length is checked before appending, so the text can pass 2048 by one piece. With 2040
    // characters, a piece of 20 makes 2060; the next call clears that and keeps only its own
    // piece.
    if (errors.size() > 2048) {
        errors.clear();
    }
    errors += text;
}

void CSvrSessionBase::setReportStartText(std::string text)
{
    Fundus::CGuard guard(m_textMutex);
    m_report.texts->startText = std::move(text);
}

// Returns a copy made under the lock, so the caller's text stays good when another thread replaces
// it or the record is released.
std::string CSvrSessionBase::reportStartText() const
{
    Fundus::CGuard guard(m_textMutex);
    return m_report.texts.view().startText;
}

std::string CSvrSessionBase::errorText()
{
    Fundus::CGuard guard(m_textMutex);
    return m_report.texts.view().errorText;
}

// Text, port and IPv6 flag change together: an invalid address clears all three. With the text
// empty, isPeerDestination refuses any destination a client names.
void CSvrSessionBase::setPeerAddress(const Tessel::CSockAddrStorage& remote)
{
    char text[128] = {};
    const bool valid = remote.IsValid() && remote.GetIpStr(text, sizeof(text)) != nullptr;
    m_clientAddrText = valid ? text : "";
    m_clientPort = valid ? remote.GetPort() : 0;
    m_ipv6 = valid && remote.GetRealType() == Tessel::CSockAddr::ADDR_TYPE_IPV6;
}

std::string CSvrSessionBase::peerAddressText() const { return m_clientAddrText; }

uint16_t CSvrSessionBase::peerPort() const { return m_clientPort; }

// Fills the record piece by piece and returns -1 for a null record or a method without a name. In
// the second case the URL, state and id fields are already written. The caller must set extInfo
// beforehand, since it is read here as the place to store a pointer.
int CSvrSessionBase::get_rtspsession_state(int method, uint32_t state, RtspSessionStatus* out)
{
    if (out == nullptr) {
        return -1;
    }
    // The URL type is copied out so that m_sessionMutex can be dropped early; appendErrorText and
    // userAgentText below take m_textMutex, which is thus not nested inside it.
    int urlType = 0;
    {
        // The manager's threads (statistics, the session dump) ask while the
        // session's own thread may be reading a DESCRIBE into these.
        Fundus::CGuard guard(m_sessionMutex);
        out->channel = static_cast<uint32_t>(m_urlInfo.channel);
        out->subtype = static_cast<uint32_t>(m_urlInfo.subtype);
        urlType = m_urlInfo.urlType;
        if (m_rtspInfo != nullptr) {
            copyText(out->url, sizeof(out->url), m_rtspInfo->url);
        }
    }
    out->state = state;
    // The id is the low 32 bits of the object's address: 0x7f1200345678 becomes 0x00345678.
    out->sessionId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    // Talk is tested first because it wins over whatever type the URL has. An unknown type leaves
    // the caller's text as it was.
    if (m_isTalk) {
        copyText(out->urlType, sizeof(out->urlType), "talk");
    } else if (urlType == CRtspUrlParser::urlLive) {
        copyText(out->urlType, sizeof(out->urlType), "live");
    } else if (urlType == CRtspUrlParser::urlVod) {
        copyText(out->urlType, sizeof(out->urlType), "vod");
    } else {
        FLUMEN_LOG(logInfo, "[%p], unknow urltype:%d \n", static_cast<void*>(this), urlType);
    }
    if (m_rtspInfo != nullptr) {
        if (out->extInfo != nullptr) {
            // Points at the session's own URL text; valid while the session lives.
            *out->extInfo = const_cast<char*>(m_rtspInfo->url.c_str());
        } else {
            FLUMEN_LOG(logDebug, "[%p], invalid sessionstatus.extInfo \n", static_cast<void*>(this));
        }
    }
    // The range test has to precede the table lookup. Numbers 2 and 5 are in range but have no
    // name, so they fail like 10 does.
    if (method < 0 || method > 9 || stateMethodNames[method] == nullptr) {
        FLUMEN_LOG(logWarn, "[%p], unsupport method:%d \n", static_cast<void*>(this), method);
        appendErrorText("[unsupport method]");
        return -1;
    }
    copyText(out->method, sizeof(out->method), stateMethodNames[method]);
    const std::string agent = userAgentText();
    if (!agent.empty()) {
        copyText(out->userAgent, sizeof(out->userAgent), agent);
    }
    copyText(out->clientIp, sizeof(out->clientIp), peerAddressText());
    out->port = peerPort();
    if (m_authModule != nullptr) {
        std::string user;
        if (m_authModule->getUser(user) >= 0) {
            copyText(out->user, sizeof(out->user), user);
        }
    }
    return 0;
}

// Turns a status record into the numeric stream record; its service type depends on the exact
// words "live", "vod" and "talk" that get_rtspsession_state writes.
int CSvrSessionBase::get_rtspsession_streaminfo(const RtspSessionStatus* status, RtspStreamInfo* out)
{
    if (status == nullptr || out == nullptr) {
        return -1;
    }
    // Clearing first means that a service type no word matches stays 0.
    std::memset(out, 0, sizeof(*out));
    copyText(out->clientIP, sizeof(out->clientIP), status->clientIp);
    out->clientPort = status->port;
    out->channel = static_cast<int32_t>(status->channel);
    out->streamType = static_cast<int32_t>(status->subtype);
    // Track 0 stands for the whole session, and any kind other than UDP or multicast counts as
    // TCP.
    const int kind = m_mediaTracks[0].transType;
    out->protocolType = kind == rtspTransportUdp ? SessionReport::transportUdp
                        : (kind == rtspTransportMulticast ? SessionReport::transportMulticast : SessionReport::transportTcp);
    // The connection's socket type has the last word: UDP media set up over a TLS connection are
    // reported as transportTls.
    if (m_sockType == Tessel::CSock::SOCK_TYPE_UDT) {
        out->protocolType = SessionReport::transportUdt;
    } else if (m_sockType == Tessel::CSock::SOCK_TYPE_SSL || m_sockType == Tessel::CSock::SOCK_TYPE_SSL_ASYNC) {
        out->protocolType = SessionReport::transportTls;
    }
    out->mediaProtocol =
        m_urlInfo.urlStyle == CRtspUrlParser::protoOnvif ? SessionReport::protocolPrivateUrlStyle : m_protocolKind;
    if (std::strcmp(status->urlType, "live") == 0) {
        out->serviceType = SessionReport::serviceLive;
    } else if (std::strcmp(status->urlType, "vod") == 0) {
        out->serviceType = SessionReport::servicePlayback;
    } else if (std::strcmp(status->urlType, "talk") == 0) {
        out->serviceType = SessionReport::serviceTalk;
    }
    std::string user;
    getUser(user);
    copyText(out->user, sizeof(out->user), user);
    return 0;
}

// Asks the host's callback for the source kind and the real URL, and remembers a decided answer in
// m_urlInfo. The realUrl buffer must hold at least 1024 bytes, as no size is passed in.
void CSvrSessionBase::srcTypeProc(int* kind, const char* url, char* realUrl)
{
    SettingProc proc{};
    {
        // The callback is copied under the lock and called after it is released, so host code does
        // not run with the shared settings locked.
        Fundus::CGuard guard(sharedSessionConfigMutex());
        proc = sharedSessionConfigLocked().srcTypeProc;
    }
    if (kind == nullptr) {
        return;
    }
    if (proc.empty()) {
        *kind = SrcKind::undecided;
        FLUMEN_LOG(logDebug, "[%p], srcTypeProc is empty\n", static_cast<void*>(this));
        return;
    }
    if (url == nullptr || realUrl == nullptr) {
        *kind = SrcKind::undecided;
        FLUMEN_LOG(logError, "[%p], args invalid, url:%p, realUrl:%p, realUrlLen:%d \n", static_cast<void*>(this),
                   static_cast<const void*>(url), static_cast<void*>(realUrl), 1023);
        return;
    }
    // The remembered answer serves only when it has both parts; a decided kind with an empty real
    // URL asks the callback again.
    if (m_urlInfo.srcKind != SrcKind::undecided && !m_urlInfo.rare.view().realUrl.empty()) {
        *kind = m_urlInfo.srcKind;
        copyText(realUrl, 1024, m_urlInfo.rare.view().realUrl);
        return;
    }
    // A callback that writes nothing leaves an empty string rather than the caller's old bytes. It
    // is told 1023, and the last byte is set afterwards, so the text ends inside the buffer
    // whatever was written.
    realUrl[0] = '\0';
    *kind = settingProcAs<SrcTypeProc>(proc)(url, realUrl, 1023);
    realUrl[1023] = '\0';
    // An undecided answer is not kept, so the next call asks again.
    if (*kind != SrcKind::undecided) {
        m_urlInfo.srcKind = *kind;
        // An empty URL leaves rare alone unless the record is already held; then the old text has
        // to be overwritten.
        if (realUrl[0] != '\0' || m_urlInfo.rare.held())
            m_urlInfo.rare->realUrl = realUrl;
    }
}

void CSvrSessionBase::setDiagnoseSwitch(uint8_t on) { m_diagnoseEnabled = on != 0; }

// Returns -1 for an invalid frame and 1 in every other case, whether or not diagnosis did
// anything.
int CSvrSessionBase::DiagnostStreaming(int& mediaIndex, Corsa::CMediaFrame& frame)
{
    (void)mediaIndex;
    if (!frame.valid()) {
        return -1;
    }
    // The host's stream-diagnosis component is not part of this build: the
    // switch stays off and frames pass untouched.
    if (!m_diagnoseEnabled) {
        return 1;
    }
    if (!Corsa::FrameType::isVideo(frame.getType())) {
        return 1;
    }
    // Only valid video frames seen with the switch on are counted, and the counter moves before
    // the information is sent.
    ++m_stampCounter;
    SendDiagnoseInfoToVrq();
    return 1;
}

} // namespace Ostrel::Flumen
