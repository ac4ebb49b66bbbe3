// Reply readers of the request side.
#include "Rtsp/RtspReqParserInternal.h"

#include "FlumenLog.h"
#include "Rtsp/RtspParserText.h"
#include "Tessel/StrParser.h"

#include <cstring>
#include <strings.h>

namespace Ostrel::Flumen {

using Tessel::CStrParser;
using namespace RtspText;

namespace {

// Finds the scheme anywhere in text, not just at its start. The scanner is new, so pos counts from
// the beginning of text. When nothing is found, at keeps its former value.
bool hasRtspScheme(const std::string& text, size_t* at = nullptr)
{
    CStrParser scanner(text.c_str(), static_cast<int>(text.size()));
    int pos = scanner.LocateStringCase("rtsp://");
    if (pos < 0)
        return false;
    if (at)
        *at = static_cast<size_t>(pos);
    return true;
}

// url := what a Content-Base names, relative values joined to the scheme
// and host of the present url.
void applyContentBase(std::string& url, const std::string& base)
{
    size_t at = 0;
    if (hasRtspScheme(base, &at)) {
        std::string whole = base;
        if (strncasecmp(whole.c_str(), "rtsp://rtsp://", 14) == 0)
            whole.erase(0, 7);
        url = whole;
        return;
    }
    size_t scheme = 0;
    // Without a scheme, or without a slash after the host, there is no prefix to join to and url
    // stays as it is.
    if (!hasRtspScheme(url, &scheme))
        return;
    size_t hostStart = scheme + 7;
    size_t slash = url.find('/', hostStart);
    if (slash == std::string::npos)
        return;
    std::string prefix = url.substr(scheme, slash - scheme);
    std::string host = url.substr(hostStart, slash - hostStart);
    if (base[0] == '/') {
        url = prefix + base;
    } else if (!host.empty() && base.find(host) != std::string::npos) {
        url = prefix + base.substr(base.find(host) + host.size());
    } else {
        url = prefix + "/" + base;
    }
}

} // namespace

// Reads the status and lets the reply change info.url. The -1 tells the caller to stop reading,
// either because the status could not be read or because the reply is a redirect. Other statuses,
// error codes included, give 0.
int CRtspReqParser::Internal::parse_redirect(const char* reply, RtspInfo& info)
{
    CStrParser scanner(reply);
    if (scanner.ConsumeUntilInLine(' ') <= 0)
        return -1;
    scanner.ConsumeWhitespaceInLine();
    uint32_t status = scanner.ConsumeUint32();
    if (scanner.GetStatus() != 0)
        return -1;

    char value[1024];
    // info.method must still name the request being answered. The URL is updated in steps, each
    // overriding the one before: Content-Base, then the session's control line, then Location.
    if (info.method == rtspDescribe) {
        scanner.ResetAll();
        if (readHeaderValue(scanner, "Content-Base: ", value, sizeof(value)) > 0)
            applyContentBase(info.url, value);
        scanner.ResetAll();
        // The first "\nm=" starts the media sections. Only the text before it is searched, so a
        // track's own a=control line cannot replace the URL of the whole session.
        int media = scanner.LocateString("\nm=");
        if (media >= 0 && media < 1023) {
            std::string session(reply, static_cast<size_t>(media));
            CStrParser sessionPart(session.c_str(), static_cast<int>(session.size()));
            // Only an absolute control URL is taken; "a=control:*" or a relative name leaves
            // info.url alone.
            if (readHeaderValue(sessionPart, "a=control:", value, sizeof(value)) > 0 && hasRtspScheme(value))
                info.url = value;
        }
    }
    if (status == rtspStatusMovedPermanently || status == rtspStatusMovedTemporarily) {
        scanner.ResetAll();
        if (readHeaderValue(scanner, "Location:", value, sizeof(value)) > 0) {
            info.url = value;
        } else {
            FLUMEN_LOG(logInfo, "[%p], the Location is nonexistence or the value is nonexistence\n", this);
            // An empty url tells the caller that the redirect named no target.
            info.url.clear();
        }
        return -1;
    }
    return 0;
}

int CRtspReqParser::Internal::parse_options_reply(uint32_t cseq, const char* reply, RtspInfo& info)
{
    // A reply to another request is ignored and reported as 0, not as an error. The other readers
    // treat a foreign cseq the same way.
    if (cseq != info.options->cseq)
        return 0;
    CStrParser scanner(reply);
    int at = scanner.LocateStringCase("\r\nPublic:");
    if (at < 0) {
        FLUMEN_LOG(logDebug, "[%p], parse option reply fail! no public info!\n", this);
    } else {
        info.options->publicCount = 0;
        for (int id = 0; id <= static_cast<int>(rtspGetParameter); ++id) {
            // Every search starts again at the Public header, because a successful one moves the
            // scanner. The methods are thus stored in the order of their ids, whatever order the
            // reply lists them in.
            scanner.LocateOffset(at);
            if (scanner.LocateStringCase(RtspMessageNames[id]) >= 0)
                info.options->publicMethods[info.options->publicCount++] = static_cast<uint32_t>(id);
        }
    }
    parse_options_range(reply, info);
    return 0;
}

int CRtspReqParser::Internal::parse_options_range(const char* reply, RtspInfo& info)
{
    CStrParser scanner(reply);
    char value[1024];
    if (readHeaderValue(scanner, "Range: clock=", value, sizeof(value)) > 0) {
        // The old value is reset first, so parts the new text lacks do not survive. Reading stops
        // at the dash: "20240305T070901Z-" gives just the start.
        info.options->clockStart = RtspClockTime{};
        get_clock_time(value, "-", info.options->clockStart);
    }
    return 0;
}

int CRtspReqParser::Internal::parse_describe_reply(uint32_t cseq, const char* reply, RtspInfo& info)
{
    if (cseq != info.describe->cseq)
        return 0;
    info.describe->pairs.clear();
    // A redirect also ends with 0. The caller learns of it from info.url, and the SDP is not read.
    if (parse_redirect(reply, info) == -1)
        return 0;
    CStrParser scanner(reply);
    return get_body_info(scanner, info.describe->sdp) == 0 ? 0 : -1;
}

int CRtspReqParser::Internal::parse_setup_reply(uint32_t cseq, const char* reply, RtspInfo& info)
{
    RtspSetupInfo* setup = nullptr;
    for (RtspSetupInfo& candidate : info.setupList) {
        if (candidate.cseq == cseq) {
            setup = &candidate;
            break;
        }
    }
    // The record is checked first, so a reply that matches no SETUP cannot change info.url.
    if (!setup || parse_redirect(reply, info) == -1)
        return 0;

    RtspSetupReply record;
    record.cseq = cseq;
    record.trackId = setup->trackId;
    record.timeout = 0;
    CStrParser scanner(reply);
    bool haveTransport = get_transport(scanner, record.transport, info.url) == 0;
    // A reply without a usable Transport (an error reply) says nothing
    // about the channels, so the record keeps what it asked for.
    if (haveTransport && setup->transport.transportMode != rtspTransportMulticast &&
        (record.transport.clientRtpPort != setup->transport.clientRtpPort ||
         record.transport.clientRtcpPort != setup->transport.clientRtcpPort)) {
        FLUMEN_LOG(logInfo, "[%p], cli_rtp_channel or cli_rtcp_channel is not same as expected!\n", this);
        // The server may assign other channels than requested: asked for 0-1 and answered 2-3, the
        // setup continues with 2-3. Multicast setups keep their own values.
        setup->transport.clientRtpPort = record.transport.clientRtpPort;
        setup->transport.clientRtcpPort = record.transport.clientRtcpPort;
    }
    // The record is added even when no Transport could be read.
    info.setupReplies.push_back(record);

    // Only the first reply sets session and timeout; later tracks join the session already known.
    // A missing timeout leaves 0.
    if (info.session.empty()) {
        char session[1024];
        scanner.ResetAll();
        if (get_session(scanner, session) == 0)
            info.session = session;
        info.timeout = 0;
        scanner.ResetAll();
        if (scanner.LocateStringCase("timeout=") >= 0) {
            // Eight is the length of "timeout=", so the number is read from right behind it:
            // "timeout=60;x" gives 60.
            scanner.ConsumeLength(8);
            unsigned int timeout = 0;
            get_value<unsigned int>(scanner.GetString(), ";\r\n", timeout);
            info.timeout = timeout;
        }
    }
    return 0;
}

int CRtspReqParser::Internal::parse_play_reply(uint32_t cseq, const char* reply, RtspInfo& info)
{
    if (cseq != info.play->cseq)
        return 0;
    CStrParser scanner(reply);
    get_range(scanner, info.play->replyRange);
    // get_range has moved the scanner, and RTP-Info may come before Range, so the search starts
    // over. Neither header is required, hence the ignored results.
    scanner.ResetAll();
    get_rtp_info(scanner, info.setupList, info.play->rtpInfo);
    return 0;
}

int CRtspReqParser::Internal::parse_parameter_reply(uint32_t cseq, const char* reply, RtspInfo& info)
{
    // The cseq is checked against the request's record, while the body goes into parameterReply.
    if (cseq != info.parameter->cseq)
        return 0;
    CStrParser scanner(reply);
    get_body_info(scanner, info.parameterReply->reply);
    return 0;
}

} // namespace Ostrel::Flumen
