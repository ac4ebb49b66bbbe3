/*
 * Turns a method id into a request text and feeds a reply to the reader for its method, with an
 * RtspInfo holding the data of both directions. Building runs in three steps: an Internal builder
 * fills a composer, its text is copied to a heap buffer, and the header edits are applied to that
 * copy. Reading hands the reply to Internal and then, for most methods, collects its headers into
 * the method's record. The caller must pass the method that belongs to the cseq, as the reply
 * itself does not name it.
 */
#include "Rtsp/RtspReqParser.h"

#include "FlumenLog.h"
#include "Rtsp/RtspReqParserInternal.h"

namespace Ostrel::Flumen {

CRtspReqParser::CRtspReqParser() : impl(std::make_unique<Internal>()) {}

// Defined here because destroying the unique_ptr needs the complete Internal type, which the
// public header only declares.
CRtspReqParser::~CRtspReqParser() = default;

char* CRtspReqParser::getRequest(uint32_t cseq, uint32_t method, RtspInfo* info)
{
    if (!info) {
        FLUMEN_LOG(logError, "[%p], RtspInfo is null \n", this);
        return nullptr;
    }
    // The default case below takes any id not listed, so larger ids have to be turned away here.
    if (method > rtspGetParameter) {
        FLUMEN_LOG(logError, "[%p], get request fail! method is unsupported!: %d\n", this, static_cast<int>(method));
        return nullptr;
    }
    // 32 kB: a work area per request, off the caller's stack.
    auto out = std::make_unique<CRtspTextComposer>();
    const RtspHeaderFields* edits = nullptr;
    int result = -1;
    switch (method) {
    case rtspOptions:
        result = impl->combine_options_req(*out, cseq, *info);
        edits = &info->options->reqFields;
        break;
    case rtspDescribe:
        result = impl->combine_describe_req(*out, cseq, *info);
        edits = &info->describe->reqFields;
        break;
    case rtspAnnounce:
        result = impl->combine_announce_req(*out, cseq, *info);
        edits = &info->announce->reqFields;
        break;
    case rtspSetup: {
        // Each track has its own SETUP record, so the builder reports which one it used. If it
        // reports none, edits stays null and only the general edits apply.
        RtspSetupInfo* used = nullptr;
        result = impl->combine_setup_req(*out, cseq, *info, used);
        if (used)
            edits = &used->reqFields;
        break;
    }
    case rtspPlay:
        result = impl->combine_play_req(*out, cseq, *info);
        edits = &info->play->reqFields;
        break;
    case rtspRecord:
        result = impl->combine_record_req(*out, cseq, *info);
        edits = &info->record->reqFields;
        break;
    case rtspPause:
        result = impl->combine_pause_req(*out, cseq, *info);
        edits = &info->pause->reqFields;
        break;
    case rtspTeardown:
        result = impl->combine_teardown_req(*out, cseq, *info);
        edits = &info->teardown->reqFields;
        break;
    default:
        result = impl->combine_parameter_req(*out, cseq, method, *info);
        edits = &info->parameter->reqFields;
        break;
    }
    if (result != 0)
        return nullptr;
    // modify_head_field needs the full rtspMessageBufferSize bytes to have room for added headers,
    // and release() provides them. The method's edits go first, so those of info->headFields work
    // on their result.
    char* request = out->release();
    if (edits)
        modify_head_field(request, *edits);
    modify_head_field(request, info->headFields);
    return request;
}

// A result of 0 does not prove that anything was read, since the readers also return it for a cseq
// they do not know.
int CRtspReqParser::parseResponse(uint32_t cseq, uint32_t method, const char* reply, RtspInfo* info)
{
    if (!reply || !info) {
        FLUMEN_LOG(logError, "[%p], RtspInfo is null !\n", this);
        return -1;
    }
    int result = 0;
    switch (method) {
    case rtspOptions:
        result = impl->parse_options_reply(cseq, reply, *info);
        collect_head_field(reply, info->options->rspFields);
        break;
    case rtspDescribe:
        result = impl->parse_describe_reply(cseq, reply, *info);
        // The headers of a DESCRIBE reply are kept only if its reader did not fail.
        if (result != -1)
            collect_head_field(reply, info->describe->rspFields);
        break;
    case rtspAnnounce:
        collect_head_field(reply, info->announce->rspFields);
        break;
    case rtspSetup:
        result = impl->parse_setup_reply(cseq, reply, *info);
        break;
    case rtspPlay:
        result = impl->parse_play_reply(cseq, reply, *info);
        collect_head_field(reply, info->play->rspFields);
        break;
    case rtspRecord:
        collect_head_field(reply, info->record->rspFields);
        break;
    case rtspPause:
    case rtspTeardown:
        break;
    case rtspSetParameter:
    case rtspGetParameter:
        result = impl->parse_parameter_reply(cseq, reply, *info);
        collect_head_field(reply, info->parameterReply->rspFields);
        break;
    default:
        FLUMEN_LOG(logError, "[%p], unsupport method: %d\n", this, static_cast<int>(method));
        return -1;
    }
    return result;
}

} // namespace Ostrel::Flumen
