// Request texts of the request side.
#include "Rtsp/RtspReqParserInternal.h"

#include "FlumenLog.h"

#include <cstring>
#include <limits>

namespace Ostrel::Flumen {

namespace {

bool isAbsoluteUrl(const std::string& url)
{
    return url.find("rtsp://") != std::string::npos || url.find("RTSP://") != std::string::npos;
}

void clockDigits(CRtspTextComposer& out, const char* prefix, const RtspClockTime& t)
{
    out.add("%s%04u%02u%02uT%02u%02u%02u", prefix, t.year, t.month, t.day, t.hour, t.minute, t.second);
    if (t.millisecond > 0)
        out.add(".%02u", t.millisecond);
    out.add("Z");
}

} // namespace

void CRtspReqParser::Internal::head(CRtspTextComposer& out, uint32_t method, const std::string& url, uint32_t cseq,
                                    const RtspInfo& info)
{
    out.add("%s %s RTSP/1.0\r\nCSeq: %u\r\n", RtspMessageNames[method], url.c_str(), cseq);
    if (!info.agent.empty())
        out.add("User-Agent: %s\r\n", info.agent.c_str());
    if (!info.session.empty())
        out.add("Session: %s\r\n", info.session.c_str());
}

void CRtspReqParser::Internal::bodyLines(CRtspTextComposer& out, const std::string& contentType,
                                         const std::string& body)
{
    if (body.empty()) {
        out.add("\r\n");
        return;
    }
    out.add("Content-Length: %d\r\n", static_cast<int>(body.size()));
    if (contentType.empty())
        out.add("Content-Type: text/parameters\r\n");
    else
        out.add("Content-Type: %s\r\n", contentType.c_str());
    out.add("\r\n");
    out.addRaw(body.data(), body.size());
}

void CRtspReqParser::Internal::rangeLine(CRtspTextComposer& out, const Corsa::RangeInfo& range, bool clockNeedsStart)
{
    switch (range.type) {
    case Corsa::rangeNpt:
        if (range.value.npt.start >= 0.0) {
            out.add("Range: npt=%.6f-", range.value.npt.start);
            if (range.value.npt.end > 0.0)
                out.add("%.6f", range.value.npt.end);
            out.add("\r\n");
        }
        break;
    case Corsa::rangeClock: {
        const RtspClockTime& start = range.value.clock.start;
        const RtspClockTime& end = range.value.clock.end;
        if (clockNeedsStart && !(start.year > 0 && start.month > 0 && start.day > 0))
            break;
        clockDigits(out, "Range: clock=", start);
        out.add("-");
        if (end.year >= 1 && end.month >= 1 && end.day >= 1)
            clockDigits(out, "", end);
        out.add("\r\n");
        break;
    }
    case Corsa::rangePosition:
        if (range.value.position.start != -1) {
            out.add("Range: byte=%llu-", static_cast<unsigned long long>(range.value.position.start));
            if (range.value.position.end != std::numeric_limits<int64_t>::max())
                out.add("%llu", static_cast<unsigned long long>(range.value.position.end));
            out.add("\r\n");
        }
        break;
    default:
        break;
    }
}

int CRtspReqParser::Internal::combine_options_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info)
{
    info.options->cseq = cseq;
    head(out, rtspOptions, info.url, cseq, info);
    out.add("\r\n");
    return 0;
}

int CRtspReqParser::Internal::combine_describe_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info)
{
    info.describe->cseq = cseq;
    head(out, rtspDescribe, info.url, cseq, info);
    out.add("Accept: application/sdp\r\n\r\n");
    return 0;
}

int CRtspReqParser::Internal::combine_announce_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info)
{
    info.announce->cseq = cseq;
    head(out, rtspAnnounce, info.url, cseq, info);
    bodyLines(out, info.announce->contentType, info.announce->body);
    return 0;
}

