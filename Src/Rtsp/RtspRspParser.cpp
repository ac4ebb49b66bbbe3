#include "Rtsp/RtspRspParser.h"

#include "FlumenLog.h"
#include "Rtsp/RtspRspParserInternal.h"

namespace Ostrel::Flumen {

CRtspRspParser::CRtspRspParser() : impl(std::make_unique<Internal>()) {}

CRtspRspParser::~CRtspRspParser() = default;

int CRtspRspParser::setConfig(int name, const void* value)
{
    if (!value) {
        FLUMEN_LOG(logError, "[%p], args invalid, name: %d \n", this, name);
        return -1;
    }
    if (name != configScaleKeyFramesOnly)
        return -1;
    impl->scaleKeyFramesOnly = *static_cast<const bool*>(value);
    return 0;
}

int CRtspRspParser::parseRequest(uint32_t cseq, uint32_t method, const char* request, RtspInfo* info)
{
    if (!request || !info) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", this);
        return 454;
    }
    int status = rtspStatusOk;
    RtspHeaderFields* collectInto = nullptr;
    switch (method) {
    case rtspOptions:
        info->options->cseq = cseq;
        status = impl->parse_options_request(cseq, request, *info);
        collectInto = &info->options->reqFields;
        break;
    case rtspDescribe:
        status = impl->parse_describe_request(cseq, request, *info);
        collectInto = &info->describe->reqFields;
        break;
    case rtspAnnounce:
        status = impl->parse_announce_request(cseq, request, *info);
        collectInto = &info->announce->reqFields;
        break;
    case rtspSetup:
        status = impl->parse_setup_request(cseq, request, *info);
        break;
    case rtspPlay:
        status = impl->parse_play_request(cseq, request, *info);
        collectInto = &info->play->reqFields;
        break;
    case rtspRecord:
        status = impl->parse_record_request(cseq, request, *info);
        collectInto = &info->record->reqFields;
        break;
    case rtspPause:
        info->pause->cseq = cseq;
        break;
    case rtspTeardown:
        status = impl->parse_teardown_request(cseq, request, *info);
        break;
    case rtspSetParameter:
    case rtspGetParameter:
        status = impl->parse_parameter_request(cseq, request, *info);
        collectInto = &info->parameter->reqFields;
        break;
    default:
        return 551;
    }
    if (collectInto)
        collect_head_field(request, *collectInto);
    return status;
}

char* CRtspRspParser::getReply(uint32_t cseq, uint32_t method, uint32_t status, RtspInfo* info)
{
    if (!info)
        return nullptr;
    char* reply = nullptr;
    const RtspHeaderFields* edits = nullptr;
    switch (method) {
    case rtspOptions:
        reply = impl->combine_options_reply(cseq, status, *info);
        edits = &info->options->rspFields;
        break;
    case rtspDescribe:
        reply = impl->combine_describe_reply(cseq, status, *info);
        edits = &info->describe->rspFields;
        break;
    case rtspAnnounce: reply = impl->combine_announce_reply(cseq, status, *info); break;
    case rtspSetup: reply = impl->combine_setup_reply(cseq, status, *info); break;
    case rtspPlay:
        reply = impl->combine_play_reply(cseq, status, *info);
        edits = &info->play->rspFields;
        break;
    case rtspRecord: reply = impl->combine_record_reply(cseq, status, *info); break;
    case rtspPause: reply = impl->combine_pause_reply(cseq, status, *info); break;
    case rtspTeardown: reply = impl->combine_teardown_reply(cseq, status, *info); break;
    case rtspSetParameter:
    case rtspGetParameter:
        reply = impl->combine_parameter_reply(cseq, status, *info);
        edits = &info->parameterReply->rspFields;
        break;
    default:
        FLUMEN_LOG(logError, "[%p], get reply fail! method is unsupported!\n", this);
        return nullptr;
    }
    if (reply && edits)
        modify_head_field(reply, *edits);
    return reply;
}

char* CRtspRspParser::GetReplayImplement(uint32_t cseq, uint32_t status, RtspInfo* info)
{
    if (!info)
        return nullptr;
    return impl->GetReplayImplement(cseq, status, *info);
}

} // namespace Ostrel::Flumen
