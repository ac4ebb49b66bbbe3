// Reply texts of the reply side.
#include "Rtsp/RtspRspParserInternal.h"

#include "FlumenLog.h"
#include "Rtsp/RtspUrlParser.h"

#include <cstring>
#include <limits>
#include <memory>

namespace Ostrel::Flumen {

namespace {

constexpr const char* serverName = "Rtsp Server/3.0";

// Writes a clock time in UTC form: year 2024, month 3, day 5, 07:09:01 gives 20240305T070901Z. The
// prefix goes in front without a separator, so the end of a range can be written with an empty
// one.
void clockDigits(CRtspTextComposer& out, const char* prefix, const RtspClockTime& t)
{
    out.add("%s%04u%02u%02uT%02u%02u%02u", prefix, t.year, t.month, t.day, t.hour, t.minute, t.second);
    // A zero millisecond leaves the fraction out altogether.
    if (t.millisecond > 0)
        out.add(".%02u", t.millisecond);
    out.add("Z");
}

// The composer holds its whole message buffer as a member, so it lives on the heap. The unique_ptr
// frees it on each early return of the builders, while the text they hand out is the separate copy
// made by release().
std::unique_ptr<CRtspTextComposer> newComposer() { return std::make_unique<CRtspTextComposer>(); }

} // namespace

// Writes the status line and the headers shared by the replies. It ends after a complete header
// line but without the blank line, so each builder must close the header block itself, directly or
// through bodyBlock. On false nothing has been written and the builder returns null. Only the
// SETUP reply passes a timeout.
bool CRtspRspParser::Internal::head(CRtspTextComposer& out, uint32_t cseq, uint32_t status, const RtspInfo& info,
                                    int setupTimeout, bool withTimeout)
{
    // The reason is looked up before the first add, as a status without a reason text cannot form
    // a status line.
    const char* reason = rtspReasonOf(static_cast<int>(status));
    if (!reason) {
        FLUMEN_LOG(logError, "[%p], status_code is no supported!\n", this);
        return false;
    }
    out.add("RTSP/1.0 %d %s\r\nCSeq: %u\r\n", static_cast<int>(status), reason, cseq);
    const RtspInfo::RequestIds& ids = info.ids.view();
    if (!ids.requestId.empty())
        out.add("x-pcs-request-id: %s\r\n", ids.requestId.c_str());
    if (!ids.streamId.empty())
        out.add("x-pcs-stream-id: %s\r\n", ids.streamId.c_str());
    if (!info.agent.empty())
        out.add("Server:  %s\r\n", info.agent.c_str());
    if (!info.session.empty()) {
        out.add("Session: %s", info.session.c_str());
        // A timeout of 0 is still announced, a negative one is not. Session "abc" with 60 gives
        // "Session: abc;timeout=60". The line end is added separately because this parameter is
        // optional.
        if (withTimeout && setupTimeout >= 0)
            out.add(";timeout=%d", setupTimeout);
        out.add("\r\n");
    }
    return true;
}

// Ends the header block and appends the body, so it has to be the last call before release().
// Headers added after it would land in the body.
void CRtspRspParser::Internal::bodyBlock(CRtspTextComposer& out, const std::string& contentType,
                                         const std::string& body)
{
    // The body counts up to its first zero byte: ten bytes with a zero at index 4 give a length of
    // 4. The same n goes into Content-Length and into addRaw, which keeps the two in step.
    size_t n = strnlen(body.c_str(), body.size());
    // Without a body neither Content-Length nor Content-Type is written, just the blank line that
    // ends the headers.
    if (n == 0) {
        out.add("\r\n");
        return;
    }
    out.add("Content-Length: %d\r\n", static_cast<int>(n));
    if (contentType.empty())
        out.add("Content-Type: text/parameters\r\n");
    else
        out.add("Content-Type: %s\r\n", contentType.c_str());
    out.add("\r\n");
    out.addRaw(body.data(), n);
}

char* CRtspRspParser::Internal::combine_options_reply(uint32_t cseq, uint32_t status, RtspInfo& info)
{
    auto out = newComposer();
    if (!head(*out, cseq, status, info))
        return nullptr;
    out->add("Server: %s\r\n", serverName);
    const RtspClockTime& clock = info.options->clockStart;
    // All three date parts must be set, so a clock left at zero yields no Range header. The range
    // is written open, with a dash and no end time.
    if (clock.year > 0 && clock.month > 0 && clock.day > 0) {
        clockDigits(*out, "Range: clock=", clock);
        out->add("-\r\n");
    }
    out->add("Public:");
    // Method ids run from 0 to rtspGetParameter and index RtspMessageNames directly. The last name
    // is written after the loop so that no comma follows it.
    for (int id = 0; id < static_cast<int>(rtspGetParameter); ++id)
        out->add(" %s,", RtspMessageNames[id]);
    out->add(" %s\r\n", RtspMessageNames[rtspGetParameter]);
    bodyBlock(*out, info.options->contentType, info.options->body);
    return out->release();
}

// The SDP goes out as the body. Content-Base gets a closing slash, so that relative track names
// resolve below the stream's URL.
char* CRtspRspParser::Internal::combine_describe_reply(uint32_t cseq, uint32_t status, RtspInfo& info)
{
    auto out = newComposer();
    if (!head(*out, cseq, status, info))
        return nullptr;
    out->add("x-Accept-Dynamic-Rate: 1\r\n");
    // A login carried in the URL stays with the request: the player needs the
    // rest to name the tracks, nobody needs the credential back.
    out->add("Content-Base: %s/\r\n", urlWithoutCredentials(info.url).c_str());
    out->add("Cache-Control: must-revalidate\r\n");
    bodyBlock(*out, info.describe->sdp.contentType, info.describe->sdp.body);
    return out->release();
}

char* CRtspRspParser::Internal::combine_announce_reply(uint32_t cseq, uint32_t status, RtspInfo& info)
{
    auto out = newComposer();
    if (!head(*out, cseq, status, info))
        return nullptr;
    // The second line end is the blank line that closes the headers, as this reply has no body.
    out->add("Server: %s\r\n\r\n", serverName);
    return out->release();
}

// Answers from the setupReplies record that carries the request's cseq, since one session can set
// up several tracks. The record must therefore be in the list before this call. The first match
// wins, and without one the result is null.
char* CRtspRspParser::Internal::combine_setup_reply(uint32_t cseq, uint32_t status, RtspInfo& info)
{
    const RtspSetupReply* record = nullptr;
    for (const RtspSetupReply& candidate : info.setupReplies) {
        if (candidate.cseq == cseq) {
            record = &candidate;
            break;
        }
    }
    if (!record) {
        FLUMEN_LOG(logError, "[%p], get setup reply fail, setup request parser fail!\n", this);
        return nullptr;
    }
    auto out = newComposer();
    if (!head(*out, cseq, status, info, record->timeout, true))
        return nullptr;
    const RtspTransportInfo& t = record->transport;
    // These words form the transport specification. A private profile puts its own prefix in the
    // first place, and formRtpPrivate also puts RTP in the second: prefix "X" over TCP gives
    // "X/RTP/TCP", whereas formPrivateFrame gives "X/AVP/TCP". Other profiles give "RTP/AVP/TCP".
    // Only the UDP and multicast cases use s, so only they can announce SAVP.
    const bool privateWord = t.profileKind == Corsa::formPrivateFrame || t.profileKind == Corsa::formRtpPrivate;
    const char* p = privateWord ? t.profilePrefix : "RTP";
    const char* s = t.secure ? "SAVP" : "AVP";
    const char* r = t.profileKind == Corsa::formRtpPrivate ? "RTP" : "AVP";
    int srvRtp = static_cast<int>(t.serverRtpPort);
    int srvRtcp = static_cast<int>(t.serverRtcpPort);
    int cliRtp = static_cast<int>(t.clientRtpPort);
    int cliRtcp = static_cast<int>(t.clientRtcpPort);
    switch (t.transportMode) {
    // Interleaved transport has no ports of its own. The server port fields carry the channel
    // numbers here, so 0 and 1 give "interleaved=0-1".
    case rtspTransportInterleaved:
    case rtspTransportTcp:
        out->add("Transport: %s/%s/TCP;unicast;interleaved=%d-%d;ssrc=%08X\r\n", p, r, srvRtp, srvRtcp, t.ssrc);
        break;
    case rtspTransportSeparateTcp:
        out->add("Transport: %s/%s/TCP;unicast;source=%s;server_port=%d-%d;ssrc=%08X;tcpmode=%s\r\n", p, r, t.source,
                 srvRtp, srvRtcp, t.ssrc, t.tcpMode);
        break;
    case rtspTransportUdp:
        // An empty source is left out, as "source=" without an address would be a parameter
        // without a value.
        if (t.source[0] == '\0')
            out->add("Transport: %s/%s/UDP;unicast;client_port=%d-%d;server_port=%d-%d;ssrc=%08X\r\n", p, s, cliRtp,
                     cliRtcp, srvRtp, srvRtcp, t.ssrc);
        else
            out->add("Transport: %s/%s/UDP;unicast;source=%s;client_port=%d-%d;server_port=%d-%d;ssrc=%08X\r\n", p, s,
                     t.source, cliRtp, cliRtcp, srvRtp, srvRtcp, t.ssrc);
        break;
    case rtspTransportMulticast:
        out->add("Transport: %s/%s;multicast", p, s);
        // An RTCP port of 0 means a single port is announced: 5000 and 5001 give "port=5000-5001",
        // 5000 and 0 give "port=5000". The ssrc follows in both forms.
        if (t.clientRtcpPort > 0)
            out->add(";destination=%s;port=%d-%d;ttl=%d", t.multicastAddress, cliRtp, cliRtcp, t.ttl);
        else
            out->add(";destination=%s;port=%d;ttl=%d", t.multicastAddress, cliRtp, t.ttl);
        out->add(";ssrc=%08X\r\n", t.ssrc);
        break;
    case rtspTransportOxtp:
        out->add("Transport: %s/AVP/OXTP;unicast;source=%s;server_port=%d-%d;ssrc=%08X\r\n", p, t.source, srvRtp,
                 srvRtcp, t.ssrc);
        break;
    default:
        FLUMEN_LOG(logError, "[%p], Get setup reply fail, Unsupported transport \n", this);
        // The text begun by head() is dropped with the composer, so no partial reply gets out.
        return nullptr;
    }
    out->add("x-Dynamic-Rate: 1\r\n\r\n");
    return out->release();
}

char* CRtspRspParser::Internal::combine_play_reply(uint32_t cseq, uint32_t status, RtspInfo& info)
{
    auto out = newComposer();
    if (!head(*out, cseq, status, info))
        return nullptr;
    const Corsa::RangeInfo& range = info.play->replyRange;
    switch (range.type) {
    case Corsa::rangeNpt:
        // A start of -1 means no range is known and the header is left out. An end of -1 leaves
        // the range open: start 10 gives "npt=10.000000-".
        if (range.value.npt.start != -1.0) {
            out->add("Range: npt=%f-", range.value.npt.start);
            if (range.value.npt.end != -1.0)
                out->add("%f", range.value.npt.end);
            out->add("\r\n");
        }
        break;
    case Corsa::rangeClock:
        // Year 0 marks an unset time, for the start as well as for the end.
        if (range.value.clock.start.year != 0) {
            clockDigits(*out, "Range: clock=", range.value.clock.start);
            out->add("-");
            if (range.value.clock.end.year != 0)
                clockDigits(*out, "", range.value.clock.end);
            out->add("\r\n");
        }
        break;
    case Corsa::rangePosition:
        // The open end is marked by the largest int64_t here, not by -1: start 0 with that end
        // gives "byte=0-".
        if (range.value.position.start != -1) {
            out->add("Range: byte=%llu-", static_cast<unsigned long long>(range.value.position.start));
            if (range.value.position.end != std::numeric_limits<int64_t>::max())
                out->add("%llu", static_cast<unsigned long long>(range.value.position.end));
            out->add("\r\n");
        }
        break;
    default:
        break;
    }
    // Both headers take their number from the scale field, and rateHeader decides which name it
    // goes out under. Any other value of rateHeader writes neither.
    if (info.play->rateHeader == RtspRateHeader::scale) {
        out->add("Scale: %g\r\n", info.play->scale);
    } else if (info.play->rateHeader == RtspRateHeader::speed) {
        // A speed of zero stands for delivery without a rate limit and is sent as the word "full".
        if (info.play->scale == 0.0)
            out->add("Speed: full\r\n");
        else
            out->add("Speed: %g\r\n", info.play->scale);
    }
    if (!info.play->rtpInfo.empty()) {
        out->add("RTP-Info: ");
        // All entries share one header line, so the comma goes before each entry but the first:
        // tracks 0 and 1 give "url=trackID=0;...,url=trackID=1;...".
        bool first = true;
        for (const RtpInfoEntry& entry : info.play->rtpInfo) {
            if (!first)
                out->add(",");
            first = false;
            // A negative trackId means the entry names no track, so the URL of the request stands
            // in for it, without its login.
            if (entry.trackId >= 0)
                out->add("url=trackID=%d;seq=%u;rtptime=%u", entry.trackId, entry.seq, entry.rtptime);
            else
                out->add("url=%s;seq=%u;rtptime=%u", urlWithoutCredentials(info.url).c_str(), entry.seq, entry.rtptime);
        }
        out->add("\r\n");
    }
    out->add("\r\n");
    return out->release();
}

// Status line and common headers only. PAUSE and TEARDOWN replies are built here too, so a header
// added here would appear in all three.
char* CRtspRspParser::Internal::combine_record_reply(uint32_t cseq, uint32_t status, RtspInfo& info)
{
    auto out = newComposer();
    if (!head(*out, cseq, status, info))
        return nullptr;
    out->add("\r\n");
    return out->release();
}

char* CRtspRspParser::Internal::combine_pause_reply(uint32_t cseq, uint32_t status, RtspInfo& info)
{
    return combine_record_reply(cseq, status, info);
}

char* CRtspRspParser::Internal::combine_teardown_reply(uint32_t cseq, uint32_t status, RtspInfo& info)
{
    return combine_record_reply(cseq, status, info);
}

char* CRtspRspParser::Internal::combine_parameter_reply(uint32_t cseq, uint32_t status, RtspInfo& info)
{
    auto out = newComposer();
    if (!head(*out, cseq, status, info))
        return nullptr;
    bodyBlock(*out, info.parameterReply->reply.contentType, info.parameterReply->reply.body);
    return out->release();
}

// Builds a reply that depends on no method's own record: the body comes from info.replyBody. For
// the two redirect statuses info.url must already hold the new address, as it is sent as Location.
char* CRtspRspParser::Internal::GetReplayImplement(uint32_t cseq, uint32_t status, RtspInfo& info)
{
    auto out = newComposer();
    if (!head(*out, cseq, status, info))
        return nullptr;
    if (status == rtspStatusMovedPermanently || status == rtspStatusMovedTemporarily)
        out->add("Location:%s\r\n", urlWithoutCredentials(info.url).c_str());
    bodyBlock(*out, info.replyBody.view().contentType, info.replyBody.view().body);
    return out->release();
}

} // namespace Ostrel::Flumen
