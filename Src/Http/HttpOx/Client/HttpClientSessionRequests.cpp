// The engine's requests: the common builder, the writer, the first PLAY and
// the requests behind play, pause and the STOP of close.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "AuthCenter/AuthModuleClient.h"
#include "FlumenLog.h"
#include "Http/Protocol/HttpHelper.h"
#include "Rtsp/RtspDefs.h"
#include "Util/SessionTracer.h"

#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Fundus/Time.h"

#include <algorithm>
#include <cstdio>

namespace Ostrel::Flumen {

namespace {

// Puts extra query parameters (starting with "?" or "&") into a request
// URL: before "&time=", else right after the "?" of "?time=", else at the end.
void placeParameters(std::string& url, const std::string& params)
{
    size_t at = url.find("&time=");
    if (at != std::string::npos) {
        url.insert(at, params);
        return;
    }
    at = url.find("?time=");
    if (at != std::string::npos) {
        url.insert(at + 1, params.substr(1) + "&");
        return;
    }
    url += params;
}

void addParameter(std::string& params, const std::string& url, const char* text)
{
    bool hasQuery = url.find('?') != std::string::npos || params.find('?') != std::string::npos;
    params += hasQuery ? "&" : "?";
    params += text;
}

} // namespace

int CHttpClientSessionImpl::send_request(uint32_t command, const std::string& url, CHttpHelper& builder,
                                         uint32_t track, bool timeoutCheck, bool queued, const PlayParamRecord* play)
{
    if (m_stateMachine == nullptr) {
        fail("statemachine invalid\n", "[statemachine invalid]");
        return -1;
    }
    ClientRequestRecord record;
    record.seq = m_stateMachine->takeSequence();
    record.method = command;
    record.track = track;
    record.timeoutCheck = timeoutCheck;
    record.sentTime = timeoutCheck ? Fundus::CTime::getCurrentMilliSecond() : 0;
    if (play != nullptr)
        record.play = *play;
    char seq[16];
    std::snprintf(seq, sizeof(seq), "%u", record.seq);

    builder.setHost(m_serverIp, m_serverPort);
    builder.appendHead("Connection", "keep-alive");
    builder.appendHead("Cseq", seq);
    builder.appendHead("Accpet-Sdp", "Private");
    for (const auto& [name, value] : m_extraHeaders)
        builder.appendHead(name, value);
    builder.appendHead("User-Agent", "Http Stream Client/1.0");

    std::string requestUrl = url;
    if (m_stream_type == HttpClientStreamType::visualTalk)
        appendTrackId(track, requestUrl);
    insert_method(command, requestUrl);

    int method;
    if (m_usePrivateMethod)
        method = m_stream_mode == HttpClientStreamMode::push ? HttpMethod::announce : HttpMethod::play;
    else
        method = m_stream_mode == HttpClientStreamMode::push ? HttpMethod::post : HttpMethod::get;
    builder.getRequest(method, requestUrl, record.text);

    uint32_t mask = m_streamInfo.eventMask;
    if ((mask & (HttpClientEventMask::disconnect | HttpClientEventMask::startFailure)) != 0 &&
        command != HpvClientMethod::stop && command < HpvClientMethod::count && m_sessionState) {
        char stat[128];
        std::snprintf(stat, sizeof(stat), "[cmdstat: send req seq:%s, method:%s, track:%#x]", seq,
                      hpvClientMethodName(command), track);
        if (m_firstVideoDone || m_firstAudioDone)
            m_cmdStat = stat;
        else if (m_cmdStat.size() < httpClientErrorTextLimit)
            m_cmdStat += stat;
    }
    return m_stateMachine->sendRequest(queued, &record);
}

int CHttpClientSessionImpl::sendCommand(const std::string& text)
{
    Corsa::CMediaFrame frame(text.size());
    if (!frame.valid() || m_trans_chn_tcp == nullptr) {
        FLUMEN_LOG(logError, "[%p], sendcmd args invalid, valid:%d, m_trans_chn_tcp:%p \n", static_cast<void*>(this),
                   frame.valid() ? 1 : 0, static_cast<void*>(m_trans_chn_tcp));
        appendTrace("[sendcmd args invalid]");
        return -1;
    }
    frame.append(text.data(), text.size());
    FLUMEN_LOG(logInfo, "[%p], send_request:\n%s\n", static_cast<void*>(this), redactRequest(text).c_str());
    if (state() == HttpClientState::streaming) {
        MsgProc proc;
        MsgProcExt procExt;
        {
            Fundus::CGuard guard(m_client_sink.mutex);
            proc = m_client_sink.msgProc;
            procExt = m_client_sink.msgProcExt;
        }
        if (!proc.empty())
            proc(text.c_str());
        if (!procExt.empty())
            procExt(m_user, text.c_str(), nullptr);
    }
    if (m_msgModifier) {
        Corsa::CMediaFrame envelope;
        int r = m_msgModifier->encode(frame, envelope);
        if (envelope.valid() && r >= 0)
            return m_trans_chn_tcp->sendCommand(envelope);
        FLUMEN_LOG(logError, "[%p], encode cmd failed\n", static_cast<void*>(this));
        return -1;
    }
    return m_trans_chn_tcp->sendCommand(frame);
}

void CHttpClientSessionImpl::send_first_cmd()
{
    CHttpHelper builder;
    appendRangeInfo(builder, m_playParam);
    if (m_authClient != nullptr) {
        AuthHeaderList headers;
        if (m_authClient->getAuthorization(headers) < 0) {
            FLUMEN_LOG(logError, "[%p], http Client get Authorization failed!\n", static_cast<void*>(this));
        } else {
            for (const auto& [name, value] : headers)
                builder.appendHead(name, value);
        }
    }
    if (m_stream_mode != HttpClientStreamMode::pushWithoutSdp)
        appendSdp(builder);
    if (m_tracer != nullptr)
        m_tracer->tracerSendFirstReq();
    startAliveTimer();
    std::string url = m_url;
    if (m_stream_type == HttpClientStreamType::playback && m_crossFile) {
        std::string params = url.find('?') == std::string::npos ? "?crossfile=true" : "&crossfile=true";
        placeParameters(url, params);
    }
    send_request(HpvClientMethod::play, url, builder, m_trackidFlags, false, true, nullptr);
}

int CHttpClientSessionImpl::play(const httpOxRangeInfo& range)
{
    { Fundus::CGuard guard(m_stateMutex); }
    if (state() != HttpClientState::streaming) {
        fail("play failed, invalid state\n", "[play failed, invalid state]");
        return -1;
    }
    if ((m_streamInfo.eventMask & HttpClientEventMask::playReport) != 0 && m_firstVideoDone &&
        m_playStartTime == 0 && m_sessionState) {
        m_playStartTime = Fundus::CTime::getCurrentMilliSecond();
        m_sessionState->setInitStart(getCurrentTimeString(), m_playStartTime);
        if (m_media_session != nullptr) {
            uint32_t report[18] = {1, 60000, 1};
            m_media_session->setOption(Corsa::mediaConfigLostReport, report, sizeof(report));
        }
    }
    std::string params;
    std::string requestUrl = m_url;
    httpOxRangeInfo copy = range;
    PlayParamRecord cross;
    if (m_stream_type == HttpClientStreamType::playback) {
        if (m_crossFile) {
            cross.rangeType = static_cast<uint32_t>(copy.rangeType);
            cross.rangeStart = copy.rangeStart;
            cross.rangeEnd = copy.rangeEnd;
            cross.operId = copy.operId;
            if (copy.crossFile != nullptr && !copy.crossFile->url.empty() && copy.crossFile->url != m_url) {
                m_url = copy.crossFile->url;
                requestUrl = m_url;
                cross.crossFile = true;
            }
            if (cross.rangeStart < 0.0 && cross.rangeEnd < 0.0)
                cross.rangeType = HpvRangeType::none;
            if (m_stateMachine != nullptr)
                m_stateMachine->clearSendList(cross);
            if (cross.crossFile)
                params += (m_url.find('?') == std::string::npos ? "?crossfile=true" : "&crossfile=true");
            copy.rangeType = static_cast<int32_t>(cross.rangeType);
            copy.rangeStart = cross.rangeStart;
            copy.rangeEnd = cross.rangeEnd;
        }
        if (copy.frame != 0) {
            addParameter(params, m_url, "frame=true");
            m_aliveCheckOn = false;
        } else {
            m_aliveCheckOn = true;
        }
        m_aliveSkipOnce = true;
        int32_t oper = std::max(copy.operId, cross.operId);
        if (oper > 0) {
            std::string text = "operid=" + std::to_string(oper);
            addParameter(params, m_url, text.c_str());
        }
        if (!params.empty())
            placeParameters(requestUrl, params);
    }
    CHttpHelper builder;
    appendRangeInfo(builder, copy);
    bool withCross = m_crossFile && m_stream_type == HttpClientStreamType::playback;
    int r = send_request(HpvClientMethod::play, requestUrl, builder, hpvAllTracks, false, true,
                         withCross ? &cross : nullptr);
    return r < 0 ? -1 : 0;
}

int CHttpClientSessionImpl::pause()
{
    { Fundus::CGuard guard(m_stateMutex); }
    if (state() != HttpClientState::streaming) {
        fail("pause failed, invalid state\n", "[pause failed, invalid state]");
        return -1;
    }
    CHttpHelper builder;
    int r = send_request(HpvClientMethod::pause, m_url, builder, hpvAllTracks, false, true, nullptr);
    return r < 0 ? -1 : 0;
}

int CHttpClientSessionImpl::sendStop()
{
    CHttpHelper builder;
    int r = send_request(HpvClientMethod::stop, m_url, builder, m_trackidFlags, false, false, nullptr);
    return r < 0 ? -1 : 0;
}

int CHttpClientSessionImpl::insert_method(uint32_t method, std::string& url)
{
    if (method > HpvClientMethod::announce) {
        FLUMEN_LOG(logError, "[%p], insert method:%d failed \n", static_cast<void*>(this), static_cast<int>(method));
        return -1;
    }
    url += url.find('?') == std::string::npos ? "?" : "&";
    url += "method=" + std::to_string(method);
    return 0;
}

int CHttpClientSessionImpl::appendTrackId(uint32_t track, std::string& url)
{
    if (m_push_stream_src == nullptr || track == hpvAllTracks)
        return 0;
    url += url.find('?') == std::string::npos ? "?" : "&";
    url += "trackID=" + std::to_string(track);
    return 0;
}

} // namespace Ostrel::Flumen
