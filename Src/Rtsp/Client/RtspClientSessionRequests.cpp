// The handle's own work on the engine's request record: extra header edits,
// the host's user messages, and the information queries.
#include "Flumen/RtspClientSession.h"

#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "FlumenLog.h"

#include "Corsa/Session/TransportChannelInterleave.h"

#include <json/value.h>

namespace Ostrel::Flumen {

// Turns calls on the session handle into work on the engine behind m_impl; each call gives -1 when
// that pointer is null and 0 on success. Header fields added here stay in the per-method lists of
// RtspInfo, which the request parser is handed when a message is built. A user message borrows one
// of those same lists for a moment, so both paths hold m_request_mutex while they change it. The
// queries go the other way and copy engine state into a record the caller owns.
int CRtspClientSession::setRtspMsgHeadField(int method, const char* name, const char* value, char mode)
{
    void* self = static_cast<void*>(this);
    CRtspClientSessionImpl* engine = static_cast<CRtspClientSessionImpl*>(m_impl);
    if (!engine) {
        FLUMEN_LOG(logError, "[%p], m_impl invalid \n", self);
        return -1;
    }
    RtspInfo* info = engine->m_rtsp_proto_Info.rtsp_info;
    if (!info || !name) {
        FLUMEN_LOG(logError, "[%p], invalid param!\n", self);
        return -1;
    }
    // rtspRecord has no case in the switch below, so without this test it would fall to the
    // default and be added to headFields.
    if (method < 0 || method > 10 || method == rtspRecord)
        return -1;
    if (method == rtspAnnounce || method == rtspSetParameter) {
        FLUMEN_LOG(logError, "[%p], rtspclient session do not support this method:%d!\n", self, method);
        return -1;
    }
    // A null value is stored as an empty text; a null name has already been refused above.
    RtspHeaderField field{name, value ? value : "", mode};
    // Held so that an append cannot land between the moment sendRtspUserMsg adds its length field
    // and the moment it erases it.
    Fundus::CGuard guard(engine->m_request_mutex);
    // Fields are appended without looking for the name, so two calls with the same name leave two
    // entries in the list.
    switch (method) {
    case rtspOptions:
        info->options->reqFields.push_back(field);
        break;
    case rtspDescribe:
        info->describe->reqFields.push_back(field);
        break;
    case rtspSetup:
        // Only the tracks already chosen; later ones are set up without it.
        for (auto& setup : info->setupList)
            setup.reqFields.push_back(field);
        break;
    case rtspPlay:
        info->play->reqFields.push_back(field);
        break;
    case rtspPause:
        info->pause->reqFields.push_back(field);
        break;
    case rtspTeardown:
        info->teardown->reqFields.push_back(field);
        break;
    case rtspGetParameter:
        info->parameter->reqFields.push_back(field);
        break;
    default: // 10: every request
        info->headFields.push_back(field);
        break;
    }
    return 0;
}

// Builds the header text from the stored fields of the method, adds the body and sends both as one
// frame. The body ends at its first zero byte. A result of 0 means that sendCommand did not report
// failure; no answer from the server is looked at here.
int CRtspClientSession::sendRtspUserMsg(int method, const char* body)
{
    void* self = static_cast<void*>(this);
    CRtspClientSessionImpl* engine = static_cast<CRtspClientSessionImpl*>(m_impl);
    if (!engine) {
        FLUMEN_LOG(logError, "[%p], m_impl invalid \n", self);
        return -1;
    }
    if (!body) {
        FLUMEN_LOG(logError, "[%p], CRtspClientSessionImpl::sendUserDefinedMsg >>> body is NULL.\n", self);
        return -1;
    }
    if (method != rtspOptions && method != rtspGetParameter) {
        FLUMEN_LOG(logError,
                   "[%p], CRtspClientSessionImpl::sendUserDefinedMsg >>> support only RTSP_OPTIONS RTSP_GET_PARAMETER.\n",
                   self);
        return -1;
    }
    RtspInfo& info = *engine->m_rtsp_proto_Info.rtsp_info;
    // The number is taken before anything is built, and the failure returns below do not hand it
    // back.
    uint32_t cseq = engine->takeWireCseq();
    std::string text(body);
    RtspHeaderFields& fields = method == rtspOptions ? info.options->reqFields : info.parameter->reqFields;
    char* built;
    {
        Fundus::CGuard guard(engine->m_request_mutex);
        // The length edit belongs to this message only: left in the list it
        // would give later requests of the method (keep-alives too) a length
        // their bodies do not have.
        fields.push_back(RtspHeaderField{"Content-Length", std::to_string(text.size()), 'r'});
        // Remembers the entry by position, not by name, so a Content-Length the host added itself
        // through setRtspMsgHeadField is left alone by the erase.
        auto lengthEdit = std::prev(fields.end());
        built = engine->m_rtsp_proto_Info.req_parser->getRequest(cseq, static_cast<uint32_t>(method), &info);
        // Erased before the result is tested, so a failed build also leaves the list as it was.
        fields.erase(lengthEdit);
    }
    if (!built) {
        FLUMEN_LOG(logError, "[%p], CRtspClientSessionImpl::sendUserDefinedMsg >>> req invalid.\n", self);
        return -1;
    }
    // The array from getRequest belongs to this method. Its text is copied first, so the array can
    // be freed ahead of the early returns that follow.
    std::string message = std::string(built) + text + "\r\n";
    delete[] built;
    if (!engine->trans_chn_tcp) {
        FLUMEN_LOG(logError,
                   "[%p], CRtspClientSessionImpl::sendUserDefinedMsg >>> transport channel is not created.\n", self);
        return -1;
    }
    Corsa::CMediaFrame frame(message.size());
    if (!frame.valid() || !frame.append(message.data(), message.size())) {
        FLUMEN_LOG(logError, "[%p], frame invalid\n", self);
        return -1;
    }
    // Noted ahead of the send, so the number is on record before an answer to it can arrive.
    engine->noteUserMessage(cseq);
    return engine->trans_chn_tcp->sendCommand(frame) >= 0 ? 0 : -1;
}

// Takes the length from the caller, so the body needs no terminator and may hold zero bytes, but
// at least that many bytes must be readable. A length of 0 with a non-null body passes and hands
// on an empty text. The result 0 says only that the text was handed to the engine.
int CRtspClientSession::sendRtspUserMsgExt(int method, const char* body, int length)
{
    void* self = static_cast<void*>(this);
    CRtspClientSessionImpl* engine = static_cast<CRtspClientSessionImpl*>(m_impl);
    if (!engine) {
        FLUMEN_LOG(logError, "[%p], CRtspClientSessionImpl::sendUserDefinedMsg failed: m_impl is NULL\n", self);
        return -1;
    }
    // Narrower than sendRtspUserMsg, which takes rtspOptions as well.
    if (method != rtspGetParameter) {
        FLUMEN_LOG(logWarn,
                   "[%p], CRtspClientSession::sendRtspUserMsgExt >>> support only RTSP_GET_PARAMETER for now.\n", self);
        return -1;
    }
    if (!body || length < 0) {
        FLUMEN_LOG(logWarn, "[%p], CRtspClientSession::sendRtspUserMsgExt failed: body=%p, len=%d\n", self,
                   static_cast<const void*>(body), length);
        return -1;
    }
    engine->sendGetParameterText(std::string(body, static_cast<size_t>(length)));
    return 0;
}

// The key decides what value must point to, and length is the size of that object in bytes.
// Nothing is written to value when the size or the key is refused.
int CRtspClientSession::getInfo(RtspClientInfo key, void* value, int length)
{
    void* self = static_cast<void*>(this);
    CRtspClientSessionImpl* engine = static_cast<CRtspClientSessionImpl*>(m_impl);
    if (!engine || !value) {
        FLUMEN_LOG(logError, "[%p], args invalid, m_impl=%p, value:%p \n", self, static_cast<void*>(engine), value);
        return -1;
    }
    // The records are written whole: anything but their exact size is refused.
    auto sized = [&](int need) {
        if (length == need)
            return true;
        FLUMEN_LOG(logError, "[%p], invalid len:%d, need %d bytes!\n", self, length, need);
        return false;
    };
    switch (key) {
    case RtspClientInfoTimes: {
        if (!sized(static_cast<int>(sizeof(RtspClientTimesInfo))))
            return -1;
        auto* times = static_cast<RtspClientTimesInfo*>(value);
        times->firstRequestSent = engine->m_first_req_time;
        times->firstAnswer = engine->m_first_rsp_time;
        times->firstPlaySent = engine->m_first_play_time;
        times->firstPlayAnswer = engine->m_first_play_rsp_time;
        times->firstMediaEvent10 = engine->m_first_data_time;
        times->firstMediaEvent19 = engine->m_first_iframe_time;
        times->firstMediaEvent24 = engine->m_first_aframe_time;
        times->initCost = engine->m_init_cost;
        times->initCostDetail = engine->m_init_cost_detail;
        return 0;
    }
    case RtspClientInfoUserInfo: {
        if (!sized(static_cast<int>(sizeof(RtspClientUserInfo))))
            return -1;
        auto* user = static_cast<RtspClientUserInfo*>(value);
        user->userCode = engine->m_user_code;
        user->userDetail = engine->m_user_detail;
        return 0;
    }
    // Here value must be an already constructed Json::Value, since it is passed on by reference
    // and not created in raw memory. Size and session state are tested together, so one log line
    // shows both.
    case RtspClientInfoEventJson: {
        ISessionState* state = engine->m_session_state.get();
        if (length != static_cast<int>(sizeof(Json::Value)) || !state) {
            FLUMEN_LOG(logError, "[%p], invalid len:%d, need %d bytes, session_statptr:%p \n", self, length,
                       static_cast<int>(sizeof(Json::Value)), static_cast<void*>(state));
            return -1;
        }
        engine->m_session_state->getEventInfoJson(ISessionState::eventExit, *static_cast<Json::Value*>(value));
        return 0;
    }
    default:
        FLUMEN_LOG(logError, "[%p], invalid info name:%d \n", self, static_cast<int>(key));
        return -1;
    }
}

} // namespace Ostrel::Flumen
