// Platform push: one POST with the host's JSON document and the pushed
// stream's SDP, the media set up at once, and the platform's first reply.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "FlumenLog.h"
#include "Http/HttpOx/StreamSource/HttpPushStreamSource.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpStatus.h"

#include "Corsa/ILiveStreamSource.h"
#include "Corsa/Session/MediaSession.h"
#include "Fundus/Time.h"

#include <json/writer.h>

#include <cstdio>

namespace Ostrel::Flumen {

void CHttpClientSessionImpl::send_paas_cmd()
{
    CHttpHelper builder;
    std::string sdp;
    if (pushSource() != nullptr) {
        Corsa::TransformatParameterEx param;
        if (pushSource()->getTransformatParam(param) == 0) {
            sdp = param.text;
            // Only an object document can take the member.
            if (m_paasInfo.body.isObject() || m_paasInfo.body.isNull())
                m_paasInfo.body["sdp"] = sdp;
        }
    }
    builder.setHost(m_serverIp, m_serverPort);
    builder.appendHead("User-Agent", "Http Stream Client/1.0");
    builder.appendHead("Connection", "keep-alive");
    builder.appendHead("X-Seq", std::to_string(m_stateMachine != nullptr ? m_stateMachine->takeSequence() : 0));
    for (const auto& [name, value] : m_paasHeaders)
        builder.appendHead(name, value);
    builder.appendHead("Private-Type", "application/json");
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "\t";
    builder.appendBody(Json::writeString(writer, m_paasInfo.body) + "\n");
    std::string request;
    builder.getRequest(HttpMethod::post, m_paasInfo.url, request);
    sendCommand(request);
    init_paas_resource(sdp.c_str());
}

void CHttpClientSessionImpl::init_paas_resource(const char* sdp)
{
    startAliveTimer();
    m_keepAliveOn = 1;
    uint32_t current = state();
    if (current == HttpClientState::streaming || current == HttpClientState::closed)
        return;
    auto setupFailed = [this](const char* log, const char* text) {
        fail(log, text);
        notifyOwner(HttpClientNotice::failed, HttpClientError::internal);
    };
    if (create_media(sdp) < 0)
        return setupFailed("create media fail \n", "[create media fail]");
    if (setMediaTransport() < 0)
        return setupFailed("setTransport fail \n", "[setTransport fail]");
    if (m_sessionState && m_media_session != nullptr) {
        uint32_t report[18] = {};
        report[0] = (m_streamInfo.eventMask & HttpClientEventMask::startSuccess) != 0 ? 1 : 0;
        m_media_session->setOption(Corsa::mediaConfigStartReport, report, sizeof(report));
        m_sessionState->setInitstat("start stream", Fundus::CTime::getCurrentMilliSecond());
    }
    if (config_media(sdp) < 0)
        return setupFailed("config media fail. \n", "[config media fail]");
    {
        Fundus::CGuard guard(m_stateMutex);
        if (m_state != HttpClientState::closed)
            m_state = HttpClientState::streaming;
    }
    notifyOwner(HttpClientNotice::streamStarted, static_cast<uint32_t>(m_fileRange));
}

void CHttpClientSessionImpl::deal_paas_response(const std::string& reply)
{
    void* self = static_cast<void*>(this);
    CHttpMsgParser parser;
    parser.parse(reply);
    int status = static_cast<int>(parser.getStatusCode());
    if (status == httpStatusOk) {
        notifyOwner(HttpClientNotice::playAnswered, 0);
        FLUMEN_LOG(logInfo, "[%p], server paas response ok\n", self);
        return;
    }
    uint32_t notice = HttpClientNotice::failed;
    uint32_t code = geterrno(status, reply, &notice);
    if (status == httpStatusUnauthorized) {
        if (HttpClientError::detailOf(code) != HttpClientError::detailOf(HttpClientError::accountBlocked)) {
            FLUMEN_LOG(logWarn, "[%p], auth fail \n", self);
            appendTrace("[auth fail]");
            notice = HttpClientNotice::failed;
            code = HttpClientError::unauthorized;
        } else {
            FLUMEN_LOG(logWarn, "[%p], check account bolcked\n", self);
            appendTrace("[check account bolcked]");
        }
    } else {
        char text[128];
        std::snprintf(text, sizeof(text), "[server response error:%d]", status);
        FLUMEN_LOG(logError, "[%p], server response error:%d\n", self, status);
        appendTrace(text);
    }
    // The platform refused the push: nothing may go on flowing to it.
    if (m_media_session != nullptr) {
        Corsa::MediaStopInfoRequest all;
        all.track = -1;
        m_media_session->stopMedia(all);
    }
    notifyOwner(notice, code);
}

} // namespace Ostrel::Flumen