int CRtspReqParser::Internal::combine_setup_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info,
                                                RtspSetupInfo*& used)
{
    used = nullptr;
    if (info.setupSent >= info.setupList.size()) {
        FLUMEN_LOG(logWarn, "[%p], SETUP req times:%u overflow, req_list_size:%u\n", this, info.setupSent,
                   static_cast<unsigned>(info.setupList.size()));
        return -1;
    }
    auto it = info.setupList.begin();
    std::advance(it, info.setupSent);
    RtspSetupInfo& setup = *it;
    ++info.setupSent;
    setup.cseq = cseq;

    std::string url;
    if (isAbsoluteUrl(setup.url)) {
        url = setup.url;
    } else {
        url = info.url;
        if (setup.trackId >= 0) {
            if (url.empty() || url.back() != '/')
                url += "/";
            url += setup.url;
        }
    }
    if (url.size() > 1023)
        url.resize(1023);

    const RtspTransportInfo& t = setup.transport;
    const bool privateWord = t.profileKind == Corsa::formPrivateFrame || t.profileKind == Corsa::formRtpPrivatePayload;
    const char* profile = privateWord ? t.profilePrefix : "RTP";
    const char* savp = t.secure ? "SAVP" : "AVP";
    const char* mode = setup.mode.c_str();
    CRtspTextComposer transport;
    switch (t.transportMode) {
    case rtspTransportInterleaved:
    case rtspTransportTcp:
        if (t.profileKind == Corsa::formRtpPrivatePayload)
            transport.add("Transport: %s/RTP/TCP;unicast;interleaved=%u-%u;mode=%s\r\n", profile, t.clientRtpPort,
                          t.clientRtcpPort, mode);
        else if (t.destination[0] == '\0')
            transport.add("Transport: %s/AVP/TCP;unicast;interleaved=%u-%u;mode=%s\r\n", profile, t.clientRtpPort,
                          t.clientRtcpPort, mode);
        else
            transport.add("Transport: %s/AVP/TCP;unicast;destination=%s;client_port=%u-%u;tcpmode=%s\r\n", profile,
                          t.destination, t.clientRtpPort, t.clientRtcpPort, t.tcpMode);
        break;
    case rtspTransportUdp:
        if (t.destination[0] == '\0')
            transport.add("Transport: %s/%s/UDP;unicast;client_port=%u-%u;mode=%s\r\n", profile, savp, t.clientRtpPort,
                          t.clientRtcpPort, mode);
        else
            transport.add("Transport: %s/%s/UDP;unicast;destination=%s;client_port=%u-%u;mode=%s\r\n", profile, savp,
                          t.destination, t.clientRtpPort, t.clientRtcpPort, mode);
        break;
    case rtspTransportOxtp:
        transport.add("Transport: %s/AVP/OXTP;unicast\r\n", profile);
        break;
    case rtspTransportMulticast:
        transport.add("Transport: %s/%s;multicast", profile, savp);
        if (t.multicastAddress[0] == '\0')
            transport.add(";client_port=%u-%u", t.clientRtpPort, t.clientRtcpPort);
        else
            transport.add(";destination=%s;port=%u-%u;ttl=%d", t.multicastAddress, t.clientRtpPort, t.clientRtcpPort,
                          t.ttl);
        transport.add("\r\n");
        break;
    default:
        FLUMEN_LOG(logError, "[%p], get setup request fail! proto is unsupported!\n", this);
        return -1;
    }

    used = &setup;
    head(out, rtspSetup, url, cseq, info);
    out.addRaw(transport.text(), transport.size());
    out.add("\r\n");
    return 0;
}

int CRtspReqParser::Internal::combine_play_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info)
{
    info.play->cseq = cseq;
    head(out, rtspPlay, info.play->url.empty() ? info.url : info.play->url, cseq, info);
    double x = info.play->scale;
    const char* prefix = info.play->scaleHeader ? "Scale: " : "Speed: ";
    if (x != 1.0) {
        if (x == 0.0)
            out.add("%sfull\r\n", prefix);
        else
            out.add("%s%.3f\r\n", prefix, x);
    } else if (info.play->scaleHeader) {
        out.add("Scale: %.3f\r\n", x);
    } else if (info.play->speedSet) {
        out.add("Speed:%.3f\r\n", x);
    }
    rangeLine(out, info.play->range, true);
    out.add("\r\n");
    return 0;
}

int CRtspReqParser::Internal::combine_record_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info)
{
    info.record->cseq = cseq;
    head(out, rtspRecord, info.record->url.empty() ? info.url : info.record->url, cseq, info);
    rangeLine(out, info.record->range, false);
    out.add("\r\n");
    return 0;
}

int CRtspReqParser::Internal::combine_pause_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info)
{
    info.pause->cseq = cseq;
    head(out, rtspPause, info.url, cseq, info);
    out.add("\r\n");
    return 0;
}

int CRtspReqParser::Internal::combine_teardown_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info)
{
    info.teardown->cseq = cseq;
    head(out, rtspTeardown, info.teardown->url.empty() ? info.url : info.teardown->url, cseq, info);
    out.add("\r\n");
    return 0;
}

int CRtspReqParser::Internal::combine_parameter_req(CRtspTextComposer& out, uint32_t cseq, uint32_t method,
                                                    RtspInfo& info)
{
    info.parameter->cseq = cseq;
    head(out, method, info.url, cseq, info);
    bodyLines(out, info.parameter->contentType, info.parameter->body);
    return 0;
}

} // namespace Ostrel::Flumen
