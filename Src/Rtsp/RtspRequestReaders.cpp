// Request readers of the reply side.
#include "Rtsp/RtspRspParserInternal.h"

#include "Corsa/Random.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspParserText.h"
#include "Tessel/StrParser.h"

#include <cstring>
#include <strings.h>

namespace Ostrel::Flumen {

using Tessel::CStrParser;
using namespace RtspText;

namespace {

bool hasDigit(const char* text)
{
    for (; *text; ++text) {
        if (*text >= '0' && *text <= '9')
            return true;
    }
    return false;
}

bool contains(const char* text, const char* key)
{
    CStrParser scanner(text);
    return scanner.LocateStringCase(key) >= 0;
}

// A session id nobody can guess: 63 random bits in the decimal form that
// clients already know.
std::string newSessionId()
{
    uint64_t value = (static_cast<uint64_t>(Corsa::random_uint32()) << 32) | Corsa::random_uint32();
    value &= 0x7fffffffffffffffULL;
    if (value == 0)
        value = 1;
    return std::to_string(static_cast<long long>(value));
}

} // namespace

int CRtspRspParser::Internal::requestUrl(const char* request, std::string& url)
{
    CStrParser scanner(request);
    char text[1024];
    if (get_url(scanner, text) != 0)
        return -1;
    url = text;
    return 0;
}

int CRtspRspParser::Internal::parse_options_request(uint32_t cseq, const char* request, RtspInfo& info)
{
    char value[256];
    CStrParser scanner(request);
    if (info.ids.view().requestId.empty() && get_request_id(scanner, value) == 0)
        info.ids->requestId = value;
    scanner.ResetAll();
    if (info.ids.view().streamId.empty() && get_stream_id(scanner, value) == 0)
        info.ids->streamId = value;
    return 200;
}

int CRtspRspParser::Internal::parse_describe_request(uint32_t cseq, const char* request, RtspInfo& info)
{
    std::string url;
    if (requestUrl(request, url) != 0)
        return 503;
    info.url = info.unescapeUrl ? dealEscapeUrl(url.c_str(), static_cast<unsigned>(url.size())) : url;
    info.describe->cseq = cseq;
    return 200;
}

int CRtspRspParser::Internal::parse_announce_request(uint32_t cseq, const char* request, RtspInfo& info)
{
    std::string url;
    if (requestUrl(request, url) != 0)
        return -1;
    info.url = url;
    CStrParser scanner(request);
    RtspBodyInfo body;
    if (get_body_info(scanner, body) != 0)
        return -1;
    info.announce->contentType = body.contentType;
    info.announce->body = body.body;
    info.announce->cseq = cseq;
    return 200;
}

int CRtspRspParser::Internal::parse_setup_request(uint32_t cseq, const char* request, RtspInfo& info)
{
    RtspSetupInfo setup;
    CStrParser scanner(request);
    if (get_transport(scanner, setup.transport, std::string()) != 0)
        return 461;
    std::string url;
    if (requestUrl(request, url) != 0)
        return 503;

    size_t track = url.find("/trackID=");
    if (track != std::string::npos) {
        const char* rest = url.c_str() + track + 9;
        while (*rest == ' ' || *rest == '\t')
            ++rest;
        int id = -1;
        if (get_value<int>(rest, "\r\n", id) > 1)
            setup.trackId = id;
    }
    setup.cseq = cseq;

    scanner.ResetAll();
    if (scanner.LocateStringCase("keymgmt: ") >= 0) {
        scanner.ConsumeLength(9);
        if (scanner.LocateStringCase("prot=mikey;") < 0) {
            FLUMEN_LOG(logError, "[%p], can't find proto value,client invalid setup request:%s\n", this,
                       redactForLog(request).c_str());
            return 400;
        }
        if (scanner.LocateStringCase("data=\"") >= 0) {
            scanner.ConsumeLength(6);
            char data[1024];
            if (scanner.ConsumeSentence("\"", data, sizeof(data)) >= 0) {
                setup.keyMgmt = 1;
                setup.keyMgmtData = data;
            }
        }
    }

    info.setupList.push_back(setup);
    RtspSetupReply reply;
    reply.cseq = setup.cseq;
    reply.transport = setup.transport;
    reply.transport.ssrc = Corsa::random_uint32();
    reply.timeout = -1;
    reply.trackId = 0;
    info.setupReplies.push_back(reply);
    if (info.session.empty())
        info.session = newSessionId();
    return 200;
}

int CRtspRspParser::Internal::parse_play_request(uint32_t cseq, const char* request, RtspInfo& info)
{
    CStrParser scanner(request);
    get_range(scanner, info.play->range);
    std::string url;
    if (requestUrl(request, url) != 0)
        return 404;
    info.play->url = url;
    info.play->scaleHeader = false;
    info.play->rateHeader = RtspRateHeader::none;

    bool speedGiven = false;
    char value[1024];
    scanner.ResetAll();
    if (readHeaderValue(scanner, "\r\nSpeed: ", value, 256) > 0) {
        speedGiven = true;
        info.play->speedSet = true;
        info.play->rateHeader = RtspRateHeader::speed;
        if (strcasecmp(value, "full") == 0) {
            info.play->scale = 0.0;
        } else {
            double before = info.play->scale;
            double speed = 1.0;
            scanner.ResetAll();
            if (get_simple_attr<double>(scanner, "\r\nSpeed: ", speed) != 0)
                speed = 1.0;
            if (speed == 0.0) {
                FLUMEN_LOG(logDebug, "[%p], PLAY request speed is 0!\n", this);
                info.play->scale = before;
            } else {
                info.play->scale = speed;
            }
        }
    }
    if (!speedGiven) {
        scanner.ResetAll();
        double scale = 1.0;
        if (readHeaderValue(scanner, "\r\nScale: ", value, sizeof(value)) > 0 && hasDigit(value) &&
            get_value<double>(value, "\r\n", scale) > 1) {
            info.play->scale = scale;
            info.play->speedSet = true;
            info.play->rateHeader = RtspRateHeader::scale;
            info.play->scaleHeader = scaleKeyFramesOnly;
        } else {
            info.play->scale = 1.0;
            info.play->speedSet = false;
            if (contains(request, "Rate-Control: no"))
                info.play->scale = 16.0;
        }
    }
    if (contains(request, "Frames: intra") && !info.play->scaleHeader)
        info.play->scaleHeader = true;
    info.play->cseq = cseq;
    info.play->replyRange = info.play->range;
    info.play->rtpInfo.clear();
    return 200;
}

int CRtspRspParser::Internal::parse_record_request(uint32_t cseq, const char* request, RtspInfo& info)
{
    CStrParser scanner(request);
    get_range(scanner, info.record->range);
    std::string url;
    if (requestUrl(request, url) != 0)
        return 404;
    info.record->url = url;
    info.record->cseq = cseq;
    return 200;
}

int CRtspRspParser::Internal::parse_teardown_request(uint32_t cseq, const char* request, RtspInfo& info)
{
    std::string url;
    if (requestUrl(request, url) != 0)
        return 404;
    info.teardown->url = url;
    info.teardown->cseq = cseq;
    return 200;
}

int CRtspRspParser::Internal::parse_parameter_request(uint32_t cseq, const char* request, RtspInfo& info)
{
    info.parameter->cseq = cseq;
    CStrParser scanner(request);
    RtspBodyInfo body;
    get_body_info(scanner, body);
    info.parameter->contentType = body.contentType;
    info.parameter->body = body.body;
    return 200;
}

} // namespace Ostrel::Flumen
